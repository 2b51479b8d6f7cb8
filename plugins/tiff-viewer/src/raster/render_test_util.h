// Shared helpers of the raster tests: render a file written by a test.
#pragma once

#include <array>
#include <filesystem>

#include "doc/tiff_doc.h"
#include "raster/render_raster.h"

namespace brindle::tiff::testing {

// Renders IFD 0 of a file on `workers` threads (0: as many as the machine
// offers).
inline std::expected<RenderedRaster, std::string> render_file(const std::filesystem::path& path,
                                                              std::uint32_t factor = 1,
                                                              std::optional<Window> window = std::nullopt,
                                                              RenderStats* stats = nullptr,
                                                              const std::vector<BandRange>* reuse = nullptr,
                                                              unsigned workers = 0) {
  // Opens the document with no second argument (std::nullopt) and passes its error text on
  // unchanged if the open fails.
  auto doc = open_doc(DocSource::file(path), std::nullopt);
  if (!doc) return std::unexpected(doc.error());
  // This decoder serves the calling thread. The `false` flag is passed as it stands.
  auto decoder = open_decoder(*doc, false);
  if (!decoder) return std::unexpected(decoder.error());
  const TiffDoc& opened = *doc;
  // Each worker thread gets its own decoder from this factory, which reopens the same document.
  // The lambda holds `opened` by reference, and that stays valid because `doc` outlives the
  // render_raster call in this frame.
  const RenderThreads threads{[&opened] { return open_decoder(opened, false); }, workers};
  return render_raster(*decoder, factor, doc->meta, window, reuse, stats, threads);
}

using Rgba = std::array<std::uint8_t, 4>;

// Splits the RGBA byte buffer into one 4-byte entry per pixel. The integer division drops any
// trailing partial pixel, so a buffer of 8 bytes gives 2 entries and one of 10 bytes also gives 2.
inline std::vector<Rgba> pixels_of(const RenderedRaster& r) {
  const auto px = r.pixels();
  std::vector<Rgba> out(px.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = {px[4 * i], px[4 * i + 1], px[4 * i + 2], px[4 * i + 3]};
  }
  return out;
}

}  // namespace brindle::tiff::testing
