#include "raster/direct_pixels.h"

#include <algorithm>
#include <limits>

namespace brindle::tiff {

bool writes_directly(const RasterLayout& l, std::uint64_t factor, std::uint64_t samples_per_chunk_pixel) {
  return factor == 1 && l.sample_format == SAMPLEFORMAT_UINT && l.bits_per_sample == 8 && !l.color_map && !l.cmyk &&
         l.lab == LabEncoding::none && !l.planar && l.photometric != PHOTOMETRIC_YCBCR &&
         samples_per_chunk_pixel >= (l.bands == 3 ? 3u : 1u) &&
         (!l.has_alpha || l.alpha_index < samples_per_chunk_pixel);
}

DirectRanges::DirectRanges(std::uint64_t count)
    : bands(static_cast<std::size_t>(count),
            BandRange{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {}

void DirectRanges::merge(const DirectRanges& other) {
  for (std::size_t b = 0; b < bands.size(); ++b) {
    bands[b].min = std::min(bands[b].min, other.bands[b].min);
    bands[b].max = std::max(bands[b].max, other.bands[b].max);
  }
}

void write_direct(std::uint8_t* pixels, const ChunkSpan& s, const ChunkData& chunk, const PixelRules& rules,
                  DirectRanges& ranges) {
  const RasterLayout& l = *rules.layout;
  const std::uint64_t k = chunk.samples_per_pixel;
  const bool colour = l.bands == 3;
  const bool inverted = !colour && l.photometric == PHOTOMETRIC_MINISWHITE;
  const int nodata = rules.has_nodata && rules.nodata >= 0 && rules.nodata <= 255 &&
                             rules.nodata == static_cast<float>(static_cast<int>(rules.nodata))
                         ? static_cast<int>(rules.nodata)
                         : -1;
  std::uint8_t low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
  bool seen = false;
  for (std::uint64_t rr = s.r_begin; rr < s.r_end; ++rr) {
    const std::uint8_t* px = chunk.bytes.data() + (rr * chunk.stored_width + s.c_begin) * k;
    std::uint8_t* out = pixels + ((s.cy + rr - s.y0) * s.w + s.ox_begin) * 4;
    for (std::uint64_t c = s.c_begin; c < s.c_end; ++c, px += k, out += 4) {
      if (px[0] == nodata) continue;  // stays (0, 0, 0, 0)
      seen = true;
      if (colour) {
        for (int b = 0; b < 3; ++b) {
          out[b] = px[b];
          low[b] = std::min(low[b], px[b]);
          high[b] = std::max(high[b], px[b]);
        }
      } else {
        out[0] = out[1] = out[2] = inverted ? static_cast<std::uint8_t>(255 - px[0]) : px[0];
        low[0] = std::min(low[0], px[0]);
        high[0] = std::max(high[0], px[0]);
      }
      out[3] = l.has_alpha ? px[l.alpha_index] : 255;
    }
  }
  if (!seen) return;
  for (std::size_t b = 0; b < ranges.bands.size(); ++b) {
    ranges.bands[b].min = std::min(ranges.bands[b].min, static_cast<float>(low[b]));
    ranges.bands[b].max = std::max(ranges.bands[b].max, static_cast<float>(high[b]));
  }
}

}  // namespace brindle::tiff
