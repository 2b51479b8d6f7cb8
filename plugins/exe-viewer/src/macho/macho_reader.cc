/*
 * Reads a Mach-O file into the ObjectFile interface. open() walks the load commands once, checks
 * that each lies inside the load-command area, and stores what the later walks need: the __TEXT
 * address, a code flag for every section, the symbol and string tables, where the exports trie
 * lies, the dylib command offsets and the entry point. The walk methods later re-read the mapped
 * bytes on demand and rely on those notes: symbol kinds come from text_sections_, export addresses
 * are offset by text_vmaddr_, and re-exports find their library through libraries_. read_macho
 * takes the byte order from the magic's first byte and returns the object only when open()
 * succeeds.
 */
#include "macho/macho_reader.h"

#include "macho/macho_exports.h"
#include "object/dependency_names.h"
#include "object/text.h"

namespace brindle::exe {

namespace {

constexpr std::uint32_t LC_SEGMENT = 0x1;
constexpr std::uint32_t LC_SYMTAB = 0x2;
constexpr std::uint32_t LC_UNIXTHREAD = 0x5;
constexpr std::uint32_t LC_LOAD_DYLIB = 0xC;
constexpr std::uint32_t LC_SEGMENT_64 = 0x19;
constexpr std::uint32_t LC_LAZY_LOAD_DYLIB = 0x20;
constexpr std::uint32_t LC_DYLD_INFO = 0x22;
constexpr std::uint32_t LC_LOAD_WEAK_DYLIB = 0x80000018;
constexpr std::uint32_t LC_REEXPORT_DYLIB = 0x8000001F;
constexpr std::uint32_t LC_DYLD_INFO_ONLY = 0x80000022;
constexpr std::uint32_t LC_LOAD_UPWARD_DYLIB = 0x80000023;
constexpr std::uint32_t LC_MAIN = 0x80000028;
constexpr std::uint32_t LC_DYLD_EXPORTS_TRIE = 0x80000033;

constexpr std::uint32_t MH_OBJECT = 1;
constexpr std::uint32_t VM_PROT_WRITE = 2;
constexpr std::uint32_t SG_READ_ONLY = 0x10;

constexpr std::uint32_t SECTION_TYPE = 0xFF;
constexpr std::uint32_t S_ZEROFILL = 0x1;
constexpr std::uint32_t S_CSTRING_LITERALS = 0x2;
constexpr std::uint32_t S_4BYTE_LITERALS = 0x3;
constexpr std::uint32_t S_8BYTE_LITERALS = 0x4;
constexpr std::uint32_t S_LITERAL_POINTERS = 0x5;
constexpr std::uint32_t S_SYMBOL_STUBS = 0x8;
constexpr std::uint32_t S_GB_ZEROFILL = 0xC;
constexpr std::uint32_t S_16BYTE_LITERALS = 0xE;
constexpr std::uint32_t S_DTRACE_DOF = 0xF;
constexpr std::uint32_t S_THREAD_LOCAL_REGULAR = 0x11;
constexpr std::uint32_t S_THREAD_LOCAL_ZEROFILL = 0x12;
constexpr std::uint32_t S_THREAD_LOCAL_VARIABLES = 0x13;
constexpr std::uint32_t MAX_KNOWN_SECTION_TYPE = 22;
constexpr std::uint32_t S_ATTR_PURE_INSTRUCTIONS = 0x80000000;
constexpr std::uint32_t S_ATTR_DEBUG = 0x02000000;
constexpr std::uint32_t S_ATTR_SOME_INSTRUCTIONS = 0x00000400;

constexpr std::uint8_t N_STAB = 0xE0;
constexpr std::uint8_t N_TYPE = 0x0E;
constexpr std::uint8_t N_EXT = 0x01;
constexpr std::uint8_t N_UNDF = 0x0;
constexpr std::uint8_t N_ABS = 0x2;
constexpr std::uint8_t N_SECT = 0xE;

constexpr std::size_t HEADER_SIZE_32 = 28;
constexpr std::size_t HEADER_SIZE_64 = 32;
constexpr std::size_t LOAD_COMMAND_SIZE = 8;
constexpr std::size_t SEGMENT_SIZE_32 = 56;
constexpr std::size_t SEGMENT_SIZE_64 = 72;
constexpr std::size_t SECTION_SIZE_32 = 68;
constexpr std::size_t SECTION_SIZE_64 = 80;
constexpr std::size_t NAME_SIZE = 16;
constexpr std::size_t SYMTAB_COMMAND_SIZE = 24;
constexpr std::size_t DYLIB_COMMAND_SIZE = 24;
constexpr std::size_t DYLD_INFO_COMMAND_SIZE = 48;
constexpr std::size_t LINKEDIT_DATA_COMMAND_SIZE = 16;
constexpr std::size_t ENTRY_POINT_COMMAND_SIZE = 24;
// Re-exports name their library by its place among the dylib commands;
// real files have a few hundred, and only this many are remembered.
constexpr std::size_t MAX_LIBRARIES = 1u << 16;

// Names in fixed-size fields end at the first zero byte or at the field's end when none is
// present.
std::string_view fixed_name(Bytes raw) { return as_chars(up_to_zero(raw)); }

// A section's own segment name and flags, with the protection and flags of the segment command
// that holds it.
struct RawSection {
  std::string_view segment;
  std::uint32_t flags;
  std::uint32_t segment_initprot;
  std::uint32_t segment_flags;
};

SectionKind macho_section_kind(const RawSection& s, bool object_file) {
  // Sections of the __DWARF segment are debug sections whatever their flags say. Other sections
  // with the debug attribute are unknown.
  if (s.segment == "__DWARF") return SectionKind::debug;
  if (s.flags & S_ATTR_DEBUG) return SectionKind::unknown;
  std::uint32_t type = s.flags & SECTION_TYPE;
  switch (type) {
    case S_ZEROFILL:
    case S_GB_ZEROFILL: return SectionKind::uninitialized_data;
    case S_CSTRING_LITERALS: return SectionKind::read_only_string;
    case S_4BYTE_LITERALS:
    case S_8BYTE_LITERALS:
    case S_16BYTE_LITERALS:
    case S_LITERAL_POINTERS: return SectionKind::read_only_data;
    case S_SYMBOL_STUBS: return SectionKind::text;
    case S_DTRACE_DOF: return SectionKind::unknown;
    case S_THREAD_LOCAL_REGULAR: return SectionKind::tls;
    case S_THREAD_LOCAL_ZEROFILL: return SectionKind::uninitialized_tls;
    case S_THREAD_LOCAL_VARIABLES: return SectionKind::tls_variables;
  }
  // Section types not in the switch but at or below this bound are treated as regular sections,
  // classed by their attributes and segment.
  if (type > MAX_KNOWN_SECTION_TYPE) return SectionKind::unknown;
  if (s.flags & (S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS)) return SectionKind::text;
  // In an object file the segment protections are not used. The section's own segment name
  // decides, so __TEXT,__const becomes read-only data and everything else data.
  if (object_file) return s.segment == "__TEXT" ? SectionKind::read_only_data : SectionKind::data;
  bool writable = s.segment_initprot & VM_PROT_WRITE;
  // A section is read-only when its segment's initial protection lacks write, or when the segment
  // is flagged read-only even though it is writable at load.
  if (!writable || (s.segment_flags & SG_READ_ONLY)) return SectionKind::read_only_data;
  return SectionKind::data;
}

constexpr std::uint32_t CPU_X86 = 7;
constexpr std::uint32_t CPU_X86_64 = 0x01000007;
constexpr std::uint32_t CPU_ARM = 12;
constexpr std::uint32_t CPU_ARM64 = 0x0100000C;
constexpr std::uint32_t CPU_POWERPC = 18;
constexpr std::uint32_t CPU_POWERPC64 = 0x01000012;

// Where the program counter lies in a thread state: its flavor, the offset
// of the counter in the state and its width.
struct ProgramCounter {
  std::uint32_t cpu;
  std::uint32_t flavor;
  std::uint64_t offset;
  bool wide;
};

// Looked up by cpu and flavor together. A flavor not listed for the file's cpu yields no counter.
constexpr ProgramCounter PROGRAM_COUNTERS[] = {
    {CPU_X86, 1, 10 * 4, false},       // x86_THREAD_STATE32: eip after ten registers
    {CPU_X86_64, 4, 16 * 8, true},     // x86_THREAD_STATE64: rip after sixteen
    {CPU_ARM, 1, 15 * 4, false},       // ARM_THREAD_STATE: pc is r15
    {CPU_ARM64, 6, 32 * 8, true},      // ARM_THREAD_STATE64: pc after x0-x28, fp, lr, sp
    {CPU_POWERPC, 1, 0, false},        // PPC_THREAD_STATE: srr0 first
    {CPU_POWERPC64, 5, 0, true},       // PPC_THREAD_STATE64: srr0 first
};
// x86_THREAD_STATE and ARM_THREAD_STATE on arm64 wrap one of the states
// above in a header of its own flavor and count.
constexpr std::uint32_t X86_THREAD_STATE = 7;
constexpr std::uint32_t ARM_UNIFIED_THREAD_STATE = 1;
constexpr std::uint64_t STATE_HEADER_SIZE = 8;

// The program counter of one thread state (`state` holds its bytes).
std::optional<std::uint64_t> program_counter(const ByteReader& r, std::uint32_t cpu, std::uint32_t flavor,
                                             std::uint64_t state, std::uint64_t size) {
  // Only these combinations carry the extra header. On other cpus a flavor of 7 or 1 is read
  // directly from the table.
  bool wrapped = (cpu == CPU_X86 || cpu == CPU_X86_64) ? flavor == X86_THREAD_STATE
                                                       : cpu == CPU_ARM64 && flavor == ARM_UNIFIED_THREAD_STATE;
  if (wrapped) {
    if (size < STATE_HEADER_SIZE) return std::nullopt;
    // The header holds the inner flavor, then a count, which is skipped; the size already bounds
    // the state. For x86-64 flavor 7 wrapping flavor 4, rip is read at state + 8 + 128.
    flavor = *r.u32(state);
    state += STATE_HEADER_SIZE;
    size -= STATE_HEADER_SIZE;
  }
  for (const auto& pc : PROGRAM_COUNTERS) {
    if (pc.cpu != cpu || pc.flavor != flavor) continue;
    // The counter must lie fully inside the state. An x86-64 state of 42 words (168 bytes) has
    // room for rip at offset 128, which needs 8 bytes.
    if (pc.offset + (pc.wide ? 8 : 4) > size) return std::nullopt;
    return r.word(state + pc.offset, pc.wide);
  }
  return std::nullopt;
}

std::string command_tag(std::uint32_t index) { return "Mach-O load command " + std::to_string(index); }

// A load command: its index, type, offset in the file and size.
struct Command {
  std::uint32_t index;
  std::uint32_t type;
  std::uint64_t at;
  std::uint32_t size;
};

class MachOObject final : public ObjectFile {
 public:
  // The ObjectFile fields are filled here. open() must run before any walk, because the walks
  // depend on what it stores.
  MachOObject(Bytes data, FileKind kind, bool big) : r_(data, big) {
    this->kind = kind;
    this->data = data;
    is_64 = kind == FileKind::macho64;
    big_endian = big;
  }

