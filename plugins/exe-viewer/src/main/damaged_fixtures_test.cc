// Real fixtures with one field patched (or the file cut short): each gives
// the reader's own text for what is wrong, as the one-line report or as the
// block it replaces.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "main/report.h"
#include "testing/tool_output.h"

namespace brindle::exe {
namespace {

using Patch = std::function<void(std::vector<std::uint8_t>&)>;

// Program header types and the dynamic tag of the string table's address, numbered as the ELF
// standard numbers them. The ELF helpers below read only the ELF64 little-endian layout: e_phoff
// at 32, e_shoff at 40, e_phnum at 56.
constexpr std::uint32_t PT_LOAD = 1, PT_DYNAMIC = 2;
constexpr std::int64_t DT_STRTAB = 5;

// Reads `width` bytes at `at` as an unsigned number, least significant byte first unless `big`, so
// bytes 01 02 read as 0x0201, or 0x0102 when big. b.at throws std::out_of_range past the end, so
// an offset beyond a cut-short fixture throws rather than reading outside the vector.
std::uint64_t get(const std::vector<std::uint8_t>& b, std::size_t at, unsigned width, bool big = false) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{b.at(at + i)} << (8 * (big ? width - 1 - i : i));
  return v;
}

// Writes the low `width` bytes of `v` in the same two byte orders, dropping higher bits: writing
// 0x1234 with width 1 stores 0x34. Like get, it throws when the range runs past the end.
void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, unsigned width, bool big = false) {
  for (unsigned i = 0; i < width; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * (big ? width - 1 - i : i)));
}

// ELF64 little-endian: where section header `i` starts.
std::size_t elf_section(const std::vector<std::uint8_t>& b, std::size_t i) { return get(b, 40, 8) + i * 64; }

// ELF64 little-endian: where program header `i` starts, the value of the
// first dynamic entry with `tag`, and the loadable segment that maps
// `address`.
std::size_t elf_segment(const std::vector<std::uint8_t>& b, std::size_t i) { return get(b, 32, 8) + i * 56; }
// For each PT_DYNAMIC segment, walks its entries from p_offset (program header byte 8) as 16-byte
// tag and value pairs until the zero DT_NULL tag. It returns the value of the first entry whose
// tag matches.
std::uint64_t elf_dynamic(const std::vector<std::uint8_t>& b, std::int64_t tag) {
  for (std::size_t i = 0; i < get(b, 56, 2); ++i) {
    if (get(b, elf_segment(b, i), 4) != PT_DYNAMIC) continue;
    for (std::size_t at = get(b, elf_segment(b, i) + 8, 8); get(b, at, 8) != 0; at += 16)
      if (get(b, at, 8) == static_cast<std::uint64_t>(tag)) return get(b, at + 8, 8);
  }
  // A non-fatal failure, so the case still runs, patching with 0 in place of the missing value.
  ADD_FAILURE() << "no dynamic entry " << tag;
  return 0;
}
// Program header bytes 16 and 32 are p_vaddr and p_filesz. A segment matches when the address lies
// among its file-backed bytes, and the first such PT_LOAD header's offset is returned.
std::size_t elf_load_segment(const std::vector<std::uint8_t>& b, std::uint64_t address) {
  for (std::size_t i = 0; i < get(b, 56, 2); ++i) {
    std::size_t p = elf_segment(b, i);
    std::uint64_t vaddr = get(b, p + 16, 8);
    // Addresses below vaddr are ruled out first, so address - vaddr cannot wrap. Comparing that
    // difference, rather than vaddr + filesz, keeps a huge file size from wrapping the sum.
    if (get(b, p, 4) == PT_LOAD && address >= vaddr && address - vaddr < get(b, p + 32, 8)) return p;
  }
  ADD_FAILURE() << "no loadable segment maps " << address;
  return 0;
}

// PE32+: the file offset of the data directory `i` entry, and of an RVA.
std::size_t pe_directory(const std::vector<std::uint8_t>& b, unsigned i) { return get(b, 0x3C, 4) + 24 + 112 + i * 8; }
// Turns an RVA into a file offset. The COFF header follows the four-byte signature at e_lfanew
// (read from 0x3C), and the section table follows that 20-byte header and the optional header
// whose size is at its byte 16. For a section with VirtualAddress 0x2000 and PointerToRawData
// 0x600, RVA 0x2010 maps to 0x610.
std::size_t pe_offset(const std::vector<std::uint8_t>& b, std::uint64_t rva) {
  std::size_t header = get(b, 0x3C, 4) + 4;
  std::size_t table = header + 20 + get(b, header + 16, 2);
  // The section count is at COFF header byte 2. Each 40-byte section header gives VirtualAddress
  // at 12, SizeOfRawData at 16 and PointerToRawData at 20, and only the raw size bounds the match.
  for (std::size_t i = 0; i < get(b, header + 2, 2); ++i) {
    std::size_t s = table + i * 40;
    std::uint64_t va = get(b, s + 12, 4), raw = get(b, s + 16, 4);
    if (rva >= va && rva < va + raw) return get(b, s + 20, 4) + (rva - va);
  }
  ADD_FAILURE() << "RVA " << rva << " is in no section";
  return 0;
}

