// What every chunk of one render shares: the sample layout, the strip or
// tile grid of the IFD, the decimation factor, the output window and the
// full-resolution span beneath it. Built once per render, read-only after.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "doc/raster_meta.h"
#include "doc/tiff_decoder.h"
#include "raster/raster_layout.h"
#include "raster/render_raster.h"
#include "raster/sample_convert.h"
#include "raster/sample_sums.h"
#include "raster/ycbcr_units.h"

namespace brindle::tiff {

struct ChunkGrid {
  bool tiled = false;
  std::uint64_t count = 0;  // chunks of all planes
  std::uint64_t cw = 0;     // nominal chunk size (a strip's is the image width)
  std::uint64_t ch = 0;
  std::uint64_t planes = 1;
  std::uint64_t per_plane = 1;
  std::uint64_t across = 1;        // chunk columns
  std::uint64_t buffer_bytes = 0;  // one decoded chunk as libtiff writes it
  // Chunks that both the offset and the byte-count arrays list within the
  // file: at most what the file has bytes for, however many chunks the
  // image declares. For the chunks beyond, the decoder has nothing, or the
  // zeros libtiff pads a short array with (TiffDecoder::chunk_place).
  std::uint64_t listed = 0;
};

// What libtiff holds for the offset and byte-count arrays in each decoder
// once it has placed a chunk: 8 bytes each per chunk, for every chunk of an
// image of up to a million, and for a million or more at a time beyond,
// however few values the file holds.
inline constexpr std::uint64_t CHUNK_ARRAY_ENTRY_BYTES = 16;
inline constexpr std::uint64_t CHUNK_ARRAY_WINDOW = 1 << 20;
constexpr std::uint64_t chunk_array_bytes(const ChunkGrid& g) {
  return CHUNK_ARRAY_ENTRY_BYTES * std::max<std::uint64_t>(1, std::min(g.count, CHUNK_ARRAY_WINDOW));
}

// The chunk grid of the decoder's current IFD of size W x H. Fails with the
// decoder's text when the grid is empty or inconsistent.
std::expected<ChunkGrid, std::string> chunk_grid(TiffDecoder& decoder, const RasterLayout& layout, std::uint64_t W,
                                                 std::uint64_t H);

struct RenderPlan {
  RasterLayout layout;
  ChunkGrid grid;
  std::uint64_t image_width = 0;  // W, H: the full-resolution IFD
  std::uint64_t image_height = 0;
  std::uint64_t factor = 1;
  std::uint64_t x0 = 0, y0 = 0, w = 0, h = 0;            // output window in the level
  std::uint64_t sx0 = 0, sx1 = 0, sy0 = 0, sy1 = 0;      // full-resolution span, ends exclusive
  std::uint64_t row_first = 0, row_last = 0;            // chunk rows and columns meeting the span,
  std::uint64_t col_first = 0, col_last = 0;            // ends inclusive
  // The first chunk of the first plane that meets the span, lies beyond the
  // chunks both arrays list within the file and cannot be placed by the
  // decoder, or else the span's lowest chunk when the decoder cannot place
  // even that (grid.count when there is neither), and the reply's text for
  // it. The render fails there unless a lower chunk fails first, so no
  // position from it on is read: the positions read are bounded by the
  // chunks the file lists (or, where libtiff pads a short array, by its
  // million), and none when it is the lowest.
  std::uint64_t first_missing = 0;
  std::string first_missing_text;
  // Set when libtiff's chunk arrays would outweigh the file (an image that
  // declares far more chunks than the file lists): chunks are then placed
  // from the file's arrays and decoded from bytes read here.
  std::optional<TiffDecoder::ListedArrays> listed_arrays;
  std::uint64_t samples_per_chunk_pixel = 1;            // 1 for a plane
  std::uint64_t planes_used = 1;                        // planes that can reach the picture
  SampleKind kind = SampleKind::u8;
  PixelRules rules;  // its layout pointer is set by the renderer to `layout`
  bool direct = false;  // pixels written straight into the reply (direct_pixels.h)
  std::shared_ptr<const YCbCrUnits> ycbcr;  // for images of YCbCr data units

  RenderPlan() = default;
  RenderPlan(const RenderPlan&) = delete;
  RenderPlan& operator=(const RenderPlan&) = delete;
};

// Reads the layout and the grid of the decoder's current IFD and places the
// window (the whole level without one). Errors: the decoder's texts,
// "window {} outside level {}×{}", the region cap text, and those of the
// YCbCr conversion.
std::expected<std::unique_ptr<RenderPlan>, std::string> make_render_plan(TiffDecoder& decoder, std::uint32_t factor,
                                                                         const RasterMeta& meta,
                                                                         std::optional<Window> window);

}  // namespace brindle::tiff