  // Checks that every load command lies inside the load-command area and
  // notes what the walks need.
  std::expected<void, std::string> open() {
    const std::size_t header_size = is_64 ? HEADER_SIZE_64 : HEADER_SIZE_32;
    if (!r_.has(0, header_size)) return std::unexpected("Mach-O header is truncated");
    machine = *r_.u32(4);
    // For an object file, sections are classed by name instead of by segment protection.
    object_file_ = *r_.u32(12) == MH_OBJECT;
    command_count_ = *r_.u32(16);
    const std::uint64_t commands_size = *r_.u32(20);
    // The load-command area must fit in the file. After this check, every offset below
    // commands_end_ can be read.
    if (!r_.has(header_size, commands_size)) return std::unexpected("Mach-O load commands extend past the end of the file");
    commands_end_ = header_size + commands_size;

    std::optional<std::uint64_t> entry_offset;
    std::uint64_t at = header_size;
    for (std::uint32_t i = 0; i < command_count_; ++i) {
      // The value of `at` never passes commands_end_, because each command's size is checked to
      // fit. So this subtraction cannot wrap.
      if (commands_end_ - at < LOAD_COMMAND_SIZE) return std::unexpected(command_tag(i) + " extends past the load commands");
      Command c{i, *r_.u32(at), at, *r_.u32(at + 4)};
      if (c.size < LOAD_COMMAND_SIZE) return std::unexpected(command_tag(i) + " is smaller than 8 bytes");
      if (c.size > commands_end_ - at) return std::unexpected(command_tag(i) + " extends past the load commands");
      // Any error from note() ends the open, and the file is rejected.
      auto noted = note(c, entry_offset);
      if (!noted) return noted;
      at += c.size;
    }
    // LC_MAIN names the entry; executables without one (older ones, the
    // dynamic linker) start where their thread state's counter points.
    if (entry_offset) {
      // This is computed after the loop, because __TEXT may come after LC_MAIN. With __TEXT at
      // 0x100000000 and an entry offset of 0x3f50, the entry is 0x100003f50.
      entry = text_vmaddr_ + *entry_offset;
    } else if (thread_entry_) {
      entry = *thread_entry_;
    }
    return {};
  }

