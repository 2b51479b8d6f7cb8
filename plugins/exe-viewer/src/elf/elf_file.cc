/*
 * Decodes the raw structures of an ELF file from a borrowed byte span. `open` reads the fixed
 * header once and stores the table offsets and counts that `section`, `program_header` and
 * `string_table` later compute positions from, so those methods are meaningful only on an object
 * `open` returned. The section count is checked against the file size at open, which lets
 * `section` read without bounds checks for any index below it, while `program_header` repeats its
 * bounds check on every call. Section 0 supplies the section count, program header count and
 * name-table index when the header fields overflow.
 */
#include "elf/elf_file.h"

#include <cstring>

namespace brindle::exe::elf {

namespace {

constexpr std::size_t EI_DATA = 5;
constexpr std::uint8_t ELFDATA2LSB = 1;
constexpr std::uint8_t ELFDATA2MSB = 2;
constexpr std::size_t HEADER_SIZE_32 = 52;
constexpr std::size_t HEADER_SIZE_64 = 64;
constexpr std::size_t SECTION_HEADER_SIZE_32 = 40;
constexpr std::size_t SECTION_HEADER_SIZE_64 = 64;
constexpr std::size_t PROGRAM_HEADER_SIZE_32 = 32;
constexpr std::size_t PROGRAM_HEADER_SIZE_64 = 56;
// e_phnum's value for "the count is in section 0's sh_info".
constexpr std::uint16_t PN_XNUM = 0xFFFF;

std::string section_tag(std::uint64_t index) { return "ELF section [" + std::to_string(index) + "]"; }

}  // namespace

std::expected<ElfFile, std::string> ElfFile::open(Bytes data, FileKind kind) {
  // A file too short to hold the encoding byte gets 0 here and so fails the check below like any
  // bad encoding.
  std::uint8_t encoding = data.size() > EI_DATA ? data[EI_DATA] : 0;
  if (encoding != ELFDATA2LSB && encoding != ELFDATA2MSB) return std::unexpected("invalid ELF data encoding");
  // The class comes from the caller's `kind`, not from the identification bytes.
  ElfFile f(data, encoding == ELFDATA2MSB, kind == FileKind::elf64);
  const ByteReader& r = f.r_;
  const std::size_t header_size = f.is_64_ ? HEADER_SIZE_64 : HEADER_SIZE_32;
  // After this size check every fixed-offset header read below lies inside `data`: in the 64-bit
  // case the last read is the u16 at 62, which ends exactly at the 64-byte header's end.
  if (data.size() < header_size)
    return std::unexpected("ELF header is truncated: the file has " + std::to_string(data.size()) +
                           " bytes, the header needs " + std::to_string(header_size));
  // Fields after e_entry are word sized, so their offsets differ by class: e_phoff is at 32 in a
  // 64-bit header and at 28 in a 32-bit one.
  const bool w = f.is_64_;
  f.machine_ = *r.u16(18);
  f.entry_ = *r.word(24, w);
  f.program_headers_ = *r.word(w ? 32 : 28, w);
  f.section_table_ = *r.word(w ? 40 : 32, w);
  f.flags_ = *r.u32(w ? 48 : 36);
  std::uint16_t phentsize = *r.u16(w ? 54 : 42);
  std::uint16_t phnum = *r.u16(w ? 56 : 44);
  std::uint16_t shentsize = *r.u16(w ? 58 : 46);
  std::uint16_t shnum = *r.u16(w ? 60 : 48);
  std::uint16_t shstrndx = *r.u16(w ? 62 : 50);

  const std::size_t shdr_size = w ? SECTION_HEADER_SIZE_64 : SECTION_HEADER_SIZE_32;
  // Without a section table the count stays 0, so the extended counts and the name table below are
  // skipped.
  if (f.section_table_ == 0) {
    if (shnum != 0)
      return std::unexpected("ELF section header table offset is 0 but the header declares " + std::to_string(shnum) +
                             " sections");
  } else {
    // `section` steps through the table by the fixed record size, so any other entry size would
    // misread every header after the first.
    if (shentsize != shdr_size)
      return std::unexpected("ELF section header size is " + std::to_string(shentsize) + ", expected " +
                             std::to_string(shdr_size));
    // Section 0 must be readable before its size field is used as the extended section count.
    if (!r.has(f.section_table_, shdr_size)) return std::unexpected("ELF section header table lies outside the file");
    // More than 0xFF00 sections: e_shnum is 0 and section 0 holds the count.
    f.section_count_ = shnum != 0 ? shnum : f.section(0).size;
    // Dividing instead of multiplying avoids overflow: a 1000-byte file with its table at 200 and
    // 64-byte headers fits at most (1000 - 200) / 64 = 12 sections.
    if (f.section_count_ > (data.size() - f.section_table_) / shdr_size)
      return std::unexpected("ELF section header table lies outside the file");
  }

  // An unexpected entry size leaves the count at 0, so the file still opens but shows no program
  // headers.
  if (phentsize == (w ? PROGRAM_HEADER_SIZE_64 : PROGRAM_HEADER_SIZE_32)) {
    f.program_header_count_ = phnum;
    // With PN_XNUM and no section 0, the count stays 0xFFFF; `program_header` bounds-checks each
    // index anyway.
    if (phnum == PN_XNUM && f.section_count_ > 0) f.program_header_count_ = f.section(0).info;
  }

  // Section names are best effort: without a readable table they show as
  // unreadable, the file is still listed.
  std::uint64_t names_index = shstrndx == SHN_XINDEX && f.section_count_ > 0 ? f.section(0).link : shstrndx;
  // A failed name table leaves `section_names_` empty and its error text is dropped.
  if (names_index != SHN_UNDEF) {
    if (auto names = f.string_table(names_index)) f.section_names_ = *names;
  }
  return f;
}

SectionHeader ElfFile::section(std::uint64_t i) const {
  const bool w = is_64_;
  // No bounds check here: callers keep `i` below `section_count_`, which `open` proved lies in the
  // file; `open` itself reads section 0 only after checking it.
  const std::uint64_t at = section_table_ + i * (w ? SECTION_HEADER_SIZE_64 : SECTION_HEADER_SIZE_32);
  SectionHeader s;
  s.index = i;
  s.name = *r_.u32(at);
  s.type = *r_.u32(at + 4);
  s.flags = *r_.word(at + 8, w);
  s.addr = *r_.word(w ? at + 16 : at + 12, w);
  s.offset = *r_.word(w ? at + 24 : at + 16, w);
  s.size = *r_.word(w ? at + 32 : at + 20, w);
  s.link = *r_.u32(w ? at + 40 : at + 24);
  s.info = *r_.u32(w ? at + 44 : at + 28);
  s.entsize = *r_.word(w ? at + 56 : at + 36, w);
  return s;
}

std::optional<Bytes> ElfFile::contents(const SectionHeader& s) const {
  // SHT_NOBITS takes no file bytes, so its offset and size are not checked and it yields an empty
  // span rather than nothing.
  if (s.type == SHT_NOBITS) return Bytes{};
  return r_.slice(s.offset, s.size);
}

std::optional<ProgramHeader> ElfFile::program_header(std::uint64_t i) const {
  const bool w = is_64_;
  const std::size_t size = w ? PROGRAM_HEADER_SIZE_64 : PROGRAM_HEADER_SIZE_32;
  // e_phoff is the file's own 64-bit value: the header's place is checked
  // against the file before anything is added to it, so it cannot wrap.
  if (i >= program_header_count_ || program_headers_ > data().size() ||
      i >= (data().size() - program_headers_) / size)
    return std::nullopt;
  // The check above keeps `i` below (file size - e_phoff) / size, so the whole record starting at
  // `at` lies in the file.
  const std::uint64_t at = program_headers_ + i * size;
  ProgramHeader p;
  p.type = *r_.u32(at);
  p.offset = *r_.word(w ? at + 8 : at + 4, w);
  p.vaddr = *r_.word(w ? at + 16 : at + 8, w);
  p.filesz = *r_.word(w ? at + 32 : at + 16, w);
  return p;
}

// `index` comes from the file (e_shstrndx or a section's sh_link), so it is checked against the
// count before `section` is called.
std::expected<Bytes, std::string> ElfFile::string_table(std::uint64_t index) const {
  if (index >= section_count_)
    return std::unexpected("ELF string table section " + std::to_string(index) + " does not exist");
  SectionHeader s = section(index);
  if (s.type != SHT_STRTAB) return std::unexpected(section_tag(index) + " is not a string table");
  auto bytes = contents(s);
  if (!bytes) return std::unexpected(section_tag(index) + " lies outside the file");
  if (bytes->empty()) return std::unexpected(section_tag(index) + " is an empty string table");
  // With a final zero, every string read from this table ends at a zero inside it.
  if (bytes->back() != 0) return std::unexpected(section_tag(index) + " is a string table without a final zero byte");
  return *bytes;
}

std::expected<SymbolTable, std::string> ElfFile::symbol_table(const SectionHeader& s) const {
  // `symbol` steps by `symbol_size`, so the entry size must match it exactly, and a whole number
  // of records keeps `symbol_count` from counting a partial one.
  if (s.entsize != symbol_size())
    return std::unexpected(section_tag(s.index) + " has symbols of " + std::to_string(s.entsize) + " bytes, expected " +
                           std::to_string(symbol_size()));
  if (s.size % symbol_size() != 0)
    return std::unexpected(section_tag(s.index) + " holds " + std::to_string(s.size) +
                           " bytes, not a whole number of symbols");
  auto entries = contents(s);
  if (!entries) return std::unexpected(section_tag(s.index) + " lies outside the file");
  // The symbol table's sh_link names its string table; that table's error text is passed through
  // unchanged.
  auto strings = string_table(s.link);
  if (!strings) return std::unexpected(strings.error());
  return SymbolTable{*entries, *strings};
}

Symbol ElfFile::symbol(const SymbolTable& t, std::uint64_t i) const {
  ByteReader r(t.entries, r_.big_endian());
  // No bounds check here: callers keep `i` below `symbol_count(t)`.
  const std::uint64_t at = i * symbol_size();
  Symbol s;
  s.name = *r.u32(at);
  // The two classes order the fields differently: a 64-bit symbol puts info and shndx before the
  // value, a 32-bit one puts the value at 4.
  if (is_64_) {
    s.info = *r.u8(at + 4);
    s.shndx = *r.u16(at + 6);
    s.value = *r.u64(at + 8);
  } else {
    s.value = *r.u32(at + 4);
    s.info = *r.u8(at + 12);
    s.shndx = *r.u16(at + 14);
  }
  return s;
}

std::optional<std::string_view> ElfFile::string_at(Bytes strings, std::uint64_t offset) {
  // An offset equal to the table's size also yields nothing.
  if (offset >= strings.size()) return std::nullopt;
  return as_chars(up_to_zero(strings.subspan(offset)));
}

}  // namespace brindle::exe::elf
