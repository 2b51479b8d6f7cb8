// Small PE32+ images built in memory, for tests that need import tables no
// linker writes: descriptors whose lookup tables overlap, names thousands of
// bytes long, libraries named in a given order.
//
// The image has its headers in the first 0x200 bytes and one section whose
// raw data follows them and is mapped at PE_SECTION_RVA; a test lays out
// that section's bytes and points the data directories into it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace brindle::exe::test {

inline constexpr std::uint32_t PE_SECTION_RVA = 0x1000;
inline constexpr std::uint32_t PE_HEADERS_SIZE = 0x200;
inline constexpr std::uint64_t PE_IMAGE_BASE = 0x140000000;
inline constexpr std::size_t PE_IMPORT_DESCRIPTOR_SIZE = 20;

class PeSection {
 public:
  std::uint32_t rva() const { return PE_SECTION_RVA + static_cast<std::uint32_t>(bytes.size()); }
  // Appends and returns the RVA of what was appended.
  std::uint32_t add(const std::vector<std::uint8_t>& b);
  std::uint32_t add_string(const std::string& s);  // with its terminator
  std::uint32_t add_u32(std::uint32_t v);
  std::uint32_t add_u64(std::uint64_t v);
  void put_u32(std::uint32_t rva, std::uint32_t v);

  std::vector<std::uint8_t> bytes;
};

struct PeLayout {
  PeSection section;
  std::uint32_t import_rva = 0, import_size = 0;
  std::uint32_t delay_import_rva = 0, delay_import_size = 0;
  std::uint32_t export_rva = 0, export_size = 0;
};

std::vector<std::uint8_t> build_pe(const PeLayout& layout);

// An import by name or by ordinal.
using PeImportName = std::variant<std::string, std::uint16_t>;
struct PeLibrary {
  std::string name;
  std::vector<PeImportName> imports;
};

// An image whose regular import directory lists `libraries` in order, each
// with its lookup table, hint/name entries and name.
std::vector<std::uint8_t> build_pe_importing(const std::vector<PeLibrary>& libraries);

}  // namespace brindle::exe::test