  std::vector<std::string> dependencies() const override;

  void walk_sections(Visitor<Section> visit) const override {
    walk_commands([&](const Command& c) {
      if (c.type != LC_SEGMENT && c.type != LC_SEGMENT_64) return true;
      // open() made each segment command at least a full segment header, so `seg` is empty here
      // only if the bytes changed since then.
      auto seg = segment(c);
      if (!seg) return true;
      // The section count is the one segment() capped to what fits in the command, so every header
      // read here lies inside the command.
      for (std::uint32_t i = 0; i < seg->sections; ++i) {
        std::uint64_t header = section_header(c, i);
        Section sec;
        std::string_view name = fixed_name(*r_.slice(header, NAME_SIZE));
        // A name that is not valid UTF-8 is left unset rather than shown garbled.
        if (is_valid_utf8(name)) sec.name = name;
        sec.address = *r_.word(header + 32, is_64);
        // The size comes after the address, which is 8 bytes wide in 64-bit files and 4 in 32-bit
        // ones.
        sec.size = *r_.word(header + (is_64 ? 40 : 36), is_64);
        sec.kind = section_kind(*seg, header);
        if (!visit(sec)) return false;
      }
      return true;
    });
  }

  void walk_undefined_symbols(Visitor<Symbol> visit) const override {
    // Defined symbols return true and are skipped without ending the walk. Only undefined ones
    // reach `visit`, whose answer can stop the walk.
    walk_macho_symbols([&](const Symbol& s) { return s.section != SymbolSectionKind::undefined || visit(s); });
  }