// Mach-O 64-bit little-endian: the file offset of the first load command
// of type `cmd`.
std::size_t macho_command(const std::vector<std::uint8_t>& b, std::uint32_t cmd) {
  // Load commands start right after the 32-byte mach_header_64, and byte 16 holds ncmds. Each step
  // moves on by the current command's cmdsize at its byte 4, after its type has been checked.
  std::size_t at = 32;
  for (std::uint64_t i = 0; i < get(b, 16, 4); ++i, at += get(b, at + 4, 4))
    if (get(b, at, 4) == cmd) return at;
  ADD_FAILURE() << "no load command " << cmd;
  return 0;
}

// Data directory indices and load command types as the PE and Mach-O formats number them. OUTSIDE
// fits whole in a four-byte field, and the texts the cases expect show it landing outside each
// patched file or image.
constexpr unsigned PE_EXPORTS = 0, PE_IMPORTS = 1, PE_DELAY_IMPORTS = 13;
constexpr std::uint32_t LC_SYMTAB = 0x2, LC_SEGMENT_64 = 0x19, LC_DYLD_INFO_ONLY = 0x80000022;
constexpr std::uint64_t OUTSIDE = 0x7FFF0000;

// One damaged fixture: a label for failure messages, the fixture to read, the edit made to its
// bytes in place, and the text the report must show.
struct Case {
  const char* what;
  const char* fixture;
  Patch patch;
  std::string expected;  // the whole report if it begins "Failed", else a block it holds
};

// A file the reader refuses outright yields only this one line, so such cases compare the whole
// report.
std::string failed(const std::string& text) { return "Failed to parse executable: " + text + "\n"; }

