// Universal Mach-O files put together from thin ones, laid out as lipo lays
// them: the header and table, then each slice at the next multiple of its
// alignment. Used where lipo cannot help: the 64-bit form (0xCAFEBABF),
// which llvm-lipo 16 does not write, and the fuzzing seeds.
#pragma once

#include <cstdint>
#include <vector>

namespace brindle::exe::test {

struct ThinSlice {
  std::vector<std::uint8_t> bytes;  // a thin Mach-O file; its CPU type and subtype go into the table
  std::uint32_t align = 12;         // as a power of two
};

std::vector<std::uint8_t> make_universal(const std::vector<ThinSlice>& slices, bool wide);

// Big-endian fields of a universal file, for patching one in tests.
std::uint64_t get_be(const std::vector<std::uint8_t>& b, std::size_t at, unsigned width);
void put_be(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, unsigned width);

}  // namespace brindle::exe::test