  void walk_symbols(Visitor<Symbol> visit) const override { walk_macho_symbols(visit); }

  std::expected<void, std::string> walk_exports(Visitor<Export> visit) const override {
    if (!trie_) return {};
    auto bytes = r_.slice(trie_->first, trie_->second);
    if (!bytes) return std::unexpected("exports trie lies outside the file");
    return walk_exports_trie(*bytes, [&](const TrieExport& e) {
      ExportTarget target;
      if (e.flags & EXPORT_REEXPORT) {
        // A re-export keeps its own name when the trie gives no different one in the target
        // library.
        target = target::Reexport{library(e.other), e.imported.value_or(e.name)};
      } else if (e.flags & EXPORT_STUB_AND_RESOLVER) {
        // Both the resolver and the stub address are stored relative to __TEXT, so each gets
        // text_vmaddr_ added.
        target = target::Resolver{text_vmaddr_ + e.other, text_vmaddr_ + e.address};
      } else {
        switch (e.flags & EXPORT_KIND_MASK) {
          // Thread-local and absolute values are passed on as stored, without the __TEXT base.
          case EXPORT_KIND_THREAD_LOCAL: target = target::ThreadLocal{e.address}; break;
          case EXPORT_KIND_ABSOLUTE: target = target::Absolute{e.address}; break;
          default: target = target::Address{text_vmaddr_ + e.address};
        }
      }
      return visit(Export{e.name, target});
    });
  }

 private:
  // The fields of a segment command that section classing needs, with `sections` capped to what
  // the command can hold.
  struct Segment {
    std::string_view name;
    std::uint32_t initprot;
    std::uint32_t flags;
    std::uint32_t sections;
  };

  // Calls `visit` for each load command until it returns false. open()
  // checked them all; they are checked again as they are read, since the
  // file's bytes are mapped and could change under the walk.
  template <class Visit>
  void walk_commands(Visit&& visit) const {
    std::uint64_t at = is_64 ? HEADER_SIZE_64 : HEADER_SIZE_32;
    for (std::uint32_t i = 0; i < command_count_; ++i) {
      if (commands_end_ - at < LOAD_COMMAND_SIZE) return;
      Command c{i, *r_.u32(at), at, *r_.u32(at + 4)};
      if (c.size < LOAD_COMMAND_SIZE || c.size > commands_end_ - at) return;
      if (!visit(c)) return;
      at += c.size;
    }
  }

