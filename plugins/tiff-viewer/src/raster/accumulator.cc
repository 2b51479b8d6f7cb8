/*
 * Allocates zeroed sum arrays, then turns the per-pixel sums of an accumulator into one RGBA
 * payload. finish_raster first scans every band's averages for their range, then picks a per-band
 * mapping from that range, the reused ranges or the statistics, and then composes each row through
 * one colour model before appending it. Average, byte mapping and colour conversion are all done
 * in 32-bit floats, and only the final bytes are rounded.
 */
#include "raster/accumulator.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "plugin_protocol/image_payload.h"
#include "raster/lab_color.h"

namespace brindle::tiff {

namespace {

// Blocks from this size on are mapped: one huge page.
constexpr std::size_t MAPPED_BYTES = 2u << 20;

}  // namespace

void* allocate_zeroed(std::size_t bytes) {
  // Small blocks come from calloc. release_zeroed picks free or munmap by the same threshold, so
  // it must be given the same byte count.
  if (bytes < MAPPED_BYTES) return std::calloc(bytes, 1);
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // A failed mapping yields nullptr, the same as a failed calloc, so ZeroedArray treats both
  // alike.
  if (p == MAP_FAILED) return nullptr;
  ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: without it, just more faults
  return p;
}

void release_zeroed(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (bytes < MAPPED_BYTES) {
    std::free(block);
  } else {
    ::munmap(block, bytes);
  }
}

// Alpha and black sums are sized only when the layout has them; otherwise they stay empty and
// allocate nothing.
SampleAccumulator::SampleAccumulator(const RasterLayout& layout, std::size_t pixels)
    : bands(layout.bands),
      sums(static_cast<std::size_t>(layout.bands) * pixels),
      alpha_sums(layout.has_alpha ? pixels : 0),
      black_sums(layout.cmyk ? pixels : 0),
      counts(pixels) {}

Payload single_frame_header(std::uint8_t channels, std::uint8_t bit_depth, std::uint32_t width,
                            std::uint32_t height) {
  Payload header = encode_single_frame(channels, bit_depth, 0, 0, {});
  // Writes width little-endian, lowest byte first, into bytes 5..8 and 23..26 of the header
  // encoded with zero sizes; height follows at 9..12 and 27..30.
  for (std::size_t at : {std::size_t{5}, std::size_t{23}}) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(width >> (8 * i));
  }
  for (std::size_t at : {std::size_t{9}, std::size_t{27}}) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<std::uint8_t>(height >> (8 * i));
  }
  return header;
}

std::uint8_t map_to_byte(const BandMapping& m, float value) {
  // Linear example: 4-bit samples give a scale of 255/15 = 17, so a value of 15 maps to 255.
  if (m.kind == BandMapping::Kind::Linear) return to_byte(value * m.scale);
  // Stretch example: low 100, high 300 and value 200 give 0.5 × 255 = 127.5, which to_byte rounds
  // to 128.
  if (m.high > m.low) return to_byte((value - m.low) / (m.high - m.low) * 255.0f);
  // An empty or inverted range cannot be stretched, so every value shows as mid-grey.
  return 128;
}

std::vector<BandMapping> band_mappings(const RasterLayout& l, const std::vector<BandRange>& ranges,
                                       const std::vector<std::optional<BandStats>>& band_stats) {
  std::vector<BandMapping> mappings(static_cast<std::size_t>(l.bands));
  // Palette images, and unsigned integer samples of up to 8 bits, use a fixed scale; every other
  // format is stretched.
  const bool linear = l.color_map.has_value() || (l.sample_format == 1 && l.bits_per_sample <= 8);
  if (linear) {
    // Palette entries are 16-bit, so they scale from 0..65535.
    const float scale = l.color_map ? 255.0f / 65535.0f
                                    : 255.0f / static_cast<float>((1u << l.bits_per_sample) - 1);
    for (auto& m : mappings) m = {BandMapping::Kind::Linear, scale, 0, 0};
    return mappings;
  }
  for (std::size_t b = 0; b < mappings.size(); ++b) {
    BandMapping m{BandMapping::Kind::Stretch, 1, ranges[b].min, ranges[b].max};
    // Statistics replace the range only when they span more than one value.
    if (b < band_stats.size() && band_stats[b] && band_stats[b]->max > band_stats[b]->min) {
      m.low = static_cast<float>(band_stats[b]->min);
      m.high = static_cast<float>(band_stats[b]->max);
    }
    mappings[b] = m;
  }
  return mappings;
}

