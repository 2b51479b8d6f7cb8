/*
 * Builds minimal PE32+ images for tests. A single section grows by appending bytes, and each
 * append returns the RVA where its bytes start. build_pe wraps that section in DOS, PE, COFF and
 * optional headers whose data directories point into it. build_pe_importing reserves the import
 * descriptors first and fills them in after each library's hint/name entries, lookup table and
 * name have been appended, so the order of the add calls fixes every RVA.
 */
#include "testing/pe_builder.h"

#include <cstring>

namespace brindle::exe::test {

namespace {

// The value stored at 0x3C; the PE signature follows a 64-byte DOS header directly.
constexpr std::uint32_t PE_OFFSET = 0x40;
constexpr std::uint32_t COFF_HEADER = PE_OFFSET + 4;
// The optional header follows the four-byte signature and the 20-byte COFF header.
constexpr std::uint32_t OPTIONAL_HEADER = COFF_HEADER + 20;
// A PE32+ optional header with 16 data directories: 112 fixed bytes plus 16 entries of 8 bytes.
constexpr std::uint16_t OPTIONAL_HEADER_SIZE = 240;
constexpr std::uint32_t SECTION_TABLE = OPTIONAL_HEADER + OPTIONAL_HEADER_SIZE;
constexpr std::uint32_t SECTION_ALIGNMENT = 0x1000;
constexpr std::uint32_t IMPORT_DIRECTORY = 1;
constexpr std::uint32_t EXPORT_DIRECTORY = 0;
constexpr std::uint32_t DELAY_IMPORT_DIRECTORY = 13;

// Stores the low `width` bytes of v little-endian; b must already hold at + width bytes.
void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::uint32_t PeSection::add(const std::vector<std::uint8_t>& b) {
  // The RVA is taken before appending, so it names the first appended byte.
  std::uint32_t at = rva();
  bytes.insert(bytes.end(), b.begin(), b.end());
  return at;
}

std::uint32_t PeSection::add_string(const std::string& s) {
  std::uint32_t at = rva();
  bytes.insert(bytes.end(), s.begin(), s.end());
  bytes.push_back(0);
  return at;
}

std::uint32_t PeSection::add_u32(std::uint32_t v) {
  std::uint32_t at = rva();
  bytes.resize(bytes.size() + 4);
  // Subtracting the section's RVA gives the index of the four new bytes within bytes.
  put(bytes, at - PE_SECTION_RVA, v, 4);
  return at;
}

std::uint32_t PeSection::add_u64(std::uint64_t v) {
  std::uint32_t at = rva();
  bytes.resize(bytes.size() + 8);
  put(bytes, at - PE_SECTION_RVA, v, 8);
  return at;
}

// Overwrites four bytes already appended, so the RVA must lie inside the section as built so far.
void PeSection::put_u32(std::uint32_t rva, std::uint32_t v) { put(bytes, rva - PE_SECTION_RVA, v, 4); }

std::vector<std::uint8_t> build_pe(const PeLayout& layout) {
  const auto raw_size = static_cast<std::uint32_t>(layout.section.bytes.size());
  // The headers fill PE_HEADERS_SIZE zeroed bytes, and the section's raw data starts right after
  // them, as the pointer written at SECTION_TABLE + 20 records.
  std::vector<std::uint8_t> b(PE_HEADERS_SIZE, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put(b, 0x3C, PE_OFFSET, 4);
  std::memcpy(&b[PE_OFFSET], "PE\0\0", 4);
  put(b, COFF_HEADER, 0x8664, 2);  // x86-64
  put(b, COFF_HEADER + 2, 1, 2);   // one section
  put(b, COFF_HEADER + 16, OPTIONAL_HEADER_SIZE, 2);
  put(b, COFF_HEADER + 18, 0x22, 2);  // executable, large-address aware
  put(b, OPTIONAL_HEADER, 0x20B, 2);  // PE32+
  put(b, OPTIONAL_HEADER + 16, PE_SECTION_RVA, 4);
  put(b, OPTIONAL_HEADER + 24, PE_IMAGE_BASE, 8);
  put(b, OPTIONAL_HEADER + 32, SECTION_ALIGNMENT, 4);
  put(b, OPTIONAL_HEADER + 36, PE_HEADERS_SIZE, 4);
  // SizeOfImage is the section's RVA plus its size rounded up to the 0x1000 alignment; for
  // example, 0x1234 bytes round up to 0x2000.
  put(b, OPTIONAL_HEADER + 56, PE_SECTION_RVA + ((raw_size + SECTION_ALIGNMENT - 1) & ~(SECTION_ALIGNMENT - 1)), 4);
  put(b, OPTIONAL_HEADER + 60, PE_HEADERS_SIZE, 4);
  put(b, OPTIONAL_HEADER + 68, 3, 2);  // console
  put(b, OPTIONAL_HEADER + 108, 16, 4);
  auto directory = [&](std::uint32_t index, std::uint32_t rva, std::uint32_t size) {
    // Each directory entry is an RVA and a size, eight bytes, starting 112 bytes into the optional
    // header.
    put(b, OPTIONAL_HEADER + 112 + index * 8, rva, 4);
    put(b, OPTIONAL_HEADER + 116 + index * 8, size, 4);
  };
  directory(EXPORT_DIRECTORY, layout.export_rva, layout.export_size);
  directory(IMPORT_DIRECTORY, layout.import_rva, layout.import_size);
  directory(DELAY_IMPORT_DIRECTORY, layout.delay_import_rva, layout.delay_import_size);
  std::memcpy(&b[SECTION_TABLE], ".idata\0\0", 8);
  // The virtual size and the raw size are both the exact byte count.
  put(b, SECTION_TABLE + 8, raw_size, 4);
  put(b, SECTION_TABLE + 12, PE_SECTION_RVA, 4);
  put(b, SECTION_TABLE + 16, raw_size, 4);
  put(b, SECTION_TABLE + 20, PE_HEADERS_SIZE, 4);
  put(b, SECTION_TABLE + 36, 0xC0000040, 4);  // initialised data, read, write
  b.insert(b.end(), layout.section.bytes.begin(), layout.section.bytes.end());
  return b;
}

std::vector<std::uint8_t> build_pe_importing(const std::vector<PeLibrary>& libraries) {
  PeLayout layout;
  PeSection& s = layout.section;
  // Descriptors first (with the all-zero terminator), then their tables.
  layout.import_rva = s.rva();
  layout.import_size = static_cast<std::uint32_t>((libraries.size() + 1) * PE_IMPORT_DESCRIPTOR_SIZE);
  // Zero-filling reserves every descriptor plus the terminator, so the tables appended later land
  // after them.
  s.bytes.resize(layout.import_size);
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    const PeLibrary& lib = libraries[i];
    std::vector<std::uint64_t> entries;
    for (const auto& imp : lib.imports) {
      if (const auto* ordinal = std::get_if<std::uint16_t>(&imp)) {
        // An ordinal import sets the top bit of the 64-bit lookup entry and keeps the ordinal in
        // the low 16 bits.
        entries.push_back((std::uint64_t{1} << 63) | *ordinal);
      } else {
        // A named import is a two-byte zero hint followed by its name; the lookup entry holds the
        // hint's RVA.
        std::uint32_t hint = s.add({0, 0});
        s.add_string(std::get<std::string>(imp));
        entries.push_back(hint);
      }
    }
    // The lookup table starts here, after this library's hint/name entries, and ends with a zero
    // entry.
    std::uint32_t table = s.rva();
    for (std::uint64_t e : entries) s.add_u64(e);
    s.add_u64(0);
    std::uint32_t name = s.add_string(lib.name);
    // The descriptor is patched now that the table and name RVAs are known; the same table serves
    // as both the lookup table and the address table.
    std::uint32_t descriptor = layout.import_rva + static_cast<std::uint32_t>(i * PE_IMPORT_DESCRIPTOR_SIZE);
    s.put_u32(descriptor, table);       // OriginalFirstThunk
    s.put_u32(descriptor + 12, name);   // Name
    s.put_u32(descriptor + 16, table);  // FirstThunk
  }
  return build_pe(layout);
}

}  // namespace brindle::exe::test