  // A segment command with the number of sections that fit in it, or
  // nothing when the command is too small to be a segment.
  std::optional<Segment> segment(const Command& c) const {
    const std::size_t header = is_64 ? SEGMENT_SIZE_64 : SEGMENT_SIZE_32;
    if (c.size < header) return std::nullopt;
    // Field offsets in a 64-bit segment command: initprot at 60, nsects at 64 and flags at 68. In
    // a 32-bit one they are 44, 48 and 52, because the address and size fields are 4 bytes wide.
    Segment seg{fixed_name(*r_.slice(c.at + 8, NAME_SIZE)), *r_.u32(c.at + (is_64 ? 60 : 44)),
                *r_.u32(c.at + (is_64 ? 68 : 52)), *r_.u32(c.at + (is_64 ? 64 : 48))};
    // A 64-bit command of 232 bytes that declares 3 sections holds (232 - 72) / 80 = 2, so 2 are
    // read.
    seg.sections = std::min<std::uint64_t>(seg.sections, (c.size - header) / (is_64 ? SECTION_SIZE_64 : SECTION_SIZE_32));
    return seg;
  }

  std::uint64_t section_header(const Command& c, std::uint32_t i) const {
    return c.at + (is_64 ? SEGMENT_SIZE_64 : SEGMENT_SIZE_32) + std::uint64_t{i} * (is_64 ? SECTION_SIZE_64 : SECTION_SIZE_32);
  }

  SectionKind section_kind(const Segment& seg, std::uint64_t header) const {
    // The section flags are at 64 in a 64-bit header and at 56 in a 32-bit one. Its segment name
    // is the section's own copy, not the segment command's.
    RawSection raw{fixed_name(*r_.slice(header + NAME_SIZE, NAME_SIZE)), *r_.u32(header + (is_64 ? 64 : 56)),
                   seg.initprot, seg.flags};
    return macho_section_kind(raw, object_file_);
  }

  std::expected<void, std::string> note(const Command& c, std::optional<std::uint64_t>& entry_offset) {
    auto needs = [&](std::size_t size) -> std::expected<void, std::string> {
      if (c.size < size) return std::unexpected(command_tag(c.index) + " is too small for its type");
      return {};
    };
    switch (c.type) {
      case LC_SEGMENT:
      case LC_SEGMENT_64: {
        const std::size_t header = is_64 ? SEGMENT_SIZE_64 : SEGMENT_SIZE_32;
        // After this check segment() cannot be empty, so `seg` is dereferenced below without a
        // test.
        if (auto ok = needs(header); !ok) return ok;
        std::uint32_t declared = *r_.u32(c.at + (is_64 ? 64 : 48));
        auto seg = segment(c);
        // A segment whose command cannot hold all its declared sections fails the whole file.
        // Otherwise, later walks would see fewer sections than the symbol table's section numbers
        // expect.
        if (seg->sections < declared)
          return std::unexpected(command_tag(c.index) + " is too small for its " + std::to_string(declared) +
                                 " sections");
        // The vmaddr field of the __TEXT segment. Entry, stub, resolver and plain export addresses
        // are all taken relative to it.
        if (seg->name == "__TEXT") text_vmaddr_ = *r_.word(c.at + 24, is_64);
        for (std::uint32_t i = 0; i < seg->sections; ++i)
          text_sections_.push_back(section_kind(*seg, section_header(c, i)) == SectionKind::text);
        break;
      }
      case LC_SYMTAB: {
        if (auto ok = needs(SYMTAB_COMMAND_SIZE); !ok) return ok;
        // Only the first LC_SYMTAB is used; later ones are ignored.
        if (symbols_) break;
        std::uint64_t symoff = *r_.u32(c.at + 8), nsyms = *r_.u32(c.at + 12);
        std::uint64_t stroff = *r_.u32(c.at + 16), strsize = *r_.u32(c.at + 20);
        // Both factors are 32-bit values, so their product cannot overflow 64 bits.
        auto table = r_.slice(symoff, nsyms * (is_64 ? 16 : 12));
        if (!table) return std::unexpected("Mach-O symbol table lies outside the file");
        auto strings = r_.slice(stroff, strsize);
        if (!strings) return std::unexpected("Mach-O string table lies outside the file");
        symbols_ = SymbolTable{*table, *strings};
        break;
      }
      case LC_DYLD_INFO:
      case LC_DYLD_INFO_ONLY:
        if (auto ok = needs(DYLD_INFO_COMMAND_SIZE); !ok) return ok;
        // A zero size means there is no trie and leaves any earlier one in place. A non-zero size
        // replaces it, so the last such command wins.
        if (std::uint32_t size = *r_.u32(c.at + 44); size != 0) trie_ = {*r_.u32(c.at + 40), size};
        break;
      case LC_DYLD_EXPORTS_TRIE:
        if (auto ok = needs(LINKEDIT_DATA_COMMAND_SIZE); !ok) return ok;
        if (std::uint32_t size = *r_.u32(c.at + 12); size != 0) trie_ = {*r_.u32(c.at + 8), size};
        break;
      case LC_MAIN:
        if (auto ok = needs(ENTRY_POINT_COMMAND_SIZE); !ok) return ok;
        // Each LC_MAIN replaces the offset, so the last one counts.
        entry_offset = *r_.u64(c.at + 8);
        break;
      case LC_UNIXTHREAD:
        // Only the first LC_UNIXTHREAD that yields a counter is kept.
        if (!thread_entry_) thread_entry_ = thread_counter(c);
        break;
      case LC_LOAD_DYLIB:
      case LC_LOAD_WEAK_DYLIB:
      case LC_REEXPORT_DYLIB:
      case LC_LAZY_LOAD_DYLIB:
      case LC_LOAD_UPWARD_DYLIB:
        // The offsets are kept in command order across all five kinds. That is the order a
        // re-export's ordinal counts in.
        if (libraries_.size() < MAX_LIBRARIES) libraries_.push_back(c.at);
        break;
    }
    return {};
  }

