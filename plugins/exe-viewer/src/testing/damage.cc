/*
 * Builds damaged copies of a file for robustness tests. Some are prefixes of evenly stepped
 * lengths; others have random bytes in the first 4 KiB overwritten with edge values from a fixed
 * list.
 */
#include "testing/damage.h"

#include <algorithm>

namespace brindle::exe::test {

std::vector<DamagedCopy> cut_copies(const std::vector<std::uint8_t>& bytes, std::size_t points) {
  std::vector<DamagedCopy> out;
  // The step is at least 1. A 1000-byte file with 10 points gives lengths 0, 100 … 900; the whole
  // file is never one of the copies.
  std::size_t step = std::max<std::size_t>(1, bytes.size() / points);
  for (std::size_t len = 0; len < bytes.size(); len += step)
    out.push_back({"cut at " + std::to_string(len), {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len)}});
  return out;
}

std::vector<DamagedCopy> overwritten_copies(const std::vector<std::uint8_t>& bytes, int rounds, std::mt19937& rng) {
  static const std::uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
  std::vector<DamagedCopy> out;
  std::size_t span = std::min<std::size_t>(bytes.size(), 4096);
  for (int round = 0; round < rounds; ++round) {
    DamagedCopy d{"round " + std::to_string(round), bytes};
    for (int k = 0; k < 4; ++k) {
      // Positions may repeat, so a copy can have fewer than four changed bytes.
      std::size_t at = rng() % span;
      d.bytes[at] = values[rng() % 5];
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace brindle::exe::test