RenderedRaster finish_raster(const SampleAccumulator& acc, const RasterLayout& l, const OutputGeometry& g,
                             const RasterMeta& meta, const std::vector<BandRange>* reuse) {
  const std::size_t n = static_cast<std::size_t>(g.width) * g.height;
  const std::size_t bands = static_cast<std::size_t>(acc.bands);

  // Averages are recomputed where needed instead of kept in a second
  // list of bands x n floats.
  std::vector<BandRange> own(bands, {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
  // Only pixels with samples and finite averages count. A band with none keeps +inf/-inf, which
  // map_to_byte then renders as 128.
  for (std::size_t p = 0; p < n; ++p) {
    const std::uint32_t c = acc.counts[p];
    if (c == 0) continue;
    for (std::size_t b = 0; b < bands; ++b) {
      const float avg = acc.sums[p * bands + b] / static_cast<float>(c);
      if (std::isfinite(avg)) {
        own[b].min = std::min(own[b].min, avg);
        own[b].max = std::max(own[b].max, avg);
      }
    }
  }

  RenderedRaster out;
  out.width = g.width;
  out.height = g.height;
  out.channels = l.channels();
  out.bit_depth = l.bits_per_sample;
  out.band_ranges = own;
  // A reused range replaces only the bands it has entries for.
  if (reuse != nullptr) {
    for (std::size_t b = 0; b < bands && b < reuse->size(); ++b) out.band_ranges[b] = (*reuse)[b];
  }
  const auto mappings = band_mappings(l, out.band_ranges, meta.band_stats);
  // Alpha is normalised by the largest value of its bit depth; depths of 16 bits or more use
  // 65535.
  const float alpha_max = l.bits_per_sample < 16 ? static_cast<float>((1u << l.bits_per_sample) - 1) : 65535.0f;
  std::optional<LabToRgb> lab;
  // Lab conversion needs exactly three bands; otherwise the RGB path below is taken.
  if (l.lab != LabEncoding::none && bands == 3) lab.emplace(l.lab, l.bits_per_sample);

  // Rows are composed in a small buffer and appended to the reserved
  // payload, so the image is written once and never cleared first.
  out.image = single_frame_header(out.channels, out.bit_depth, g.width, g.height);
  // The reserve covers the header plus 4 bytes per pixel, so the row inserts never reallocate.
  out.image.reserve(FRAME_PIXELS_OFFSET + n * 4);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(g.width) * 4);
  for (std::uint32_t oy = 0; oy < g.height; ++oy) {
    std::uint8_t* px = row.data();
    const std::uint64_t rows = std::min<std::uint64_t>(g.factor, g.image_height - (g.y0 + oy) * g.factor);
    for (std::uint32_t ox = 0; ox < g.width; ++ox, px += 4) {
      const std::size_t p = static_cast<std::size_t>(oy) * g.width + ox;
      const std::uint32_t c = acc.counts[p];
      // Pixels that received no sample become transparent black.
      if (c == 0) {
        px[0] = px[1] = px[2] = px[3] = 0;
        continue;
      }
      float avg[3];
      for (std::size_t b = 0; b < bands; ++b) avg[b] = acc.sums[p * bands + b] / static_cast<float>(c);
      if (bands == 1) {
        std::uint8_t v = map_to_byte(mappings[0], avg[0]);
        if (l.photometric == PHOTOMETRIC_MINISWHITE) v = static_cast<std::uint8_t>(255 - v);
        px[0] = px[1] = px[2] = v;
      } else if (lab) {
        const auto rgb = lab->convert(avg[0], avg[1], avg[2]);
        px[0] = rgb[0];
        px[1] = rgb[1];
        px[2] = rgb[2];
      } else {
        const float c0 = map_to_byte(mappings[0], avg[0]);
        const float c1 = map_to_byte(mappings[1], avg[1]);
        const float c2 = map_to_byte(mappings[2], avg[2]);
        if (l.cmyk) {
          // Example: c0 = 55 and k = 51 give (255 − 55) × 0.8 = 160.
          const float k = map_to_byte(mappings[0], acc.black_sums[p] / static_cast<float>(c));
          const float f = 1.0f - k / 255.0f;
          px[0] = to_byte((255.0f - c0) * f);
          px[1] = to_byte((255.0f - c1) * f);
          px[2] = to_byte((255.0f - c2) * f);
        } else if (l.photometric == PHOTOMETRIC_YCBCR) {
          // Chroma is centred on 128 and converted with full-range BT.601 coefficients.
          const float cb = c1 - 128.0f;
          const float cr = c2 - 128.0f;
          px[0] = to_byte(c0 + 1.402f * cr);
          px[1] = to_byte(c0 - 0.344136f * cb - 0.714136f * cr);
          px[2] = to_byte(c0 + 1.772f * cb);
        } else {
          px[0] = static_cast<std::uint8_t>(c0);
          px[1] = static_cast<std::uint8_t>(c1);
          px[2] = static_cast<std::uint8_t>(c2);
        }
      }
      const std::uint64_t cols = std::min<std::uint64_t>(g.factor, g.image_width - (g.x0 + ox) * g.factor);
      // Example: at factor 4 an edge pixel covers 2 columns × 4 rows = 8 samples; 6 counted gives
      // 0.75, so alpha is 191.
      const float coverage = static_cast<float>(c) / static_cast<float>(std::max<std::uint64_t>(cols * rows, 1));
      if (l.has_alpha) {
        px[3] = to_byte(coverage * (((acc.alpha_sums[p] / static_cast<float>(c)) / alpha_max) * 255.0f));
      } else {
        px[3] = to_byte(coverage * 255.0f);
      }
    }
    out.image.insert(out.image.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace brindle::tiff
