// Full-resolution pictures of 8-bit unsigned grey or RGB samples (with or
// without alpha, no palette, CMYK or colour conversion): every output pixel
// is one sample, shown as stored, so the chunks write the reply's pixels
// directly instead of summing into an accumulator four times the reply's
// size. The pixels are those the sums would give: the value itself, 255
// minus it for WhiteIsZero, alpha from the alpha sample or 255, and
// (0, 0, 0, 0) for no-data.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/accumulator.h"
#include "raster/raster_layout.h"
#include "raster/sample_convert.h"
#include "raster/sample_sums.h"

namespace brindle::tiff {

// Whether a render of this layout at `factor` can write its pixels directly.
bool writes_directly(const RasterLayout& layout, std::uint64_t factor, std::uint64_t samples_per_chunk_pixel);

// Per-band smallest and largest values written, for the render's ranges.
struct DirectRanges {
  std::vector<BandRange> bands;  // (+inf, -inf) until a value is seen
  explicit DirectRanges(std::uint64_t count);
  void merge(const DirectRanges& other);
};

// Writes the span's pixels of a chunk of u8 samples into `pixels` (the
// reply's RGBA rows, `span.w` pixels wide) and widens `ranges`.
void write_direct(std::uint8_t* pixels, const ChunkSpan& span, const ChunkData& chunk, const PixelRules& rules,
                  DirectRanges& ranges);

}  // namespace brindle::tiff
