/*
 * Writes and reads the big-endian fields of universal Mach-O files. get_be and put_be handle
 * fields of any width up to 8 bytes, with bounds enforced by vector::at. thin_field reads a thin
 * slice's header in that slice's own byte order. make_universal first sizes the table, then fills
 * in each entry and appends each slice at its aligned offset, so each offset depends on the slices
 * placed before it.
 */
#include "testing/universal_writer.h"

#include <algorithm>

namespace brindle::exe::test {

namespace {

constexpr std::size_t HEADER_SIZE = 8;
constexpr std::size_t ENTRY_SIZE = 20;
constexpr std::size_t ENTRY_SIZE_64 = 32;

// A field of a thin file's header in its own byte order (the magic's
// first byte is 0xFE in big-endian files).
std::uint32_t thin_field(const std::vector<std::uint8_t>& thin, std::size_t at) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) {
    // A first byte of 0xFE marks a big-endian thin file; any other value is read as little-endian.
    // The callers read offset 4 (CPU type) and offset 8 (subtype).
    unsigned shift = thin.at(0) == 0xFE ? 8 * (3 - i) : 8 * i;
    v |= std::uint32_t{thin.at(at + i)} << shift;
  }
  return v;
}

}  // namespace

std::uint64_t get_be(const std::vector<std::uint8_t>& b, std::size_t at, unsigned width) {
  std::uint64_t v = 0;
  // Most significant byte first: 00 00 01 00 with width 4 gives 256.
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | b.at(at + i);
  return v;
}

void put_be(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, unsigned width) {
  // at() throws rather than grow the vector, so the caller must size `b` before writing.
  for (unsigned i = 0; i < width; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
}

std::vector<std::uint8_t> make_universal(const std::vector<ThinSlice>& slices, bool wide) {
  const std::size_t entry_size = wide ? ENTRY_SIZE_64 : ENTRY_SIZE;
  // The table is sized first so every put_be into it stays in bounds.
  std::vector<std::uint8_t> out(HEADER_SIZE + slices.size() * entry_size);
  put_be(out, 0, wide ? 0xCAFEBABF : 0xCAFEBABE, 4);
  put_be(out, 4, slices.size(), 4);
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const ThinSlice& s = slices[i];
    const std::size_t alignment = std::size_t{1} << s.align;
    // Rounds up to the slice's alignment. With two classic entries the table ends at 48, and an
    // alignment of 12 (4096 bytes) puts the first slice at (48 + 4095) / 4096 * 4096 = 4096.
    const std::size_t offset = (out.size() + alignment - 1) / alignment * alignment;
    const std::size_t entry = HEADER_SIZE + i * entry_size;
    put_be(out, entry, thin_field(s.bytes, 4), 4);
    put_be(out, entry + 4, thin_field(s.bytes, 8), 4);
    // 64-bit entries widen the offset and the size to 8 bytes, so the size moves to +16 and the
    // alignment to +24.
    put_be(out, entry + 8, offset, wide ? 8 : 4);
    put_be(out, entry + (wide ? 16 : 12), s.bytes.size(), wide ? 8 : 4);
    put_be(out, entry + (wide ? 24 : 16), s.align, 4);
    // resize fills the gap up to the offset with zero bytes before the slice is appended.
    out.resize(offset);
    out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  }
  return out;
}

}  // namespace brindle::exe::test
