// ELF fixtures from gcc and clang/lld for eight architectures, checked
// against readelf's view of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "dispatch/object_reader.h"
#include "elf/elf_file.h"
#include "main/labels.h"
#include "main/report.h"
#include "testing/object_lists.h"
#include "testing/tool_output.h"

namespace brindle::exe {
namespace {

using test::lines_of;
using test::parse_number;
using test::read_fixture;
using test::run_tool;
using test::words_of;

// One fixture file under its name, with the label architecture_label must give for it.
struct ElfFixture {
  const char* name;
  const char* arch;
};

// MatchReadelf runs over every entry here. The same file can be checked again by the other tests,
// which patch copies of its bytes.
const ElfFixture ELF_FIXTURES[] = {
    {"elf-x86_64-gcc-cxx", "x86-64"},
    {"elf-x86_64-gcc.so", "x86-64"},
    {"elf-x86_64-gcc.o", "x86-64"},
    {"elf-x86_64-stripped.so", "x86-64"},
    {"elf-x86_64-ifunc.so", "x86-64"},
    {"elf-x86_64-static", "x86-64"},
    {"elf-x86_64-clang.so", "x86-64"},
    // Section headers stripped: the dependencies come from the dynamic segment.
    {"elf-x86_64-no-sections", "x86-64"},
    {"elf-powerpc-no-sections.so", "PowerPC"},
    {"elf-i386-linux-gnu.so", "x86 (32-bit)"},
    {"elf-aarch64-linux-gnu.so", "AArch64 (ARM64)"},
    {"elf-armv7-linux-gnueabihf.so", "ARM (32-bit)"},
    {"elf-riscv64-linux-gnu.so", "RISC-V"},
    {"elf-powerpc64le-linux-gnu.so", "PowerPC"},
    {"elf-powerpc-linux-gnu.so", "PowerPC"},
    {"elf-s390x-linux-gnu.o", "s390x"},
    {"elf-mips-linux-gnu.so", "MIPS"},
    {"elf-mips64el-linux-gnuabi64.so", "MIPS"},
};

// -W keeps readelf from truncating long rows, so the column positions the parsers below rely on
// hold. The result is readelf's raw text.
std::string readelf(const std::string& options, const char* fixture) {
  return run_tool("readelf -W " + options + " " + test::fixture_path(fixture));
}

// One row as readelf prints it. Only value is parsed; the other columns stay as text so they can
// be compared with readelf's own words, such as "UND", "COM" or "ABS".
struct ToolSymbol {
  std::uint64_t value;
  std::string type, bind, ndx, name;
};

// The rows of one table of `readelf -s`, from index 1, names without their
// version suffix.
std::vector<ToolSymbol> readelf_symbols(const std::string& out, const std::string& table) {
  std::vector<ToolSymbol> rows;
  // The flag changes at every "Symbol table" heading, so only rows under the heading that quotes
  // `table` are collected.
  bool inside = false;
  for (const auto& line : lines_of(out)) {
    if (line.starts_with("Symbol table ")) {
      inside = line.find("'" + table + "'") != std::string::npos;
      continue;
    }
    // Expected columns: Num Value Size Type Bind Vis Ndx Name. In "12: 0000000000001139 11 FUNC
    // GLOBAL DEFAULT 14 main", w[1] is the value, w[3] the type, w[4] the binding and w[6] the
    // section index.
    auto w = words_of(line);
    // ppc64 inserts "[<localentry>: 8]" after the visibility.
    if (auto at = std::find(w.begin(), w.end(), "[<localentry>:"); at != w.end() && at + 1 != w.end())
      w.erase(at, at + 2);
    // Rows need an index word ending in ':'. The column heading "Num:" and the null symbol "0:"
    // are skipped, which is why the rows start at index 1.
    if (!inside || w.size() < 7 || !w[0].ends_with(":") || w[0] == "Num:" || w[0] == "0:") continue;
    // An unnamed symbol has only seven words; its name is then compared as empty.
    std::string name = w.size() > 7 ? w[7] : "";
    // Dynamic symbols get their version appended by readelf; .symtab names
    // are shown as stored.
    if (table == ".dynsym") name = name.substr(0, name.find('@'));
    rows.push_back({std::stoull(w[1], nullptr, 16), w[3], w[4], w[6], name});
  }
  return rows;
}

// The order of the checks decides the letter. An undefined function gives 'U' because UND is
// tested first. A COMMON-typed symbol gives 'D' before the COM index can give 'C'. A NOTYPE symbol
// with a numbered section index falls through to '?'.
char expected_letter(const ToolSymbol& s) {
  if (s.ndx == "UND") return 'U';
  if (s.type == "FUNC" || s.type == "IFUNC") return 'T';
  if (s.type == "OBJECT" || s.type == "COMMON") return 'D';
  if (s.type == "TLS") return 'T';
  if (s.ndx == "COM") return 'C';
  if (s.ndx == "ABS") return 'A';
  return '?';
}

// TLS, IFUNC and ABS exports are formatted here from the raw value. For example, an IFUNC at
// 0x1139 gives "resolver 0x1139". All other exports go through export_address_text, so the test
// accepts whatever format the report itself uses.
std::string expected_export_text(const ToolSymbol& s) {
  std::ostringstream hex;
  hex << "0x" << std::hex << s.value;
  if (s.type == "TLS") return "tls+" + hex.str();
  if (s.type == "IFUNC") return "resolver " + hex.str();
  if (s.ndx == "ABS") return "abs " + hex.str();
  return export_address_text(target::Address{s.value});
}

TEST(ElfFixtures, MatchReadelf) {
  for (const auto& fx : ELF_FIXTURES) {
    SCOPED_TRACE(fx.name);
    auto bytes = read_fixture(fx.name);
    auto file = read_object(Bytes(bytes));
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(architecture_label(**file), fx.arch);

    // Header.
    std::string header = readelf("-h", fx.name);
    // The spacing must match readelf -h exactly, or the find fails and the file is expected to be
    // 32-bit.
    EXPECT_EQ((*file)->is_64, header.find("Class:                             ELF64") != std::string::npos);
    EXPECT_EQ((*file)->big_endian, header.find("big endian") != std::string::npos);
    for (const auto& line : lines_of(header)) {
      if (line.find("Entry point address:") != std::string::npos) {
        // The entry address is the last word of its row, parsed by parse_number.
        EXPECT_EQ((*file)->entry, parse_number(words_of(line).back()));
      }
    }

    // Sections, from index 1, in header order.
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> sections;
    for (const auto& line : lines_of(readelf("-S", fx.name))) {
      auto close = line.find(']');
      // Only numbered section rows pass. This drops the "[Nr]" heading and any text without a
      // closing bracket.
      if (!line.starts_with("  [") || close == std::string::npos || line.find("[Nr]") != std::string::npos) continue;
      // The index may be padded, as in "[ 0]", so its words are compared rather than its raw text.
      if (words_of(line.substr(3, close - 3)) == std::vector<std::string>{"0"}) continue;  // the null section
      // After the bracket come Name, Type, Address, Off and Size. "  [ 1] .interp PROGBITS
      // 0000000000000318 000318 00001c" gives .interp, address 0x318 and size 0x1c.
      auto w = words_of(line.substr(close + 1));
      if (w.size() < 5) continue;
      sections.emplace_back(w[0], std::stoull(w[2], nullptr, 16), std::stoull(w[4], nullptr, 16));
    }
    auto listed = test::sections_of(**file);
    ASSERT_EQ(listed.size(), sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
      // A section whose name the reader could not give is compared as "<?>".
      EXPECT_EQ(listed[i].name.value_or("<?>"), std::get<0>(sections[i]));
      EXPECT_EQ(listed[i].address, std::get<1>(sections[i]));
      EXPECT_EQ(listed[i].size, std::get<2>(sections[i]));
    }

    // Dependencies: the NEEDED entries in order.
    std::vector<std::string> needed;
    // The trailing "; true" makes the shell command end in success whatever readelf returns, so
    // files without a dynamic section still yield output to scan.
    std::string dynamic = run_tool("readelf -W -d " + test::fixture_path(fx.name) + "; true");
    for (const auto& line : lines_of(dynamic))
      if (line.find("(NEEDED)") != std::string::npos)
        needed.push_back(line.substr(line.find('[') + 1, line.rfind(']') - line.find('[') - 1));
    EXPECT_EQ((*file)->dependencies(), needed);

    std::string syms = readelf("-s", fx.name);
    // Symbols: .symtab without section and file symbols.
    std::vector<ToolSymbol> symtab;
    // The reader's symbol list is expected to leave out SECTION and FILE symbols, so readelf's
    // rows are filtered the same way before the two lists are compared by index.
    for (auto& s : readelf_symbols(syms, ".symtab"))
      if (s.type != "SECTION" && s.type != "FILE") symtab.push_back(s);
    auto symbols = test::symbols_of(**file);
    ASSERT_EQ(symbols.size(), symtab.size());
    for (std::size_t i = 0; i < symtab.size(); ++i) {
      EXPECT_EQ(symbols[i].name.value_or("<invalid>"), symtab[i].name);
      // For a common symbol readelf's value column holds its alignment, not an address, so the
      // reader must report 0.
      EXPECT_EQ(symbols[i].address, symtab[i].ndx == "COM" ? 0 : symtab[i].value) << symtab[i].name;
      EXPECT_EQ(symbol_type_letter(symbols[i]), expected_letter(symtab[i])) << symtab[i].name;
    }

    // Imports and exports from .dynsym.
    std::vector<std::string> imports;
    std::vector<std::pair<std::string, std::string>> exports;
    for (const auto& s : readelf_symbols(syms, ".dynsym")) {
      if (s.ndx == "UND") {
        imports.push_back(s.name);
      } else if (s.bind != "LOCAL" && s.ndx != "COM" &&
                 (s.type == "NOTYPE" || s.type == "OBJECT" || s.type == "FUNC" || s.type == "TLS" || s.type == "IFUNC")) {
        exports.emplace_back(expected_export_text(s), s.name);
      }
    }
    auto undefined = test::undefined_of(**file);
    ASSERT_EQ(undefined.size(), imports.size());
    for (std::size_t i = 0; i < imports.size(); ++i) EXPECT_EQ(undefined[i].name, imports[i]);
    EXPECT_EQ(test::exports_of(**file), exports);
  }
}

// Builds the full report text for one fixture, so the checks below can search it for exact lines.
std::string report_of(const char* fixture) {
  auto bytes = read_fixture(fixture);
  return build_report(Bytes(bytes));
}

TEST(ElfFixtures, ReportTexts) {
  std::string cxx = report_of("elf-x86_64-gcc-cxx");
  EXPECT_TRUE(cxx.starts_with("== Executable info ==\n  Format:     ELF 64-bit, little-endian\n  Arch:       x86-64\n"));
  // The size is printed with thousands separators.
  EXPECT_NE(cxx.find("  File size:  15,864 bytes\n"), std::string::npos);
  EXPECT_NE(cxx.find("== Dependencies (4) ==\n  libstdc++.so.6\n  libm.so.6\n  libgcc_s.so.1\n  libc.so.6\n\n"),
            std::string::npos);
  // Demangled second lines under symbols (25 spaces) and plain C names alone.
  EXPECT_NE(cxx.find("_ZN3foo3barEv\n                         foo::bar()\n"), std::string::npos);
  EXPECT_NE(cxx.find("== Imports (3) ==\n  printf\n  __libc_start_main\n  __gmon_start__\n\n"), std::string::npos);
  EXPECT_NE(cxx.find("  U  0x0000000000000000  printf@GLIBC_2.2.5\n  T  "), std::string::npos);

  // Without section headers the same dependencies, from the dynamic segment.
  std::string no_sections = report_of("elf-x86_64-no-sections");
  EXPECT_NE(no_sections.find("== Dependencies (4) ==\n  libstdc++.so.6\n  libm.so.6\n  libgcc_s.so.1\n  libc.so.6\n\n"
                             "== Sections (0) ==\n"),
            std::string::npos)
      << no_sections;

  std::string stripped = report_of("elf-x86_64-stripped.so");
  EXPECT_TRUE(stripped.ends_with("== Symbols (0) ==\n  (none \xE2\x80\x94 binary may be stripped)\n\n"));

  std::string statik = report_of("elf-x86_64-static");
  EXPECT_NE(statik.find("== Dependencies (0) ==\n  (none)\n\n"), std::string::npos);

  std::string ifunc = report_of("elf-x86_64-ifunc.so");
  EXPECT_NE(ifunc.find("     resolver 0x"), std::string::npos);
  EXPECT_NE(ifunc.find("             tls+0x0  tls_slot\n"), std::string::npos);

  // In an object file a TLS variable is "T", initialised data "D", a
  // common symbol "D" with address 0, an undefined reference "U".
  std::string object = report_of("elf-x86_64-gcc.o");
  EXPECT_NE(object.find("  T  0x0000000000000000  per_thread\n"), std::string::npos) << object;
  EXPECT_NE(object.find("  D  0x0000000000000000  zeroed\n"), std::string::npos);
  EXPECT_NE(object.find("  U  0x0000000000000000  external_value\n"), std::string::npos);
  EXPECT_NE(object.find("  .tdata                     0x0000000000000000   4                tls\n"), std::string::npos);
}

// DT_NEEDED entries are listed as they are, duplicates included, and the
// walk stops at DT_NULL.
// A program header table at 2^64 - 56: its second header would be read at
// the sum's wrapped value, offset 0, from the ELF header itself.
TEST(ElfFile, ProgramHeadersThatWouldWrapAreNotRead) {
  auto bytes = read_fixture("elf-x86_64-no-sections");
  // Each ELF64 program header is 56 bytes, so header 1 starts at phoff + 56, which wraps to 0.
  const std::uint64_t phoff = ~std::uint64_t{0} - 55;
  // Bytes 32 to 39 of an ELF64 header hold e_phoff.
  std::memcpy(bytes.data() + 32, &phoff, 8);  // e_phoff, little-endian
  auto file = elf::ElfFile::open(Bytes(bytes), FileKind::elf64);
  ASSERT_TRUE(file.has_value()) << file.error();
  // At least two headers must exist, or the wrapped second one would never be tried.
  ASSERT_GT(file->program_header_count(), 1u);
  for (std::uint64_t i = 0; i < file->program_header_count(); ++i)
    EXPECT_FALSE(file->program_header(i).has_value()) << "program header " << i;
  std::string report = build_report(Bytes(bytes));
  // This fixture has no section headers, so its dependencies can only come from program headers.
  // None of those can be read, so none are reported.
  EXPECT_NE(report.find("== Dependencies (0) ==\n  (none)\n\n"), std::string::npos) << report;
}

TEST(ElfFixtures, DependenciesKeepDuplicatesAndStopAtNull) {
  auto bytes = read_fixture("elf-x86_64-gcc-cxx");
  // The lambda re-reads the buffer on each call, so it sees the patches made to `bytes` in
  // between.
  auto dependencies = [&] { return (*read_object(Bytes(bytes)))->dependencies(); };
  auto original = dependencies();
  ASSERT_EQ(original.size(), 4u);
  auto elf = elf::ElfFile::open(Bytes(bytes), FileKind::elf64);
  ASSERT_TRUE(elf.has_value());
  std::uint64_t dynamic = 0;
  // The offset of the SHT_DYNAMIC section is taken from the section headers. If several exist, the
  // last one wins.
  for (std::uint64_t i = 1; i < elf->section_count(); ++i)
    if (elf->section(i).type == elf::SHT_DYNAMIC) dynamic = elf->section(i).offset;
  ASSERT_NE(dynamic, 0u);
  std::uint8_t* entries = bytes.data() + dynamic;
  // Point the second DT_NEEDED at the first one's name.
  std::memcpy(entries + 16 + 8, entries + 8, 8);
  EXPECT_EQ(dependencies(), (std::vector<std::string>{original[0], original[0], original[2], original[3]}));
  // A DT_NULL in second place ends the list after the first entry.
  std::memset(entries + 16, 0, 16);
  EXPECT_EQ(dependencies(), std::vector<std::string>{original[0]});
}

}  // namespace
}  // namespace brindle::exe
