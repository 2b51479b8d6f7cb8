/*
 * Presents an ELF file through the ObjectFile interface. `read_elf` opens the raw ElfFile, wraps
 * it in ElfObject, whose constructor copies header facts into the base fields, then calls `open`
 * to keep the first SHT_SYMTAB and first SHT_DYNSYM table; a damaged one fails the whole read.
 * Later walks and counts iterate these kept tables from index 1: the static table supplies listed
 * symbols, the dynamic table undefined symbols and exports. Sections are mapped from type and
 * flags, and dependencies come from `elf_dependencies`. Because ElfFile borrows its bytes, the
 * span given to `read_elf` must outlive the returned object.
 */
#include "elf/elf_reader.h"

#include "elf/elf_dependencies.h"
#include "elf/elf_file.h"
#include "object/text.h"

namespace brindle::exe {

namespace {

SectionKind elf_section_kind(std::uint32_t type, std::uint64_t flags) {
  using namespace elf;
  // Flag tests run in a fixed order, so the first match wins: flags ALLOC|WRITE|EXECINSTR (0x7)
  // give text, not data.
  switch (type) {
    case SHT_PROGBITS:
      if (flags & SHF_ALLOC) {
        if (flags & SHF_EXECINSTR) return SectionKind::text;
        if (flags & SHF_TLS) return SectionKind::tls;
        if (flags & SHF_WRITE) return SectionKind::data;
        if (flags & SHF_STRINGS) return SectionKind::read_only_string;
        return SectionKind::read_only_data;
      }
      // Sections that are not allocated are split only by whether they hold strings.
      return (flags & SHF_STRINGS) ? SectionKind::other_string : SectionKind::other;
    case SHT_NOBITS:
      // SHT_NOBITS sections take no file bytes, so they are uninitialized data, split by the TLS
      // flag.
      return (flags & SHF_TLS) ? SectionKind::uninitialized_tls : SectionKind::uninitialized_data;
    case SHT_NOTE:
      return SectionKind::note;
    case SHT_NULL:
    case SHT_SYMTAB:
    case SHT_STRTAB:
    case SHT_RELA:
    case SHT_HASH:
    case SHT_DYNAMIC:
    case SHT_REL:
    case SHT_DYNSYM:
    case SHT_GROUP:
    case SHT_SYMTAB_SHNDX:
    case SHT_RELR:
    case SHT_CREL:
      // Table, relocation and grouping types describe the file's structure rather than program
      // contents.
      return SectionKind::metadata;
    default:
      // Every type not listed above, including processor- and system-specific ones, lands here.
      return SectionKind::unlisted_elf_type;
  }
}

SymbolKind elf_symbol_kind(std::uint8_t type) {
  using namespace elf;
  // GNU indirect functions count as text, and common symbols count as data alongside objects.
  switch (type) {
    case STT_FUNC:
    case STT_GNU_IFUNC:
      return SymbolKind::text;
    case STT_OBJECT:
    case STT_COMMON:
      return SymbolKind::data;
    case STT_TLS:
      return SymbolKind::tls;
    case STT_SECTION:
      return SymbolKind::section;
    case STT_FILE:
      return SymbolKind::file;
    default:
      return SymbolKind::unknown;
  }
}

// A real section, SHN_XINDEX standing for one beyond the 16-bit range.
bool in_section(std::uint16_t shndx) {
  // Index 3 is a section and 0xFFF1 (SHN_ABS) is not; 0xFFFF is kept because the real index then
  // lies in an extended table.
  return shndx != elf::SHN_UNDEF && (shndx < elf::SHN_LORESERVE || shndx == elf::SHN_XINDEX);
}

SymbolSectionKind elf_symbol_section(std::uint16_t shndx) {
  if (shndx == elf::SHN_UNDEF) return SymbolSectionKind::undefined;
  if (shndx == elf::SHN_ABS) return SymbolSectionKind::absolute;
  if (shndx == elf::SHN_COMMON) return SymbolSectionKind::common;
  if (in_section(shndx)) return SymbolSectionKind::section;
  // Reserved values other than SHN_ABS and SHN_COMMON, such as 0xFF00, give unknown.
  return SymbolSectionKind::unknown;
}

MaybeName utf8_name(std::optional<std::string_view> name) {
  // An unreadable offset or text that is not valid UTF-8 becomes no name instead of failing the
  // walk.
  if (!name || !is_valid_utf8(*name)) return std::nullopt;
  return name;
}

class ElfObject final : public ObjectFile {
 public:
  // `file_` is moved in, but the bytes it borrows are not copied, so `data` refers to the caller's
  // span.
  ElfObject(elf::ElfFile file, FileKind kind) : file_(std::move(file)) {
    this->kind = kind;
    data = file_.data();
    is_64 = file_.is_64();
    big_endian = file_.big_endian();
    entry = file_.entry();
    machine = file_.machine();
    elf_flags = file_.flags();
  }