  // The program counter of the first thread state that has one: the states
  // follow each other, each a flavor, a count of 32-bit words and the words.
  std::optional<std::uint64_t> thread_counter(const Command& c) const {
    const std::uint64_t end = c.at + c.size;
    // Each step moves past a state that fits before `end`, so `at` never passes `end` and this
    // subtraction cannot wrap. The loop stops when fewer than 8 bytes remain.
    for (std::uint64_t at = c.at + LOAD_COMMAND_SIZE; end - at >= STATE_HEADER_SIZE;) {
      std::uint32_t flavor = *r_.u32(at), count = *r_.u32(at + 4);
      std::uint64_t state = at + STATE_HEADER_SIZE, size = std::uint64_t{count} * 4;
      // A state whose word count reaches past the command ends the search, and no counter is
      // returned.
      if (size > end - state) return std::nullopt;
      if (auto pc = program_counter(r_, machine, flavor, state, size)) return pc;
      at = state + size;
    }
    return std::nullopt;
  }

  // The name of the dylib command that a re-export's library ordinal
  // (counted from 1) names; empty when there is none.
  std::string_view library(std::uint64_t ordinal) const {
    // Ordinal 0, or one beyond the remembered commands, names nothing. Ordinal 2 reads
    // libraries_[1].
    if (ordinal < 1 || ordinal > libraries_.size()) return {};
    std::uint64_t at = libraries_[ordinal - 1];
    std::uint32_t size = *r_.u32(at + 4);
    // The command is checked again here, because the mapped bytes are re-read.
    if (size < DYLIB_COMMAND_SIZE || size > commands_end_ - at) return {};
    std::uint32_t name = *r_.u32(at + 8);
    if (name >= size) return {};
    // The name runs from its offset to the first zero byte or to the command's end, whichever
    // comes first.
    return fixed_name(*r_.slice(at + name, size - name));
  }

