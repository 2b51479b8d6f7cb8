/*
 * Serves the HEIF viewer's two requests over one kept document. render probes the source and plans
 * the levels. It picks a stored thumbnail either as a level of its own ahead of the planned ones
 * or as the server of the smallest planned level, then answers the level table. render_level maps
 * an index onto the thumbnail or a planned long side, so render must come first. Decoded base and
 * thumbnail pixels stay in the document for later calls.
 */
#include "main/heif_viewer.h"

#include "heif/box_resample.h"
#include "heif/heif_library.h"
#include "heif/level_plan.h"
#include "heif/thumbnail_choice.h"
#include "main/install_notice.h"

namespace brindle::heif {
namespace {

// The document's base, decoded on first need.
std::expected<const BaseImage*, PluginError> base_of(HeifDocument& doc) {
  // A failed decode leaves doc.base empty, so the next request decodes again instead of keeping
  // the error.
  if (!doc.base) {
    auto base = decode_base(doc.source, doc.size);
    if (!base) return plugin_error(ErrorCode::failed, std::move(base.error()));
    doc.base = std::move(*base);
  }
  return &*doc.base;
}

ViewerResult thumbnail_level(HeifDocument& doc) {
  ThumbnailLevel& thumbnail = *doc.thumbnail;
  const ImageSize stored = thumbnail.stored.size;
  // A thumbnail serving the smallest planned level is shown at that level's size, e.g. a 260 × 195
  // stored copy answered as 256 × 192; otherwise it keeps its stored size.
  const ImageSize size = thumbnail.serves_planned
                             ? ImageSize{thumbnail.serves_planned->width, thumbnail.serves_planned->height}
                             : stored;
  // Decoded at most once: success keeps the pixels, failure sets undecodable so later calls go
  // straight to the base.
  if (!thumbnail.rgba && !thumbnail.undecodable) {
    auto rgba = decode_thumbnail(doc.source, thumbnail.stored.id, stored);
    if (rgba && thumbnail.serves_planned) {
      // Rows of the decoded RGBA lie width × 4 bytes apart, four bytes a pixel, and are averaged
      // down to the planned level's size.
      rgba = box_resample(PixelSource{*rgba, std::size_t{stored.width} * 4, 4, stored.width, stored.height},
                          size.width, size.height);
    }
    if (rgba) {
      thumbnail.rgba = std::move(*rgba);
    } else {
      thumbnail.undecodable = true;
    }
  }
  if (thumbnail.rgba) return encode_single_frame(3, 8, size.width, size.height, *thumbnail.rgba);

  // With no usable thumbnail pixels, the base is averaged to the same size, so the size already
  // given in the table still holds.
  auto base = base_of(doc);
  if (!base) return std::unexpected(std::move(base.error()));
  auto payload = level_payload(**base, LevelSize{size.width, size.height});
  if (!payload) return plugin_error(ErrorCode::failed, std::move(payload.error()));
  return std::move(*payload);
}

}  // namespace

ViewerResult HeifViewer::render(RenderSource request) {
  HeifSource source;
  // An empty path counts as none, and the request's bytes are taken instead.
  if (const std::string* path = request.path(); path != nullptr && !path->empty()) {
    source = *path;
  } else {
    source = request.take_bytes();
  }

  // A missing libheif or HEVC decoder is answered with the notice as a successful payload, leaving
  // document_ untouched.
  if (auto reason = heif_unavailable_reason()) {
    const std::string notice = install_notice(*reason);
    return Payload(notice.begin(), notice.end());
  }

  auto probe = probe_with_thumbnails(source);
  // Returning here keeps the previous document, whose levels can still be served.
  if (!probe) return plugin_error(ErrorCode::failed, std::move(probe.error()));

  const ImageSize size = probe->size;
  std::vector<std::uint32_t> levels = plan_levels(size.width, size.height);
  std::optional<ThumbnailLevel> thumbnail;
  std::optional<LevelSize> thumbnail_size;
  if (auto chosen = choose_thumbnail(size, probe->orientation, level_size(size.width, size.height, levels.front()),
                                     probe->thumbnails)) {
    thumbnail = ThumbnailLevel{*chosen, std::nullopt, false, std::nullopt};
    thumbnail_size = LevelSize{chosen->size.width, chosen->size.height};
  } else {
    const LevelSize smallest = level_size(size.width, size.height, levels.front());
    // A thumbnail close to the smallest planned level may serve that level, and the table then
    // lists only planned levels.
    if (auto near = choose_near_thumbnail(size, probe->orientation, smallest, probe->thumbnails))
      thumbnail = ThumbnailLevel{*near, std::nullopt, false, smallest};
  }
  Payload table = level_table_payload(size.width, size.height, levels, thumbnail_size);
  document_.reset();  // the old document's base and bytes go before the new one settles in
  document_.emplace(HeifDocument{std::move(source), size, std::move(levels), std::move(thumbnail), std::nullopt});
  return table;
}

ViewerResult HeifViewer::render_level(std::uint32_t level) {
  if (!document_) return plugin_error(ErrorCode::failed, "render_level before render");
  HeifDocument& doc = *document_;
  // With a leading thumbnail, index i is planned level i − 1; three planned levels give indices 0
  // to 3.
  const std::size_t first_planned = doc.thumbnail && !doc.thumbnail->serves_planned ? 1 : 0;
  // The sum is a size_t, so 4294967295 cannot wrap and is rejected as not_found.
  if (level >= first_planned + doc.levels.size()) {
    return plugin_error(ErrorCode::not_found, "no level " + std::to_string(level));
  }
  // Level 0 goes to the thumbnail whether it leads the table or serves the smallest planned level.
  if (level < first_planned || (level == 0 && doc.thumbnail)) return thumbnail_level(doc);

  auto base = base_of(doc);
  if (!base) return std::unexpected(std::move(base.error()));
  auto payload = level_payload(**base, doc.size, doc.levels[level - first_planned]);
  if (!payload) return plugin_error(ErrorCode::failed, std::move(payload.error()));
  return std::move(*payload);
}

}  // namespace brindle::heif