  // The first symbol table of each type; a damaged one fails the file.
  std::expected<void, std::string> open() {
    // Index 0 is skipped because it is the reserved null section, which may hold extended counts.
    for (std::uint64_t i = 1; i < file_.section_count(); ++i) {
      elf::SectionHeader s = file_.section(i);
      std::optional<elf::SymbolTable>* table = s.type == elf::SHT_SYMTAB   ? &symtab_
                                               : s.type == elf::SHT_DYNSYM ? &dynsym_
                                                                           : nullptr;
      // A second table of the same type is skipped, so only the first one is checked and kept.
      if (!table || table->has_value()) continue;
      auto read = file_.symbol_table(s);
      if (!read) return std::unexpected(read.error());
      *table = *read;
    }
    return {};
  }

  std::vector<std::string> dependencies() const override { return elf_dependencies(file_); }

  void walk_sections(Visitor<Section> visit) const override {
    auto names = file_.section_names();
    // Starting at 1 skips the null section; `visit` returning false stops the walk.
    for (std::uint64_t i = 1; i < file_.section_count(); ++i) {
      elf::SectionHeader s = file_.section(i);
      Section sec;
      // Without a section name table, every section is listed without a name.
      if (names) sec.name = utf8_name(elf::ElfFile::string_at(*names, s.name));
      sec.address = s.addr;
      sec.size = s.size;
      sec.kind = elf_section_kind(s.type, s.flags);
      if (!visit(sec)) return;
    }
  }

  // The static table feeds listed symbols and the dynamic table undefined ones, each filtered by
  // its own predicate.
  void walk_symbols(Visitor<Symbol> visit) const override { walk_kept(symtab_, listed, visit); }

  std::optional<std::size_t> count_symbols() const override { return count(symtab_, listed); }

  void walk_undefined_symbols(Visitor<Symbol> visit) const override { walk_kept(dynsym_, undefined, visit); }

  std::optional<std::size_t> count_undefined_symbols() const override { return count(dynsym_, undefined); }

  std::expected<void, std::string> walk_exports(Visitor<Export> visit) const override {
    if (!dynsym_) return {};
    // Index 0 is the reserved null symbol, so each walk and count starts at 1.
    for (std::uint64_t i = 1; i < file_.symbol_count(*dynsym_); ++i) {
      elf::Symbol sym = file_.symbol(*dynsym_, i);
      auto target = export_target(sym);
      if (!target) continue;
      auto name = elf::ElfFile::string_at(dynsym_->strings, sym.name);
      // A name offset past the string table fails the walk, while exports already visited remain
      // visited.
      if (!name)
        return std::unexpected("ELF dynamic symbol " + std::to_string(i) + " names offset " + hex(sym.name) +
                               ", past the end of its string table of " + std::to_string(dynsym_->strings.size()) +
                               " bytes");
      // Stopping at the visitor's request is a success, not an error.
      if (!visit(Export{*name, *target})) return {};
    }
    return {};
  }