  void walk_macho_symbols(Visitor<Symbol> visit) const {
    if (!symbols_) return;
    ByteReader table(symbols_->entries, big_endian);
    const std::size_t entry_size = is_64 ? 16 : 12;
    // The table was sliced as exactly nsyms whole entries, so each entry read here lies inside it.
    for (std::uint64_t at = 0; at < table.size(); at += entry_size) {
      std::uint32_t strx = *table.u32(at);
      std::uint8_t type = *table.u8(at + 4);
      std::uint8_t sect = *table.u8(at + 5);
      std::uint64_t value = *table.word(at + 8, is_64);
      Symbol s;
      // A string index outside the string table leaves the symbol without a name.
      if (strx < symbols_->strings.size()) {
        std::string_view name = fixed_name(symbols_->strings.subspan(strx));
        if (is_valid_utf8(name)) s.name = name;
      }
      if (type & N_STAB) {
        // Debug entries count as in a section when their section number is non-zero.
        s.section = sect ? SymbolSectionKind::section : SymbolSectionKind::none;
        s.kind = SymbolKind::unknown;
        s.address = value;
      } else {
        switch (type & N_TYPE) {
          case N_UNDF:
            // An undefined external symbol with a non-zero value is a common symbol. That value is
            // its size, so it is not used as an address.
            if (value != 0 && (type & N_EXT)) {
              s.section = SymbolSectionKind::common;
              s.kind = SymbolKind::data;
            } else {
              s.section = SymbolSectionKind::undefined;
            }
            break;
          case N_ABS:
            s.section = SymbolSectionKind::absolute;
            s.address = value;
            break;
          case N_SECT: {
            s.section = SymbolSectionKind::section;
            s.address = value;
            // Section numbers are 1-based. Zero, or a number past the recorded sections, counts as
            // data.
            bool code = sect >= 1 && sect <= text_sections_.size() && text_sections_[sect - 1];
            s.kind = code ? SymbolKind::text : SymbolKind::data;
            break;
          }
          // Other type values are reported with an unknown section.
          default:
            s.section = SymbolSectionKind::unknown;
        }
      }
      if (!visit(s)) return;
    }
  }

  // The symbol entries and the string table, both sliced from the file by open().
  struct SymbolTable {
    Bytes entries;
    Bytes strings;
  };

  ByteReader r_;
  bool object_file_ = false;
  std::uint32_t command_count_ = 0;
  std::uint64_t commands_end_ = 0;
  std::uint64_t text_vmaddr_ = 0;
  // Filled by open() from the section types, and used to class symbols by their section number.
  std::vector<bool> text_sections_;       // per section, in order: holds code
  std::vector<std::uint64_t> libraries_;  // file offsets of the dylib commands
  std::optional<SymbolTable> symbols_;
  std::optional<std::uint64_t> thread_entry_;
  // Set by the last LC_DYLD_INFO, LC_DYLD_INFO_ONLY or LC_DYLD_EXPORTS_TRIE command with a
  // non-zero size.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> trie_;  // file offset, size
};

// Read from the file's bytes as the loader would: only the commands that
// make a library load, each name to its terminator, and the walk ends
// quietly at the first command it cannot read.
std::vector<std::string> MachOObject::dependencies() const {
  DependencyNames out;
  const std::uint64_t header_size = is_64 ? HEADER_SIZE_64 : HEADER_SIZE_32;
  // The count is re-read from the header instead of using command_count_, so this walk follows the
  // bytes only.
  std::uint32_t count = *r_.u32(16);
  std::uint64_t off = header_size;
  // Each command advances by a non-zero size inside the file, so the walk
  // ends after at most file-size steps even when the count is hostile.
  for (std::uint32_t i = 0; i < count; ++i) {
    auto cmd = r_.u32(off);
    auto size = r_.u32(off + 4);
    if (!cmd || !size || *size == 0) break;
    // Lazy and upward dylib commands are not listed as dependencies here, though libraries_ counts
    // them for re-export ordinals.
    if (*cmd == LC_LOAD_DYLIB || *cmd == LC_LOAD_WEAK_DYLIB || *cmd == LC_REEXPORT_DYLIB) {
      if (auto name_offset = r_.u32(off + 8)) {
        // The name is read from its offset up to its terminator, without being limited to the
        // command's size.
        auto name = r_.c_string(off + *name_offset);
        // Empty or invalid names are skipped. The walk stops when out.add refuses a name.
        if (name && !name->empty() && is_valid_utf8(as_chars(*name)) && !out.add(as_chars(*name))) break;
      }
    }
    off += *size;
    // A command reaching the end of the file ends the walk before reading past it.
    if (off >= data.size()) break;
  }
  return out.take();
}

}  // namespace

std::expected<std::unique_ptr<ObjectFile>, std::string> read_macho(Bytes data, FileKind kind) {
  // The magic's byte order: FE ED FA CE/CF is big-endian, CE/CF FA ED FE little.
  bool big = data[0] == 0xFE;
  auto file = std::make_unique<MachOObject>(data, kind, big);
  // A failed open discards the object and returns only its error text.
  if (auto opened = file->open(); !opened) return std::unexpected(opened.error());
  return file;
}

}  // namespace brindle::exe
