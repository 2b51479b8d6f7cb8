/*
 * Splits a range of chunk indices into work runs whose boundaries fall only on output pixel edges.
 * Each cut point is computed with arithmetic instead of by walking the chunks.
 */
#include "raster/chunk_runs.h"

#include <algorithm>
#include <numeric>

namespace brindle::tiff {

std::vector<std::pair<std::uint64_t, std::uint64_t>> chunk_runs(std::uint64_t first, std::uint64_t last,
                                                                std::uint64_t size, std::uint64_t factor,
                                                                std::uint64_t target) {
  // want is ceil(count / target).
  const std::uint64_t want = std::max<std::uint64_t>(1, (last - first + 1 + target - 1) / target);
  // Example: size 6 and factor 4 have gcd 2, so step is 2. With first 0, last 9 and target 3, want
  // is 4, giving runs [0,3], [4,7] and [8,9].
  const std::uint64_t step = std::max<std::uint64_t>(1, factor / std::gcd(size, factor));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  std::uint64_t start = first;
  for (;;) {
    // The first edge at least `want` chunks after `start`.
    std::uint64_t cut = 0;
    // Overflow, or a cut past the end, ends the loop so the remainder becomes the final run.
    if (__builtin_add_overflow(start, want, &cut) || cut > last) break;
    // Rounds the cut up to the next multiple of step.
    if (const std::uint64_t past = cut % step; past != 0 && __builtin_add_overflow(cut, step - past, &cut)) break;
    if (cut > last) break;
    out.emplace_back(start, cut - 1);
    start = cut;
  }
  // The last run is always added, so the result is never empty.
  out.emplace_back(start, last);
  return out;
}

}  // namespace brindle::tiff