// The Mach-O patches write ncmds at 16, sizeofcmds at 20, the first command's cmdsize at 36,
// nsects at byte 64 of a segment command, symoff (+8) and strsize (+20) of the symtab command, and
// export_off (+40) of the dyld info command. The export-name case writes st_name of dynamic symbol
// 7, at 7 * 24 bytes into .dynsym's data.
TEST(DamagedFixtures, ReadersSayWhatIsWrong) {
  // The ELF patches write standard header fields (e_ident[5], the data encoding; e_shentsize at
  // 58; e_shnum at 60) and section header fields (sh_offset at 24, sh_size at 32, sh_link at 40,
  // sh_entsize at 56). A size of 0x301 is 769 bytes, or 32 symbols of 24 bytes with 1 byte over.
  const Case cases[] = {
      // ELF, patched in gcc's shared library (section 25 is .symtab, 26
      // .strtab, 3 .dynsym).
      {"header cut short", "elf-x86_64-gcc.so", [](auto& b) { b.resize(40); },
       failed("ELF header is truncated: the file has 40 bytes, the header needs 64")},
      {"byte order neither", "elf-x86_64-gcc.so", [](auto& b) { b[5] = 3; }, failed("invalid ELF data encoding")},
      {"no section table, yet sections", "elf-x86_64-gcc.so", [](auto& b) { put(b, 40, 0, 8); },
       failed("ELF section header table offset is 0 but the header declares 28 sections")},
      {"section header size", "elf-x86_64-gcc.so", [](auto& b) { put(b, 58, 40, 2); },
       failed("ELF section header size is 40, expected 64")},
      {"section table past the end", "elf-x86_64-gcc.so", [](auto& b) { put(b, 60, 0xFF00, 2); },
       failed("ELF section header table lies outside the file")},
      {"symbol size", "elf-x86_64-gcc.so", [](auto& b) { put(b, elf_section(b, 25) + 56, 16, 8); },
       failed("ELF section [25] has symbols of 16 bytes, expected 24")},
      {"symbol table size", "elf-x86_64-gcc.so", [](auto& b) { put(b, elf_section(b, 25) + 32, 0x301, 8); },
       failed("ELF section [25] holds 769 bytes, not a whole number of symbols")},
      {"symbol table past the end", "elf-x86_64-gcc.so", [](auto& b) { put(b, elf_section(b, 25) + 24, OUTSIDE, 8); },
       failed("ELF section [25] lies outside the file")},
      {"string table link", "elf-x86_64-gcc.so", [](auto& b) { put(b, elf_section(b, 25) + 40, 99, 4); },
       failed("ELF string table section 99 does not exist")},
      {"string table link to symbols", "elf-x86_64-gcc.so", [](auto& b) { put(b, elf_section(b, 25) + 40, 3, 4); },
       failed("ELF section [3] is not a string table")},
      {"empty string table", "elf-x86_64-gcc.so", [](auto& b) { put(b, elf_section(b, 26) + 32, 0, 8); },
       failed("ELF section [26] is an empty string table")},
      {"string table without its last zero", "elf-x86_64-gcc.so",
       [](auto& b) { put(b, elf_section(b, 26) + 32, get(b, elf_section(b, 26) + 32, 8) - 1, 8); },
       failed("ELF section [26] is a string table without a final zero byte")},
      // gcc's executable without section headers, whose dependencies come
      // from the dynamic segment: the loadable segment that maps the string
      // table moves to address 0 with an offset that reaches the strings
      // only by wrapping past 2^64.
      {"string table segment whose offset wraps", "elf-x86_64-no-sections",
       [](auto& b) {
         // The strings' file offset is worked out from the original p_offset and p_vaddr, so these
         // reads must come before the puts that overwrite those fields.
         std::uint64_t strtab = elf_dynamic(b, DT_STRTAB);
         std::size_t load = elf_load_segment(b, strtab);
         // With p_offset 0, p_vaddr 0x400000 and DT_STRTAB 0x400480, strings is 0 + 0x480 = 0x480.
         std::uint64_t strings = get(b, load + 8, 8) + (strtab - get(b, load + 16, 8));
         put(b, load + 16, 0, 8);                // p_vaddr
         // Once p_vaddr is 0, the address 0x400480 lies 0x400480 bytes into the segment, and a
         // file size of 2^62 keeps it inside.
         put(b, load + 32, 1ull << 62, 8);       // p_filesz
         // In the example, 0x480 - 0x400480 wraps to 2^64 - 0x400000, and adding 0x400480 wraps
         // back to 0x480. The expected empty dependency list shows that the reader does not follow
         // that wrap.
         put(b, load + 8, strings - strtab, 8);  // p_offset, near 2^64
       },
       "== Dependencies (0) ==\n  (none)\n\n"},
      {"export name past the strings", "elf-x86_64-gcc.so",
       [](auto& b) { put(b, get(b, elf_section(b, 3) + 24, 8) + 7 * 24, 0x8000, 4); },
       "== Exports ==\n  Error reading exports: ELF dynamic symbol 7 names offset 0x8000, past the end of its string "
       "table of 201 bytes\n\n== Imports (6) ==\n"},

      // PE and COFF, patched in mingw-w64's and lld-link's images and
      // clang's object.
      {"COFF header cut short", "coff-x86_64-pc-windows-msvc.obj", [](auto& b) { b.resize(17); },
       failed("Invalid COFF file header size or alignment")},
      {"big-object header cut short", "coff-bigobj.obj", [](auto& b) { b.resize(50); },
       failed("Invalid big-object COFF header size")},
      {"optional header cut short", "pe-winapp.exe", [](auto& b) { b.resize(get(b, 0x3C, 4) + 4 + 20 + 40); },
       failed("Invalid PE optional header size")},
      {"section table past the end", "pe-winapp.exe", [](auto& b) { put(b, get(b, 0x3C, 4) + 6, 0xFFFF, 2); },
       failed("Invalid COFF/PE section headers")},
      {"object symbol table past the end", "coff-x86_64-pc-windows-msvc.obj", [](auto& b) { put(b, 8, OUTSIDE, 4); },
       failed("Invalid COFF symbol table offset or size")},
      {"import directory outside the image", "pe-winapp.exe", [](auto& b) { put(b, pe_directory(b, PE_IMPORTS), OUTSIDE, 4); },
       "== Imports ==\n  Error reading imports: Invalid PE import directory address\n\n== Symbols"},
      {"imports gone, dependencies too", "pe-winapp.exe", [](auto& b) { put(b, pe_directory(b, PE_IMPORTS), OUTSIDE, 4); },
       "== Dependencies (0) ==\n  (none)\n\n"},
      {"delay-import directory outside the image", "pe-lld-delay.exe",
       [](auto& b) { put(b, pe_directory(b, PE_DELAY_IMPORTS), OUTSIDE, 4); },
       "== Imports ==\n  Error reading imports: Invalid PE delay-load import directory address\n\n"},
      {"export directory outside the image", "pe-winlib.dll",
       [](auto& b) { put(b, pe_directory(b, PE_EXPORTS), OUTSIDE, 4); },
       "== Exports ==\n  Error reading exports: Invalid PE export directory address\n\n== Imports ("},
      {"export address table outside the image", "pe-winlib.dll",
       [](auto& b) { put(b, pe_offset(b, get(b, pe_directory(b, PE_EXPORTS), 4)) + 28, OUTSIDE, 4); },
       "== Exports ==\n  Error reading exports: Invalid PE export address table\n\n"},
      {"export name table outside the image", "pe-winlib.dll",
       [](auto& b) { put(b, pe_offset(b, get(b, pe_directory(b, PE_EXPORTS), 4)) + 32, OUTSIDE, 4); },
       "== Exports ==\n  Error reading exports: Invalid PE export name table\n\n"},

      // XCOFF, patched in clang's 64-bit object (big-endian).
      {"XCOFF header cut short", "xcoff64.o", [](auto& b) { b.resize(20); }, failed("XCOFF file header is truncated")},
      {"XCOFF section count", "xcoff64.o", [](auto& b) { put(b, 2, 0xFFFF, 2, true); },
       failed("XCOFF section headers lie outside the file")},
      {"XCOFF symbol count", "xcoff64.o", [](auto& b) { put(b, 20, 0x7FFFFFFF, 4, true); },
       failed("XCOFF symbol table lies outside the file")},

      // Mach-O, patched in clang's object and ld64.lld's dylib.
      {"Mach-O header cut short", "macho-x86_64.o", [](auto& b) { b.resize(20); }, failed("Mach-O header is truncated")},
      {"load commands past the end", "macho-x86_64.o", [](auto& b) { put(b, 20, OUTSIDE, 4); },
       failed("Mach-O load commands extend past the end of the file")},
      {"one load command more than there is room for", "macho-x86_64.o",
       [](auto& b) { put(b, 16, get(b, 16, 4) + 1, 4); }, failed("Mach-O load command 4 extends past the load commands")},
      {"load command of four bytes", "macho-x86_64.o", [](auto& b) { put(b, 36, 4, 4); },
       failed("Mach-O load command 0 is smaller than 8 bytes")},
      {"symbol table command too small", "macho-x86_64.o", [](auto& b) { put(b, macho_command(b, LC_SYMTAB) + 4, 16, 4); },
       failed("Mach-O load command 2 is too small for its type")},
      {"segment with more sections than it holds", "macho-x86_64.o",
       [](auto& b) { put(b, macho_command(b, LC_SEGMENT_64) + 64, 9, 4); },
       failed("Mach-O load command 0 is too small for its 9 sections")},
      {"symbols past the end", "macho-x86_64.o", [](auto& b) { put(b, macho_command(b, LC_SYMTAB) + 8, OUTSIDE, 4); },
       failed("Mach-O symbol table lies outside the file")},
      {"strings past the end", "macho-x86_64.o", [](auto& b) { put(b, macho_command(b, LC_SYMTAB) + 20, OUTSIDE, 4); },
       failed("Mach-O string table lies outside the file")},
      {"exports trie past the end", "macho-x86_64.dylib",
       [](auto& b) { put(b, macho_command(b, LC_DYLD_INFO_ONLY) + 40, OUTSIDE, 4); },
       "== Exports ==\n  Error reading exports: exports trie lies outside the file\n\n== Imports (2) ==\n"},
      {"exports trie child past its end", "macho-x86_64.dylib",
       [](auto& b) {
         // The root: no terminal, one edge "_mach_" and its child offset.
         std::size_t root = get(b, macho_command(b, LC_DYLD_INFO_ONLY) + 40, 4);
         // The root's terminal size (0) and child count (1) take one byte each, then come the
         // edge's six characters and their zero byte, so root + 2 + 7 is the first byte of the
         // child offset. 0x7F has its top bit clear, which makes it a one-byte ULEB128 of 127, and
         // the expected text calls that past the end.
         put(b, root + 2 + 7, 0x7F, 1);
       },
       "== Exports ==\n  Error reading exports: malformed exports trie: child offset past the end\n\n"},
  };
  for (const auto& c : cases) {
    // Each case reads the fixture afresh, so no patch carries over into the next case.
    auto bytes = test::read_fixture(c.fixture);
    c.patch(bytes);
    std::string report = build_report(Bytes(bytes));
    // Refused files must match exactly. Otherwise only the expected block must appear, so the rest
    // of the report may differ, and on a miss the whole report is printed.
    if (c.expected.starts_with("Failed")) {
      EXPECT_EQ(report, c.expected) << c.what;
    } else {
      EXPECT_NE(report.find(c.expected), std::string::npos) << c.what << "\n" << report;
    }
  }
}

}  // namespace
}  // namespace brindle::exe
