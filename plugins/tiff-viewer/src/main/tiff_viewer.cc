/*
 * Opens a TIFF document from a path or from bytes and replies with a table of its levels, then
 * renders one level whole or a window of one. render must succeed first: it installs the document
 * and clears the per-document state that the other two calls use. render_level goes through
 * produce_level with that state, so a cached decode can serve it. render_region always decodes,
 * but borrows the band ranges the last level render kept. Each decode opens its own decoder on the
 * main file or the sidecar and steps to the level's IFD.
 */
#include "main/tiff_viewer.h"

#include "plugin_protocol/image_payload.h"
#include "raster/raster_layout.h"

namespace brindle::tiff {
namespace {

// Channel count and bit depth written into the level-table header; the defaults are what an
// unreadable layout reports.
struct SourceFormat {
  std::uint8_t channels = 3;
  std::uint8_t bit_depth = 8;
};

// Describes IFD 0 of the main file; an image the raster code cannot read is
// described as 8-bit colour.
SourceFormat describe_source(TiffDecoder& decoder) {
  auto layout = read_raster_layout(decoder);
  if (!layout) return {};
  return {layout->channels(), layout->bits_per_sample};
}

}  // namespace

ViewerResult TiffViewer::render(RenderSource source) {
  std::optional<DocSource> doc_source;
  std::optional<std::string> sidecar;
  // Only a path can have a sidecar; bytes are opened alone, so their table lists the main file's
  // levels only.
  if (const std::string* path = source.path()) {
    sidecar = find_sidecar(*path);
    doc_source = DocSource::file(*path);
  } else {
    doc_source = DocSource::memory(source.take_bytes());
  }
  SourceFormat format;
  auto doc = open_doc(std::move(*doc_source), std::move(sidecar),
                      [&format](TiffDecoder& decoder) { format = describe_source(decoder); });
  // Returning here, before doc_ is touched, keeps the earlier document, cache and kept ranges
  // after a failed open.
  if (!doc) return plugin_error(ErrorCode::failed, doc.error());

  std::vector<LevelSize> sizes;
  sizes.reserve(doc->levels.size());
  for (const auto& level : doc->levels) sizes.push_back({level.width, level.height});

  doc_ = std::move(*doc);
  // The level cache and kept band ranges belong to the old document, so a new one starts with
  // neither.
  state_ = {};
  return encode_image(level_table_image(IMAGE_FLAG_TIFF_LEVELS, format.channels, format.bit_depth, sizes));
}

std::expected<RenderedRaster, std::string> TiffViewer::render_ifd(const TiffLevel& level,
                                                                  std::optional<Window> window,
                                                                  const std::vector<BandRange>* reuse) {
  const TiffDoc& doc = *doc_;
  // Opens a fresh decoder at the level's IFD; RenderThreads gets the same opener, so any further
  // decoder is opened the same way. A failed step is prefixed "ifd N: ".
  auto open_level = [&doc, level]() -> std::expected<TiffDecoder, std::string> {
    auto decoder = open_decoder(doc, level.sidecar);
    if (!decoder) return std::unexpected(decoder.error());
    if (auto moved = decoder->go_to_ifd(level.ifd); !moved) {
      return std::unexpected("ifd " + std::to_string(level.ifd) + ": " + moved.error());
    }
    return decoder;
  };
  auto decoder = open_level();
  if (!decoder) return std::unexpected(decoder.error());
  stats_ = {};
  // Counted only once the decoder has opened, failed decodes included; tests use it to tell cache
  // hits from decodes.
  ++decode_count_;
  return render_raster(*decoder, level.factor, doc.meta, window, reuse, &stats_, RenderThreads{open_level});
}

ViewerResult TiffViewer::render_level(std::uint32_t index) {
  if (!doc_) return plugin_error(ErrorCode::failed, "render_level before render");
  if (index >= doc_->levels.size()) return plugin_error(ErrorCode::not_found, "no level " + std::to_string(index));
  const TiffLevel level = doc_->levels[index];
  // The cap is on the whole level; a refused level can still be fetched in windows through
  // render_region.
  if (auto refused = level_cap_error(index, level.width, level.height)) {
    return plugin_error(ErrorCode::too_large, *refused);
  }
  // produce_level decides from state_ whether the cache can serve this level; render_ifd runs only
  // when it cannot.
  auto raster = produce_level(level, state_, [&] { return render_ifd(level, std::nullopt, nullptr); });
  if (!raster) return plugin_error(ErrorCode::failed, raster.error());
  // The cache may hold the same payload; then the reply is a copy.
  if (raster->image.use_count() == 1) return std::move(*raster->image);
  return Payload(*raster->image);
}

ViewerResult TiffViewer::render_region(std::uint32_t index, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                       std::uint32_t height) {
  if (!doc_) return plugin_error(ErrorCode::failed, "render_region before render");
  if (index >= doc_->levels.size()) return plugin_error(ErrorCode::not_found, "no level " + std::to_string(index));
  // Only the window's size meets the cap; a window reaching past the level's edge is left to the
  // decode.
  if (auto refused = region_cap_error(width, height)) return plugin_error(ErrorCode::too_large, *refused);
  const TiffLevel level = doc_->levels[index];
  // With the ranges of the last level render, a region stretches like that level; without them
  // each region stretches on its own pixels.
  const std::vector<BandRange>* reuse = state_.kept_ranges ? &*state_.kept_ranges : nullptr;
  // Regions bypass produce_level, so they neither read nor fill the level cache.
  auto raster = render_ifd(level, Window{x, y, width, height}, reuse);
  if (!raster) return plugin_error(ErrorCode::failed, raster.error());
  return std::move(raster->image);
}

}  // namespace brindle::tiff
