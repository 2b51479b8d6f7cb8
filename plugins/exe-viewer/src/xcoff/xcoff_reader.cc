/*
 * Presents an XCOFF file as an ObjectFile. open reads the file header and checks that the section
 * table and symbol table lie inside the data, then records where they are and the string table
 * that follows the symbols. walk_sections decodes one section header per visit. walk_symbols and
 * walk_undefined_symbols share walk_xcoff_symbols, which steps over auxiliary entries and
 * classifies each symbol from its section number, storage class and csect auxiliary entry.
 * read_xcoff builds the object and returns it only if open succeeded, because the walkers rely on
 * the ranges open checked.
 */
#include "xcoff/xcoff_reader.h"

#include "object/text.h"

namespace brindle::exe {

namespace {

constexpr std::uint32_t STYP_DWARF = 0x0010;
constexpr std::uint32_t STYP_TEXT = 0x0020;
constexpr std::uint32_t STYP_DATA = 0x0040;
constexpr std::uint32_t STYP_BSS = 0x0080;
constexpr std::uint32_t STYP_TDATA = 0x0400;
constexpr std::uint32_t STYP_TBSS = 0x0800;
constexpr std::uint32_t STYP_LOADER = 0x1000;
constexpr std::uint32_t STYP_DEBUG = 0x2000;
constexpr std::uint32_t STYP_OVRFLO = 0x8000;

constexpr std::uint8_t C_EXT = 2;
constexpr std::uint8_t C_HIDEXT = 107;
constexpr std::uint8_t C_WEAKEXT = 111;
constexpr std::uint8_t C_FILE = 103;

constexpr std::uint8_t XTY_CM = 3;
constexpr std::uint8_t XMC_PR = 0;
constexpr std::uint8_t XMC_GL = 6;
constexpr std::uint8_t XMC_TL = 20;
constexpr std::uint8_t XMC_UL = 21;

constexpr std::size_t SYMBOL_SIZE = 18;

// The first matching bit wins, in this order, so a section with both TEXT and DATA set counts as
// text.
SectionKind xcoff_section_kind(std::uint32_t flags) {
  if (flags & STYP_TEXT) return SectionKind::text;
  if (flags & STYP_DATA) return SectionKind::data;
  if (flags & STYP_TDATA) return SectionKind::tls;
  if (flags & STYP_BSS) return SectionKind::uninitialized_data;
  if (flags & STYP_TBSS) return SectionKind::uninitialized_tls;
  if (flags & (STYP_DWARF | STYP_DEBUG)) return SectionKind::debug;
  if (flags & (STYP_LOADER | STYP_OVRFLO)) return SectionKind::metadata;
  return SectionKind::unknown;
}

// Fixed 8-byte name fields end at the first zero byte. All 8 bytes are used when there is none.
MaybeName fixed_name(Bytes raw) { return valid_utf8(up_to_zero(raw)); }

class XcoffObject final : public ObjectFile {
 public:
  XcoffObject(Bytes data, FileKind kind) : r_(data, true) {
    this->kind = kind;
    this->data = data;
    is_64 = kind == FileKind::xcoff64;
    big_endian = true;
  }

  std::expected<void, std::string> open() {
    machine = *r_.u16(0);
    const std::size_t header_size = is_64 ? 24 : 20;
    section_count_ = *r_.u16(2);
    // The symbol table offset is a word at byte 8: 4 bytes in the 32-bit form, 8 in the 64-bit
    // form. The symbol count is at 12 or at 20.
    symbols_at_ = r_.word(8, is_64).value_or(0);
    std::uint16_t aux_size = r_.u16(16).value_or(0);
    symbol_count_ = r_.u32(is_64 ? 20 : 12).value_or(0);
    if (!r_.has(0, header_size)) return std::unexpected("XCOFF file header is truncated");

    // The entry point (a function descriptor address) lives in the
    // auxiliary header, which object files usually leave out.
    const std::uint64_t entry_at = is_64 ? 80 : 16;
    // The entry word is at 16 (32-bit) or 80 (64-bit) in the auxiliary header, so it is read only
    // when that header holds at least 20 or 88 bytes.
    if (aux_size >= entry_at + (is_64 ? 8 : 4)) {
      if (auto e = r_.word(header_size + entry_at, is_64)) entry = *e;
    }

    // The section headers follow the auxiliary header directly.
    sections_at_ = header_size + aux_size;
    if (!r_.has(sections_at_, std::uint64_t{section_count_} * section_size()))
      return std::unexpected("XCOFF section headers lie outside the file");

    // A file without a symbol table opens successfully; the symbol walks then see nothing.
    if (symbols_at_ == 0 || symbol_count_ == 0) return {};
    if (!r_.has(symbols_at_, std::uint64_t{symbol_count_} * SYMBOL_SIZE))
      return std::unexpected("XCOFF symbol table lies outside the file");
    std::uint64_t strings_at = symbols_at_ + std::uint64_t{symbol_count_} * SYMBOL_SIZE;
    // The string table follows the symbols directly and begins with its 4-byte length. If that
    // length runs past the file, the table is left empty and no long names resolve.
    if (auto size = r_.u32(strings_at)) strings_ = ByteReader(r_.slice(strings_at, *size).value_or(Bytes{}), true);
    return {};
  }