  std::optional<std::size_t> count_exports() const override {
    // Uses the same filter as `walk_exports` but never reads names.
    return count(dynsym_, [](const elf::Symbol& sym) { return export_target(sym).has_value(); });
  }

 private:
  // The static table lists every symbol but those of sections and files.
  static bool listed(const elf::Symbol& sym) {
    SymbolKind k = elf_symbol_kind(sym.type());
    return k != SymbolKind::section && k != SymbolKind::file;
  }

  static bool undefined(const elf::Symbol& sym) { return sym.shndx == elf::SHN_UNDEF; }

  // Dynamic symbols of any binding but local that are defined in a section
  // or absolute, of the types that name code or data, are exports.
  static std::optional<ExportTarget> export_target(const elf::Symbol& sym) {
    // A global STT_FUNC in section 12 gives Address{value}; an absolute STT_OBJECT gives
    // Absolute{value}.
    if (sym.binding() == elf::STB_LOCAL) return std::nullopt;
    bool absolute = sym.shndx == elf::SHN_ABS;
    if (!absolute && !in_section(sym.shndx)) return std::nullopt;
    switch (sym.type()) {
      case elf::STT_NOTYPE:
      case elf::STT_OBJECT:
      case elf::STT_FUNC:
        return absolute ? ExportTarget{target::Absolute{sym.value}} : ExportTarget{target::Address{sym.value}};
      case elf::STT_TLS:
        return target::ThreadLocal{sym.value};
      case elf::STT_GNU_IFUNC:
        // For an indirect function the value is the resolver's address; nothing else about the
        // target is known here.
        return target::Resolver{sym.value, std::nullopt};
      default:
        return std::nullopt;
    }
  }

  // How many symbols of `table` from index 1 on `keep` keeps: the names are
  // not looked at, so this is quick.
  template <class Keep>
  std::optional<std::size_t> count(const std::optional<elf::SymbolTable>& table, Keep&& keep) const {
    // A missing table counts as zero, so this never returns nothing.
    if (!table) return 0;
    std::size_t n = 0;
    for (std::uint64_t i = 1; i < file_.symbol_count(*table); ++i) n += keep(file_.symbol(*table, i)) ? 1 : 0;
    return n;
  }

  // The symbols of `table` from index 1 on that `keep` keeps, until `visit`
  // asks to stop.
  template <class Keep>
  void walk_kept(const std::optional<elf::SymbolTable>& table, Keep&& keep, Visitor<Symbol> visit) const {
    if (!table) return;
    for (std::uint64_t i = 1; i < file_.symbol_count(*table); ++i) {
      elf::Symbol sym = file_.symbol(*table, i);
      // `keep` is tested first, so only kept symbols have their names looked up and converted.
      if (keep(sym) && !visit(to_symbol(sym, table->strings))) return;
    }
  }

  static Symbol to_symbol(const elf::Symbol& sym, Bytes strings) {
    Symbol s;
    s.name = utf8_name(elf::ElfFile::string_at(strings, sym.name));
    s.kind = elf_symbol_kind(sym.type());
    s.section = elf_symbol_section(sym.shndx);
    // For common symbols st_value holds the alignment, not an address.
    s.address = sym.shndx == elf::SHN_COMMON ? 0 : sym.value;
    return s;
  }

  elf::ElfFile file_;
  std::optional<elf::SymbolTable> symtab_;
  std::optional<elf::SymbolTable> dynsym_;
};

}  // namespace

// A failure from either the header check or the symbol tables is returned as its text, and no
// object is produced.
std::expected<std::unique_ptr<ObjectFile>, std::string> read_elf(Bytes data, FileKind kind) {
  auto file = elf::ElfFile::open(data, kind);
  if (!file) return std::unexpected(file.error());
  auto object = std::make_unique<ElfObject>(std::move(*file), kind);
  if (auto opened = object->open(); !opened) return std::unexpected(opened.error());
  return object;
}

}  // namespace brindle::exe
