// Area averaging written out directly in floating point, without any of the
// product code's shortcuts: every target pixel visits every source pixel it
// overlaps and weighs it by the overlap; colour is weighted by alpha.
// Straight-alpha RGBA in and out; results may differ from shrink_rgba by a
// tie rounded the other way.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace brindle::host::testing {

inline std::vector<std::uint8_t> reference_shrink(const std::vector<std::uint8_t>& src, std::uint32_t sw,
                                                  std::uint32_t sh, std::uint32_t tw, std::uint32_t th) {
  std::vector<std::uint8_t> out(std::size_t{tw} * th * 4);
  for (std::uint32_t ty = 0; ty < th; ++ty) {
    for (std::uint32_t tx = 0; tx < tw; ++tx) {
      const double x0 = double(tx) * sw / tw, x1 = double(tx + 1) * sw / tw;
      const double y0 = double(ty) * sh / th, y1 = double(ty + 1) * sh / th;
      double colour[3] = {}, alpha = 0, area = 0;
      for (auto sy = static_cast<std::uint32_t>(y0); sy < y1; ++sy) {
        for (auto sx = static_cast<std::uint32_t>(x0); sx < x1; ++sx) {
          const double w = (std::min(x1, sx + 1.0) - std::max(x0, double(sx))) *
                           (std::min(y1, sy + 1.0) - std::max(y0, double(sy)));
          const std::uint8_t* p = &src[(std::size_t{sy} * sw + sx) * 4];
          for (int c = 0; c < 3; ++c) colour[c] += w * p[3] * p[c];
          alpha += w * p[3];
          area += w;
        }
      }
      std::uint8_t* q = &out[(std::size_t{ty} * tw + tx) * 4];
      for (int c = 0; c < 3; ++c) q[c] = alpha > 0 ? static_cast<std::uint8_t>(std::lround(colour[c] / alpha)) : 0;
      q[3] = static_cast<std::uint8_t>(std::lround(alpha / area));
    }
  }
  return out;
}

// The largest difference between two byte vectors of the same length.
inline int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int worst = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

}  // namespace brindle::host::testing
