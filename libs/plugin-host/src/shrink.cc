/*
 * Shrinks an RGBA picture by exact area averaging in integers, either whole or one band of source
 * rows at a time. spans splits each target row or column into the source pixels it covers with
 * integer shares; shrink_rgba_rows sums each source column down the rows a target row covers, then
 * combines those sums across each target column. Colour is averaged with alpha as weight, so
 * transparent pixels lend no colour, while alpha is a plain area average. shrink_rgba runs the
 * band routine once over the whole picture.
 */
#include "plugin_host/shrink.h"

#include <algorithm>

namespace brindle::host {
namespace {

// One target row or column and the source pixels it covers. Positions are
// counted in units of 1/target (source pixel k spans [k·target, (k+1)·target),
// target pixel t spans [t·source, (t+1)·source)), so every share is an
// integer.
struct Span {
  std::uint32_t first = 0;        // first source pixel touched
  std::vector<std::uint64_t> share;  // covered length of each, in those units
};

// Source 7 to target 3: target 0 spans [0,7) and takes pixels 0, 1, 2 with shares 3, 3, 1; target
// 1 spans [7,14) and takes 2, 3, 4 with 2, 3, 2. The shares of a target add up to source.
std::vector<Span> spans(std::uint32_t source, std::uint32_t target) {
  std::vector<Span> out(target);
  for (std::uint32_t t = 0; t < target; ++t) {
    const std::uint64_t begin = std::uint64_t{t} * source, end = begin + source;
    Span& s = out[t];
    s.first = static_cast<std::uint32_t>(begin / target);
    for (std::uint64_t k = s.first; k * target < end; ++k) {
      const std::uint64_t lo = std::max(begin, k * target), hi = std::min(end, (k + 1) * target);
      s.share.push_back(hi - lo);
    }
  }
  return out;
}

}  // namespace

// The half-open range of source rows a target row touches: height 5 to 2 gives rows 0 to 2 for
// target row 0 and rows 2 to 4 for row 1, row 2 going to both.
SourceRows source_rows_for(std::uint32_t height, std::uint32_t target_height, std::uint32_t target_row) {
  const std::uint64_t begin = std::uint64_t{target_row} * height, end = begin + height;
  return {static_cast<std::uint32_t>(begin / target_height),
          static_cast<std::uint32_t>((end + target_height - 1) / target_height)};
}

std::expected<void, std::string> shrink_rgba_rows(std::span<const std::uint8_t> band, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t band_first,
                                                  std::uint32_t band_rows, std::uint32_t target_width,
                                                  std::uint32_t target_height, std::uint32_t first_target_row,
                                                  std::uint32_t target_rows, std::span<std::uint8_t> out) {
  if (width == 0 || height == 0 || target_width == 0 || target_height == 0)
    return std::unexpected("cannot shrink to or from an empty picture");
  if (target_width > width || target_height > height)
    return std::unexpected("cannot enlarge " + std::to_string(width) + "×" + std::to_string(height) + " to " +
                           std::to_string(target_width) + "×" + std::to_string(target_height));
  const std::size_t row_bytes = std::size_t{width} * 4;
  // Dividing instead of multiplying keeps a large band_rows from overflowing the comparison.
  if (band.size() / row_bytes < band_rows) return std::unexpected("too few pixel bytes");
  if (std::uint64_t{first_target_row} + target_rows > target_height ||
      out.size() / (std::size_t{target_width} * 4) < target_rows)
    return std::unexpected("target rows outside the picture");
  if (target_rows > 0) {
    const auto first = source_rows_for(height, target_height, first_target_row).first;
    const auto end = source_rows_for(height, target_height, first_target_row + target_rows - 1).end;
    // The band must hold every source row the requested target rows touch, from the first one's
    // first row to the last one's end.
    if (first < band_first || end > std::uint64_t{band_first} + band_rows)
      return std::unexpected("the band does not hold the rows these target rows cover");
  }

  const auto columns = spans(width, target_width);
  const auto rows = spans(height, target_height);
  // A target pixel covers width × height units (of 1/tw by 1/th).
  const std::uint64_t area = std::uint64_t{width} * height;
  // Per source column, the row-weighted sums of alpha·red, alpha·green,
  // alpha·blue and alpha for the current target row.
  std::vector<std::uint64_t> column_sums(std::size_t{width} * 4);
  for (std::uint32_t r = 0; r < target_rows; ++r) {
    const std::uint32_t ty = first_target_row + r;
    std::fill(column_sums.begin(), column_sums.end(), 0);
    const Span& rs = rows[ty];
    for (std::size_t k = 0; k < rs.share.size(); ++k) {
      // The checks above keep this row inside the band.
      const std::uint8_t* src = band.data() + (rs.first + k - band_first) * row_bytes;
      const std::uint64_t wy = rs.share[k];
      for (std::uint32_t x = 0; x < width; ++x) {
        // The weight is share times alpha, so a pixel with alpha 0 adds to no sum.
        const std::uint64_t a = src[4 * x + 3], weight = wy * a;
        std::uint64_t* sum = &column_sums[std::size_t{x} * 4];
        sum[0] += weight * src[4 * x];
        sum[1] += weight * src[4 * x + 1];
        sum[2] += weight * src[4 * x + 2];
        sum[3] += weight;
      }
    }
    for (std::uint32_t tx = 0; tx < target_width; ++tx) {
      const Span& cs = columns[tx];
      std::uint64_t sum[4] = {};
      for (std::size_t k = 0; k < cs.share.size(); ++k) {
        const std::uint64_t* c = &column_sums[(cs.first + k) * 4];
        for (int i = 0; i < 4; ++i) sum[i] += cs.share[k] * c[i];
      }
      std::uint8_t* px = &out[(std::size_t{r} * target_width + tx) * 4];
      // Colour is the alpha-weighted mean rounded half up, or 0 with no alpha at all. Opaque red
      // beside transparent white, 2×1 to 1×1, gives a red sum of 255·255 over an alpha sum of 255,
      // so 255.
      for (int i = 0; i < 3; ++i) px[i] = sum[3] ? static_cast<std::uint8_t>((sum[i] + sum[3] / 2) / sum[3]) : 0;
      // Alpha divides by the whole area instead: in that example (255 + 1) / 2 gives 128.
      px[3] = static_cast<std::uint8_t>((sum[3] + area / 2) / area);
    }
  }
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> shrink_rgba(std::span<const std::uint8_t> rgba,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t target_width,
                                                                  std::uint32_t target_height) {
  std::vector<std::uint8_t> out(std::size_t{target_width} * target_height * 4);
  auto done = shrink_rgba_rows(rgba, width, height, 0, height, target_width, target_height, 0, target_height, out);
  if (!done) return std::unexpected(done.error());
  return out;
}

}  // namespace brindle::host
