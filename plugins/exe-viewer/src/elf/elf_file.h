// The raw structures of an ELF file of either class and byte order: the
// file header, section headers, program headers and symbols, decoded from
// a borrowed byte span that must outlive the ElfFile.
//
// `open` checks the header and that the section header table lies in the
// file, and fails with a text naming the fault otherwise; every later read
// is bounds-checked on its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "object/bytes.h"
#include "object/object_file.h"

namespace brindle::exe::elf {

inline constexpr std::uint32_t SHT_NULL = 0;
inline constexpr std::uint32_t SHT_PROGBITS = 1;
inline constexpr std::uint32_t SHT_SYMTAB = 2;
inline constexpr std::uint32_t SHT_STRTAB = 3;
inline constexpr std::uint32_t SHT_RELA = 4;
inline constexpr std::uint32_t SHT_HASH = 5;
inline constexpr std::uint32_t SHT_DYNAMIC = 6;
inline constexpr std::uint32_t SHT_NOTE = 7;
inline constexpr std::uint32_t SHT_NOBITS = 8;
inline constexpr std::uint32_t SHT_REL = 9;
inline constexpr std::uint32_t SHT_DYNSYM = 11;
inline constexpr std::uint32_t SHT_GROUP = 17;
inline constexpr std::uint32_t SHT_SYMTAB_SHNDX = 18;
inline constexpr std::uint32_t SHT_RELR = 19;
inline constexpr std::uint32_t SHT_CREL = 0x40000014;

inline constexpr std::uint64_t SHF_WRITE = 0x1;
inline constexpr std::uint64_t SHF_ALLOC = 0x2;
inline constexpr std::uint64_t SHF_EXECINSTR = 0x4;
inline constexpr std::uint64_t SHF_STRINGS = 0x20;
inline constexpr std::uint64_t SHF_TLS = 0x400;

inline constexpr std::uint16_t SHN_UNDEF = 0;
inline constexpr std::uint16_t SHN_LORESERVE = 0xFF00;
inline constexpr std::uint16_t SHN_ABS = 0xFFF1;
inline constexpr std::uint16_t SHN_COMMON = 0xFFF2;
inline constexpr std::uint16_t SHN_XINDEX = 0xFFFF;

inline constexpr std::uint8_t STB_LOCAL = 0;
inline constexpr std::uint8_t STT_NOTYPE = 0;
inline constexpr std::uint8_t STT_OBJECT = 1;
inline constexpr std::uint8_t STT_FUNC = 2;
inline constexpr std::uint8_t STT_SECTION = 3;
inline constexpr std::uint8_t STT_FILE = 4;
inline constexpr std::uint8_t STT_COMMON = 5;
inline constexpr std::uint8_t STT_TLS = 6;
inline constexpr std::uint8_t STT_GNU_IFUNC = 10;

inline constexpr std::uint32_t PT_LOAD = 1;
inline constexpr std::uint32_t PT_DYNAMIC = 2;

struct SectionHeader {
  std::uint64_t index = 0;
  std::uint32_t name = 0;
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t addr = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t link = 0;
  std::uint32_t info = 0;
  std::uint64_t entsize = 0;
};

struct ProgramHeader {
  std::uint32_t type = 0;
  std::uint64_t offset = 0;
  std::uint64_t vaddr = 0;
  std::uint64_t filesz = 0;
};

struct Symbol {
  std::uint32_t name = 0;
  std::uint8_t info = 0;
  std::uint16_t shndx = 0;
  std::uint64_t value = 0;

  std::uint8_t type() const { return info & 0xF; }
  std::uint8_t binding() const { return info >> 4; }
};

// A symbol table section whose entries and string table were checked to lie
// in the file.
struct SymbolTable {
  Bytes entries;
  Bytes strings;
};

class ElfFile {
 public:
  static std::expected<ElfFile, std::string> open(Bytes data, FileKind kind);

  bool is_64() const { return is_64_; }
  bool big_endian() const { return r_.big_endian(); }
  Bytes data() const { return r_.data(); }
  std::uint16_t machine() const { return machine_; }
  std::uint32_t flags() const { return flags_; }
  std::uint64_t entry() const { return entry_; }

  std::uint64_t section_count() const { return section_count_; }
  // `i` < section_count().
  SectionHeader section(std::uint64_t i) const;
  // The section's bytes: empty for SHT_NOBITS, nothing when they lie
  // outside the file.
  std::optional<Bytes> contents(const SectionHeader& s) const;
  // The section header string table, when it is a readable SHT_STRTAB.
  std::optional<Bytes> section_names() const { return section_names_; }

  std::uint64_t program_header_count() const { return program_header_count_; }
  // Nothing when the header lies outside the file.
  std::optional<ProgramHeader> program_header(std::uint64_t i) const;

  // The symbol table `s` (SHT_SYMTAB or SHT_DYNSYM) with the string table
  // it links to, or a text naming what is wrong with them.
  std::expected<SymbolTable, std::string> symbol_table(const SectionHeader& s) const;
  std::uint64_t symbol_count(const SymbolTable& t) const { return t.entries.size() / symbol_size(); }
  // `i` < symbol_count(t).
  Symbol symbol(const SymbolTable& t, std::uint64_t i) const;

  // The text at `offset` of string table `strings`, up to its terminator.
  // Nothing when the offset lies past the table's end.
  static std::optional<std::string_view> string_at(Bytes strings, std::uint64_t offset);

 private:
  ElfFile(Bytes data, bool big_endian, bool is_64) : r_(data, big_endian), is_64_(is_64) {}
  std::size_t symbol_size() const { return is_64_ ? 24 : 16; }
  std::expected<Bytes, std::string> string_table(std::uint64_t index) const;

  ByteReader r_;
  bool is_64_;
  std::uint16_t machine_ = 0;
  std::uint32_t flags_ = 0;
  std::uint64_t entry_ = 0;
  std::uint64_t section_table_ = 0;
  std::uint64_t section_count_ = 0;
  std::uint64_t program_headers_ = 0;
  std::uint64_t program_header_count_ = 0;
  std::optional<Bytes> section_names_;
};

}  // namespace brindle::exe::elf
