// Universal (fat) Mach-O files: a big-endian header, a table of
// architectures, and one thin Mach-O file (a slice) per architecture
// somewhere after the table.
//
// The header is the magic, then the number of architectures; each entry
// names a CPU type and subtype, where its slice lies and its alignment.
// The classic form (0xCAFEBABE) has 32-bit offsets and sizes, the 64-bit
// form (0xCAFEBABF) 64-bit ones. Java class files begin with 0xCAFEBABE
// too, followed by their version, which reads here as a count of at least
// 45: no universal file lists that many architectures, so such a count
// means "not a universal file".
//
// Every slice is checked before it is handed out: it lies inside the file,
// after the table, overlaps no slice listed before it, and begins with a
// thin Mach-O magic. A slice that fails gets its own text; the others are
// still read. The results borrow the file's bytes, which must outlive them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "file_signatures/signatures.h"

#include "object/bytes.h"

namespace brindle::exe {

// Counts from here on are Java class files (version 45.0 and later).
inline constexpr std::uint32_t MAX_ARCHITECTURES = signatures::MAX_UNIVERSAL_ARCHITECTURES;

struct UniversalSlice {
  std::uint32_t cpu_type = 0;
  std::uint32_t cpu_subtype = 0;  // with its capability bits (the top byte)
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t align = 0;  // a power of two, as its exponent
  // The slice's bytes, or what is wrong with it.
  std::expected<Bytes, std::string> bytes = std::unexpected(std::string());
};

struct UniversalFile {
  bool wide = false;  // the 64-bit form
  std::vector<UniversalSlice> slices;  // in table order
};

// True when `data` is at least 16 bytes long and begins with a universal
// magic and a count below MAX_ARCHITECTURES + 1 (for the 64-bit form, any
// count: it is never a class file, and read_universal refuses large ones).
bool is_universal(Bytes data);

// The table of a file for which is_universal holds. Fails when the file
// cannot hold the table its count declares, or declares no architecture.
std::expected<UniversalFile, std::string> read_universal(Bytes data);

}  // namespace brindle::exe