  void walk_sections(Visitor<Section> visit) const override {
    for (std::uint16_t i = 0; i < section_count_; ++i) {
      std::uint64_t at = section_header(i);
      Section s;
      s.name = fixed_name(*r_.slice(at, 8));
      // 32-bit headers hold the address at 8 and the size at 16. 64-bit headers hold 8-byte fields
      // at 8 and 24.
      s.address = is_64 ? *r_.u64(at + 8) : *r_.u32(at + 8);
      s.size = is_64 ? *r_.u64(at + 24) : *r_.u32(at + 16);
      s.kind = section_kind(i);
      if (!visit(s)) return;
    }
  }

  void walk_undefined_symbols(Visitor<Symbol> visit) const override {
    // Defined symbols return true without being visited, so the walk goes on past them.
    walk_xcoff_symbols([&](const Symbol& s) { return s.section != SymbolSectionKind::undefined || visit(s); });
  }

  void walk_symbols(Visitor<Symbol> visit) const override { walk_xcoff_symbols(visit); }

 private:
  std::size_t section_size() const { return is_64 ? 72 : 40; }
  std::uint64_t section_header(std::uint32_t i) const { return sections_at_ + std::uint64_t{i} * section_size(); }
  SectionKind section_kind(std::uint32_t i) const {
    std::uint64_t at = section_header(i);
    // The flags are at 36 (32-bit) or 64 (64-bit). Only the low 16 bits are passed on.
    std::uint32_t flags = is_64 ? *r_.u32(at + 64) : *r_.u32(at + 36);
    return xcoff_section_kind(flags & 0xFFFF);
  }

  void walk_xcoff_symbols(Visitor<Symbol> visit) const {
    if (symbols_at_ == 0) return;
    // i indexes 18-byte entries, not symbols, because each symbol may be followed by auxiliary
    // entries.
    for (std::uint64_t i = 0; i < symbol_count_;) {
      std::uint64_t at = symbols_at_ + i * SYMBOL_SIZE;
      std::int16_t secnum = static_cast<std::int16_t>(*r_.u16(at + 12));
      std::uint8_t storage = *r_.u8(at + 16);
      std::uint8_t aux = *r_.u8(at + 17);
      Symbol s;
      std::uint64_t value;
      if (is_64) {
        value = *r_.u64(at);
        std::uint32_t offset = *r_.u32(at + 8);
        // Offsets below 4 would point into the string table's length field, so they give no name.
        if (offset >= 4) s.name = valid_utf8(strings_.c_string(offset));
      } else {
        value = *r_.u32(at + 8);
        // In 32-bit files, a zero first word means the name is in the string table at the offset
        // in the next word. Otherwise the 8 bytes hold the name itself.
        if (*r_.u32(at) == 0) {
          std::uint32_t offset = *r_.u32(at + 4);
          if (offset >= 4) s.name = valid_utf8(strings_.c_string(offset));
        } else {
          s.name = fixed_name(*r_.slice(at, 8));
        }
      }
      // The csect auxiliary entry is the last one of the symbol.
      std::optional<std::uint8_t> smtyp, smclas;
      if (aux > 0 && (storage == C_EXT || storage == C_HIDEXT || storage == C_WEAKEXT)) {
        // With `aux` auxiliary entries, the csect entry is at index i + aux; its type byte is at
        // +10 and its class at +11.
        std::uint64_t csect = symbols_at_ + (i + aux) * SYMBOL_SIZE;
        smtyp = r_.u8(csect + 10);
        smclas = r_.u8(csect + 11);
      }
      // The index advances before the C_FILE skip below, so skipping a file entry cannot stall the
      // loop.
      i += 1 + std::uint64_t{aux};

      if (secnum == 0) {
        s.section = SymbolSectionKind::undefined;
      } else if (secnum == -1) {
        s.section = SymbolSectionKind::absolute;
      } else if (secnum == -2) {
        s.section = SymbolSectionKind::none;
      } else if (secnum > 0) {
        // The low 3 bits of the csect type give the symbol type; XTY_CM means a common block.
        s.section = smtyp && (*smtyp & 7) == XTY_CM ? SymbolSectionKind::common : SymbolSectionKind::section;
      }
      if (storage == C_FILE) continue;
      if (smclas) {
        if (*smclas == XMC_PR || *smclas == XMC_GL) s.kind = SymbolKind::text;
        else if (*smclas == XMC_TL || *smclas == XMC_UL) s.kind = SymbolKind::tls;
        else s.kind = SymbolKind::data;
      } else if (secnum > 0 && secnum <= section_count_) {
        // Section numbers are 1-based. Without a csect class, only a text section gives the symbol
        // a known kind.
        s.kind = section_kind(static_cast<std::uint32_t>(secnum) - 1) == SectionKind::text ? SymbolKind::text : SymbolKind::unknown;
      }
      // Undefined symbols keep no address.
      if (s.section != SymbolSectionKind::undefined) s.address = value;
      if (!visit(s)) return;
    }
  }

  ByteReader r_;
  ByteReader strings_{Bytes{}, true};
  std::uint16_t section_count_ = 0;
  std::uint64_t sections_at_ = 0;
  std::uint64_t symbols_at_ = 0;
  std::uint32_t symbol_count_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<ObjectFile>, std::string> read_xcoff(Bytes data, FileKind kind) {
  auto file = std::make_unique<XcoffObject>(data, kind);
  if (auto opened = file->open(); !opened) return std::unexpected(opened.error());
  return file;
}

}  // namespace brindle::exe
