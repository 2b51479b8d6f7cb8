/*
 * Writes 8-bit grey or RGB chunks straight into the reply's RGBA rows, and tracks each band's
 * smallest and largest written value. writes_directly decides whether a render may take this path
 * at all; write_direct then turns the no-data rule into one integer and picks a specialised loop.
 * It picks a fixed sample stride for 1 to 4 samples per pixel, and a run-time stride otherwise.
 * Each chunk's ranges stay in local bytes and are folded into a DirectRanges at the end of the
 * chunk. merge combines DirectRanges of equal band counts.
 */
#include "raster/direct_pixels.h"

#include <algorithm>
#include <limits>

namespace brindle::tiff {

// Every condition must hold. Only full resolution (factor 1), unsigned 8-bit, pixel-interleaved
// data qualifies, with no palette, CMYK, Lab or YCbCr. A colour layout needs at least 3 samples
// per chunk pixel, and any alpha sample must lie inside the pixel. For example, 8-bit RGBA with 4
// samples and alpha_index 3 qualifies; the same data band-separate never does.
bool writes_directly(const RasterLayout& l, std::uint64_t factor, std::uint64_t samples_per_chunk_pixel) {
  return factor == 1 && l.sample_format == SAMPLEFORMAT_UINT && l.bits_per_sample == 8 && !l.color_map && !l.cmyk &&
         l.lab == LabEncoding::none && !l.planar && l.photometric != PHOTOMETRIC_YCBCR &&
         samples_per_chunk_pixel >= (l.bands == 3 ? 3u : 1u) &&
         (!l.has_alpha || l.alpha_index < samples_per_chunk_pixel);
}

// Starting each band at (+inf, -inf) lets the first min and max taken with a real value replace
// both bounds; a band that never sees a value keeps them.
DirectRanges::DirectRanges(std::uint64_t count)
    : bands(static_cast<std::size_t>(count),
            BandRange{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {}

// `other` must hold at least as many bands as this one; an untouched band of (+inf, -inf) leaves
// the result unchanged.
void DirectRanges::merge(const DirectRanges& other) {
  for (std::size_t b = 0; b < bands.size(); ++b) {
    bands[b].min = std::min(bands[b].min, other.bands[b].min);
    bands[b].max = std::max(bands[b].max, other.bands[b].max);
  }
}

namespace {

// The rows of one chunk, with the samples per pixel (K; 0: the chunk's) and
// the pixel's kind fixed at compile time, so the loop has no branch but the
// no-data test.
template <std::uint64_t K, bool COLOUR, bool ALPHA, bool INVERT, bool NODATA>
void write_rows(std::uint8_t* pixels, const ChunkSpan& s, const ChunkData& chunk, int nodata,
                std::uint64_t alpha_index, DirectRanges& ranges) {
  // Band ranges cover only the grey or RGB samples; alpha is written but never measured.
  constexpr int BANDS = COLOUR ? 3 : 1;
  // Bounds are kept as bytes for the whole chunk and converted to float once at the end, so the
  // inner loop does no float work.
  std::uint8_t low[BANDS], high[BANDS];
  for (int b = 0; b < BANDS; ++b) {
    low[b] = 255;
    high[b] = 0;
  }
  bool seen = false;
  // K of 0 means the stride is read from the chunk, which is used for 5 or more samples per pixel.
  const std::uint64_t k = K != 0 ? K : chunk.samples_per_pixel;
  for (std::uint64_t rr = s.r_begin; rr < s.r_end; ++rr) {
    // Source pixels are k bytes apart in rows `stored_width` pixels wide, so a row starts at (rr *
    // stored_width + c_begin) * k.
    const std::uint8_t* px = chunk.bytes.data() + (rr * chunk.stored_width + s.c_begin) * k;
    // Output pixels are 4 bytes (RGBA) in rows `s.w` pixels wide.
    std::uint8_t* out = pixels + ((s.cy + rr - s.y0) * s.w + s.ox_begin) * 4;
    const std::uint64_t n = s.c_end - s.c_begin;
    // Without no-data, any non-empty column span counts as seen; with it, only a pixel that passes
    // the test does.
    if constexpr (!NODATA) seen |= n != 0;
    for (std::uint64_t i = 0; i < n; ++i, px += k, out += 4) {
      if constexpr (NODATA) {
        // Only the first sample is compared, so an RGB pixel whose red equals the no-data value is
        // skipped whatever its green and blue hold.
        if (px[0] == nodata) continue;  // stays (0, 0, 0, 0)
        seen = true;
      }
      for (int b = 0; b < BANDS; ++b) {
        // Ranges use the stored sample, not the inverted one written for WhiteIsZero.
        low[b] = std::min(low[b], px[b]);
        high[b] = std::max(high[b], px[b]);
      }
      if constexpr (COLOUR) {
        out[0] = px[0];
        out[1] = px[1];
        out[2] = px[2];
      } else {
        // WhiteIsZero shows 255 minus the sample, for example 200 becomes 55.
        out[0] = out[1] = out[2] = INVERT ? static_cast<std::uint8_t>(255 - px[0]) : px[0];
      }
      out[3] = ALPHA ? px[alpha_index] : 255;
    }
  }
  // A chunk with nothing written leaves `ranges` as it was.
  if (!seen) return;
  for (int b = 0; b < BANDS; ++b) {
    ranges.bands[b].min = std::min(ranges.bands[b].min, static_cast<float>(low[b]));
    ranges.bands[b].max = std::max(ranges.bands[b].max, static_cast<float>(high[b]));
  }
}

// Resolves the run-time layout into the template flags once per chunk, so write_rows carries no
// per-pixel branches besides no-data.
template <std::uint64_t K, bool NODATA>
void write_kind(std::uint8_t* pixels, const ChunkSpan& s, const ChunkData& chunk, const RasterLayout& l, int nodata,
                DirectRanges& ranges) {
  const bool colour = l.bands == 3;
  // Inversion applies to grey only; an RGB WhiteIsZero tag has no effect on this path.
  const bool inverted = !colour && l.photometric == PHOTOMETRIC_MINISWHITE;
  const std::uint64_t a = l.alpha_index;
  // A stride of 1 or 2 cannot hold three colour samples, and writes_directly refuses colour then,
  // so those strides never instantiate the colour loops.
  if constexpr (K == 0 || K >= 3) {
    if (colour) {
      if (l.has_alpha) return write_rows<K, true, true, false, NODATA>(pixels, s, chunk, nodata, a, ranges);
      return write_rows<K, true, false, false, NODATA>(pixels, s, chunk, nodata, 0, ranges);
    }
  }
  if (l.has_alpha) {
    if (inverted) return write_rows<K, false, true, true, NODATA>(pixels, s, chunk, nodata, a, ranges);
    return write_rows<K, false, true, false, NODATA>(pixels, s, chunk, nodata, a, ranges);
  }
  if (inverted) return write_rows<K, false, false, true, NODATA>(pixels, s, chunk, nodata, 0, ranges);
  write_rows<K, false, false, false, NODATA>(pixels, s, chunk, nodata, 0, ranges);
}

template <std::uint64_t K>
void write_kind(std::uint8_t* pixels, const ChunkSpan& s, const ChunkData& chunk, const RasterLayout& l, int nodata,
                DirectRanges& ranges) {
  // A no-data value of -1 means none, and then the no-data test is compiled out.
  if (nodata >= 0) return write_kind<K, true>(pixels, s, chunk, l, nodata, ranges);
  write_kind<K, false>(pixels, s, chunk, l, nodata, ranges);
}

}  // namespace

void write_direct(std::uint8_t* pixels, const ChunkSpan& s, const ChunkData& chunk, const PixelRules& rules,
                  DirectRanges& ranges) {
  const RasterLayout& l = *rules.layout;
  // No-data is used only if it is an integer from 0 to 255, the only values an 8-bit sample can
  // equal. For example, 0 gives 0, while 12.5 or 300 give -1 (none).
  const int nodata = rules.has_nodata && rules.nodata >= 0 && rules.nodata <= 255 &&
                             rules.nodata == static_cast<float>(static_cast<int>(rules.nodata))
                         ? static_cast<int>(rules.nodata)
                         : -1;
  // Fixed strides of 1 to 4 let the compiler unroll the pixel step; other counts, such as 5
  // samples with a spare and an alpha, take the run-time stride.
  switch (chunk.samples_per_pixel) {
    case 1: return write_kind<1>(pixels, s, chunk, l, nodata, ranges);
    case 2: return write_kind<2>(pixels, s, chunk, l, nodata, ranges);
    case 3: return write_kind<3>(pixels, s, chunk, l, nodata, ranges);
    case 4: return write_kind<4>(pixels, s, chunk, l, nodata, ranges);
    default: return write_kind<0>(pixels, s, chunk, l, nodata, ranges);
  }
}

}  // namespace brindle::tiff
