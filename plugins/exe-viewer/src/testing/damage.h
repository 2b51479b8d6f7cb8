// Damaged copies of a real file: cut short at evenly spaced points, or
// with a few header bytes overwritten by extreme values.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace brindle::exe::test {

struct DamagedCopy {
  std::string what;  // how it was damaged, for failure messages
  std::vector<std::uint8_t> bytes;
};

// The file cut at about `points` evenly spaced lengths from 0 up.
std::vector<DamagedCopy> cut_copies(const std::vector<std::uint8_t>& bytes, std::size_t points);

// `rounds` copies, each with four bytes of the first 4 KiB (where headers,
// load commands and tables sit) set to 0x00, 0xFF, 0x7F, 0x80 or 0x01.
std::vector<DamagedCopy> overwritten_copies(const std::vector<std::uint8_t>& bytes, int rounds, std::mt19937& rng);

}  // namespace brindle::exe::test
