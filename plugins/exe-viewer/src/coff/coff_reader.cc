/*
 * Parses COFF objects, big-object COFF objects and PE32/PE32+ images into the ObjectFile
 * interface. read_coff builds a CoffObject over the caller's bytes and runs open(). open() finds
 * the file header, section table and symbol table and stores them in Layout, checks that the
 * section headers lie in the file and loads the string table. For images it also records the image
 * base, entry point and the export and import directories, and builds a PeImage that maps RVAs to
 * file offsets. The walk methods then reread headers and symbols on demand from the same bytes,
 * and image directory walks are handed to pe_directories.
 */
#include "coff/coff_reader.h"

#include "coff/pe_directories.h"
#include "coff/pe_image.h"
#include "object/text.h"

namespace brindle::exe {

namespace {

constexpr std::uint32_t SCN_CNT_CODE = 0x20;
constexpr std::uint32_t SCN_CNT_INITIALIZED_DATA = 0x40;
constexpr std::uint32_t SCN_CNT_UNINITIALIZED_DATA = 0x80;
constexpr std::uint32_t SCN_LNK_INFO = 0x200;
constexpr std::uint32_t SCN_MEM_DISCARDABLE = 0x02000000;
constexpr std::uint32_t SCN_MEM_EXECUTE = 0x20000000;
constexpr std::uint32_t SCN_MEM_WRITE = 0x80000000;

constexpr std::uint8_t SYM_CLASS_EXTERNAL = 2;
constexpr std::uint8_t SYM_CLASS_STATIC = 3;
constexpr std::uint8_t SYM_CLASS_LABEL = 6;
constexpr std::uint8_t SYM_CLASS_FILE = 103;
constexpr std::uint8_t SYM_CLASS_SECTION = 104;
constexpr std::uint8_t SYM_CLASS_WEAK_EXTERNAL = 105;
constexpr std::uint16_t SYM_DTYPE_FUNCTION = 2;

constexpr std::size_t SECTION_HEADER_SIZE = 40;
constexpr std::size_t BIGOBJ_HEADER_SIZE = 56;

// Code or execute flags win over any data flag, and initialized data is split by discardable, then
// writable. For example, 0x40 | 0x80000000 gives data, and 0x40 alone gives read_only_data.
SectionKind coff_section_kind(std::uint32_t c) {
  if (c & (SCN_CNT_CODE | SCN_MEM_EXECUTE)) return SectionKind::text;
  if (c & SCN_CNT_INITIALIZED_DATA) {
    if (c & SCN_MEM_DISCARDABLE) return SectionKind::other;
    if (c & SCN_MEM_WRITE) return SectionKind::data;
    return SectionKind::read_only_data;
  }
  if (c & SCN_CNT_UNINITIALIZED_DATA) return SectionKind::uninitialized_data;
  if (c & SCN_LNK_INFO) return SectionKind::linker;
  return SectionKind::unknown;
}

// Long section names: "/123" is a decimal and "//AAAAAA" a base-64 offset
// into the string table.
std::optional<std::uint64_t> long_name_offset(std::string_view n) {
  if (n.size() < 2 || n[0] != '/') return std::nullopt;
  std::uint64_t v = 0;
  if (n[1] == '/') {
    for (char c : n.substr(2)) {
      int d;
      if (c >= 'A' && c <= 'Z') d = c - 'A';
      else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
      else if (c >= '0' && c <= '9') d = c - '0' + 52;
      else if (c == '+') d = 62;
      else if (c == '/') d = 63;
      else return std::nullopt;
      v = v * 64 + static_cast<std::uint64_t>(d);
    }
    return v;
  }
  for (char c : n.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// File offsets and counts taken from the file header. symbol_size is 18 for regular COFF and
// becomes 20 for big-object files, whose section numbers are wider.
struct Layout {
  std::uint32_t machine = 0;
  std::uint64_t section_table = 0;
  std::uint32_t section_count = 0;
  std::uint64_t symbol_table = 0;
  std::uint32_t symbol_count = 0;
  std::size_t symbol_size = 18;
};

// Five fields of a 40-byte section header, read by raw_section from offsets 8, 12, 16, 20 and 36.
struct RawSection {
  std::uint32_t virtual_size, virtual_address, raw_size, raw_offset, characteristics;
};

class CoffObject final : public ObjectFile {
 public:
  // Only the span is kept, not a copy, which is why the header requires data to outlive the
  // result.
  CoffObject(Bytes data, FileKind kind) : r_(data, false) {
    this->kind = kind;
    this->data = data;
    is_64 = kind == FileKind::pe64;
  }

  std::expected<void, std::string> open() {
    std::uint32_t headers_size = 0;
    const bool image = is_pe(kind);

    if (kind == FileKind::coff_big) {
      // In the big-object header the machine is at 6, the section count at 44, the symbol pointer
      // at 48 and the symbol count at 52. The section table starts right after the 56-byte header,
      // since there is no optional header.
      l_.machine = *r_.u16(6);
      auto count = r_.u32(44), symptr = r_.u32(48), nsyms = r_.u32(52);
      if (!count || !symptr || !nsyms) return std::unexpected("Invalid big-object COFF header size");
      l_.section_table = BIGOBJ_HEADER_SIZE;
      l_.section_count = *count;
      l_.symbol_table = *symptr;
      l_.symbol_count = *nsyms;
      l_.symbol_size = 20;
    } else {
      std::uint64_t header = 0;
      // For images the u32 at 0x3C locates the PE signature, and the file header starts 4 bytes
      // past it. Plain objects have their file header at offset 0.
      if (image) header = std::uint64_t{*r_.u32(0x3C)} + 4;
      auto machine = r_.u16(header), nsec = r_.u16(header + 2), optsize = r_.u16(header + 16);
      auto symptr = r_.u32(header + 8), nsyms = r_.u32(header + 12);
      if (!machine || !nsec || !optsize || !symptr || !nsyms) return std::unexpected("Invalid COFF file header size or alignment");
      l_.machine = *machine;
      l_.section_count = *nsec;
      // The section table follows the 20-byte file header and an optional header whose size the
      // file header gives.
      l_.section_table = header + 20 + *optsize;
      l_.symbol_table = *symptr;
      l_.symbol_count = *nsyms;
      if (image) {
        std::uint64_t opt = header + 20;
        auto entry_rva = r_.u32(opt + 16);
        std::optional<std::uint64_t> base;
        if (is_64) {
          // PE32+ stores a 64-bit image base at 24 of the optional header, and PE32 stores a
          // 32-bit one at 28.
          base = r_.u64(opt + 24);
        } else if (auto b32 = r_.u32(opt + 28)) {
          base = *b32;
        }
        auto hsize = r_.u32(opt + 60);
        // The data directories begin at 112 (PE32+) or 96 (PE32), with their count in the u32 just
        // before them.
        std::uint64_t dirs_at = opt + (is_64 ? 112 : 96);
        auto dir_count = r_.u32(opt + (is_64 ? 108 : 92));
        if (!entry_rva || !base || !hsize || !dir_count) return std::unexpected("Invalid PE optional header size");
        image_base_ = *base;
        headers_size = *hsize;
        // The entry point is stored as an RVA, so base 0x400000 with RVA 0x1000 gives 0x401000.
        entry = image_base_ + *entry_rva;
        // An entry past the declared count, or one running into the section table, stays zero.
        // Later walks treat rva 0 as an absent directory.
        auto directory = [&](std::uint32_t i) {
          DataDirectory d;
          std::uint64_t at = dirs_at + std::uint64_t{i} * 8;
          if (i < *dir_count && at + 8 <= l_.section_table) {
            d.rva = r_.u32(at).value_or(0);
            d.size = r_.u32(at + 4).value_or(0);
          }
          return d;
        };
        export_dir_ = directory(0);
        // Directory 1 is the import table and 13 the delay-import table, matching
        // ImportDirectories' imports and delay_imports.
        import_dirs_ = {directory(1), directory(13)};
      }
    }
    machine = l_.machine;
    // Only the big-endian PowerPC object flavour is not little-endian.
    big_endian = !image && l_.machine == 0x01F2;

    // The size is computed in 64 bits so count × 40 cannot wrap. Passing this check is what lets
    // raw_section dereference its reads unchecked.
    if (!r_.has(l_.section_table, std::uint64_t{l_.section_count} * SECTION_HEADER_SIZE))
      return std::unexpected("Invalid COFF/PE section headers");
    // A symbol table that does not fit is an error only for objects. For images it is ignored,
    // because read_string_table and walk_coff_symbols both skip it.
    read_string_table();
    if (!image && l_.symbol_table != 0 && !symbols_fit())
      return std::unexpected("Invalid COFF symbol table offset or size");

    if (image) {
      // PeImage gets each section's RVA, raw size and raw offset, and later RVA lookups for
      // directories resolve through these maps.
      std::vector<PeSectionMap> maps;
      for (std::uint32_t i = 0; i < l_.section_count; ++i) {
        RawSection s = raw_section(i);
        maps.push_back({s.virtual_address, s.raw_size, s.raw_offset});
      }
      image_.emplace(data, image_base_, headers_size, std::move(maps));
    }
    return {};
  }

  std::vector<std::string> dependencies() const override {
    if (!image_) return {};
    return pe_dependencies(*image_, is_64, import_dirs_);
  }

  void walk_sections(Visitor<Section> visit) const override {
    const bool image = image_.has_value();
    for (std::uint32_t i = 0; i < l_.section_count; ++i) {
      RawSection s = raw_section(i);
      Section sec;
      // Images report base + RVA and the virtual size. Objects report the raw virtual_address
      // field and the raw size.
      sec.name = section_name(*r_.slice(section_header(i), 8));
      sec.address = image ? image_base_ + s.virtual_address : s.virtual_address;
      sec.size = image ? s.virtual_size : s.raw_size;
      sec.kind = coff_section_kind(s.characteristics);
      if (!visit(sec)) return;
    }
  }

  std::expected<void, std::string> walk_exports(Visitor<Export> visit) const override {
    if (!image_) return {};
    return walk_pe_exports(*image_, export_dir_, visit);
  }

  std::expected<ImportWalkEnd, std::string> walk_pe_imports(Visitor<PeImport> visit) const override {
    if (!image_) return ImportWalkEnd::complete;
    return brindle::exe::walk_pe_imports(*image_, is_64, import_dirs_, visit);
  }

  void walk_undefined_symbols(Visitor<Symbol> visit) const override {
    if (image_) return;
    // Only objects are walked here. The lambda returns true to pass over defined symbols and
    // forwards the visitor's answer for undefined ones, so the visitor can still stop the walk.
    walk_coff_symbols([&](const Symbol& s) { return s.section != SymbolSectionKind::undefined || visit(s); });
  }

  void walk_symbols(Visitor<Symbol> visit) const override { walk_coff_symbols(visit); }

 private:
  // The 64-bit product keeps count × symbol_size from wrapping before the bounds check.
  bool symbols_fit() const { return r_.has(l_.symbol_table, std::uint64_t{l_.symbol_count} * l_.symbol_size); }

  std::uint64_t section_header(std::uint32_t i) const { return l_.section_table + std::uint64_t{i} * SECTION_HEADER_SIZE; }

  // Section headers were checked to lie in the file by open().
  RawSection raw_section(std::uint32_t i) const {
    std::uint64_t at = section_header(i);
    return {*r_.u32(at + 8), *r_.u32(at + 12), *r_.u32(at + 16), *r_.u32(at + 20), *r_.u32(at + 36)};
  }

  // The string table directly follows the symbol table and starts with its own u32 size. If that
  // size runs past the file, the rest of the file is used instead of giving up.
  void read_string_table() {
    if (l_.symbol_table == 0 || !symbols_fit()) return;
    std::uint64_t at = l_.symbol_table + std::uint64_t{l_.symbol_count} * l_.symbol_size;
    auto size = r_.u32(at);
    if (!size) return;
    auto strings = r_.slice(at, *size);
    if (!strings) strings = r_.slice(at, data.size() - at);
    strings_ = ByteReader(*strings, false);
  }

  MaybeName string_at(std::uint64_t offset) const {
    if (offset < 4) return std::nullopt;  // the size field, not a string
    return valid_utf8(strings_.c_string(offset));
  }

  MaybeName section_name(Bytes raw) const {
    Bytes short_name = up_to_zero(raw);
    // The name is cut at its first NUL. A "/nnn" or "//xxx" form is looked up in the string table,
    // and anything else must itself be valid UTF-8.
    if (auto off = long_name_offset(as_chars(short_name))) return string_at(*off);
    return valid_utf8(short_name);
  }

  // The symbol table in order, without file symbols and section
  // definitions.
  void walk_coff_symbols(Visitor<Symbol> visit) const {
    if (l_.symbol_table == 0 || !symbols_fit()) return;
    const bool image = image_.has_value();
    const bool big = l_.symbol_size == 20;
    // Auxiliary records follow their symbol and are skipped by index, so a symbol with 2 aux
    // records advances i by 3.
    for (std::uint64_t i = 0; i < l_.symbol_count;) {
      std::uint64_t at = l_.symbol_table + i * l_.symbol_size;
      Bytes name_raw = *r_.slice(at, 8);
      std::uint32_t value = *r_.u32(at + 8);
      // Big-object section numbers are 32-bit. Regular ones are read as signed 16-bit so that -1
      // and -2 keep their sign.
      std::int32_t secnum = big ? static_cast<std::int32_t>(*r_.u32(at + 12)) : static_cast<std::int16_t>(*r_.u16(at + 12));
      std::uint64_t rest = at + (big ? 16 : 14);
      std::uint16_t type = *r_.u16(rest);
      std::uint8_t storage = *r_.u8(rest + 2);
      std::uint8_t aux = *r_.u8(rest + 3);
      i += 1 + std::uint64_t{aux};

      Symbol s;
      // When the first four name bytes are zero, bytes 4..7 hold a string-table offset in place of
      // an inline name.
      if (*r_.u32(at) == 0) {
        s.name = string_at(*r_.u32(at + 4));
      } else {
        s.name = valid_utf8(up_to_zero(name_raw));
      }

      std::optional<RawSection> section;
      if (secnum > 0 && static_cast<std::uint32_t>(secnum) <= l_.section_count)
        section = raw_section(static_cast<std::uint32_t>(secnum) - 1);
      if (secnum == 0) {
        // Section 0 means common when the value is nonzero and the class is external, and
        // undefined otherwise.
        s.section = (value != 0 && storage == SYM_CLASS_EXTERNAL) ? SymbolSectionKind::common : SymbolSectionKind::undefined;
      } else if (secnum == -1) {
        s.section = SymbolSectionKind::absolute;
        s.address = value;
      } else if (secnum == -2) {
        s.section = SymbolSectionKind::none;
      } else {
        s.section = SymbolSectionKind::section;
        // Objects get the section's virtual address (often 0) plus value, and images add the image
        // base as well. A section number beyond the count has no section, so only the value is
        // used.
        s.address = (image ? image_base_ : 0) + (section ? section->virtual_address : 0) + value;
      }

      bool code_section = section && coff_section_kind(section->characteristics) == SectionKind::text;
      // Bits 4-5 of the type hold the derived type, where 2 means function. A symbol in a code
      // section also counts as text.
      SymbolKind derived = (((type >> 4) & 0x3) == SYM_DTYPE_FUNCTION || code_section) ? SymbolKind::text : SymbolKind::data;
      switch (storage) {
        case SYM_CLASS_STATIC:
          // A section definition: not a function, with an auxiliary section
          // record. Its value is 0 in objects, an offset in linked images.
          s.kind = (aux > 0 && secnum > 0 && ((type >> 4) & 0x3) != SYM_DTYPE_FUNCTION) ? SymbolKind::section : derived;
          break;
        case SYM_CLASS_EXTERNAL:
        case SYM_CLASS_WEAK_EXTERNAL: s.kind = derived; break;
        case SYM_CLASS_SECTION: s.kind = SymbolKind::section; break;
        case SYM_CLASS_FILE: s.kind = SymbolKind::file; break;
        case SYM_CLASS_LABEL: s.kind = SymbolKind::label; break;
        default: s.kind = SymbolKind::unknown;
      }
      // Aux records were already skipped when i advanced, so continue moves straight to the next
      // real symbol.
      if (s.kind == SymbolKind::section || s.kind == SymbolKind::file) continue;
      if (!visit(s)) return;
    }
  }

  ByteReader r_;
  ByteReader strings_{Bytes{}, false};
  Layout l_;
  std::uint64_t image_base_ = 0;
  DataDirectory export_dir_;
  ImportDirectories import_dirs_;
  // Whether this holds a value is what every walk checks to decide image or object behaviour.
  std::optional<PeImage> image_;  // images only
};

}  // namespace

// The error from open() is passed back unchanged, and no object is returned on failure.
std::expected<std::unique_ptr<ObjectFile>, std::string> read_coff(Bytes data, FileKind kind) {
  auto file = std::make_unique<CoffObject>(data, kind);
  if (auto opened = file->open(); !opened) return std::unexpected(opened.error());
  return file;
}

}  // namespace brindle::exe
