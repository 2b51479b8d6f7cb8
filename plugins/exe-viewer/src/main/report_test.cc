// Exact texts of the report, built from hand-made parsed files so every
// block, width and fallback text is pinned down independently of a reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "main/report.h"
#include "testing/object_lists.h"
#include "testing/tool_output.h"

namespace brindle::exe {
namespace {

// Reports on the given bytes as if they were a file.
std::string report_of(std::string_view bytes) {
  return build_report(Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(BuildReport, UnparsableFilesGiveOneLine) {
  // Each case pairs the file's bytes with the reader's expected error text.
  struct Case {
    std::string bytes;
    const char* error;
  } cases[] = {
      {"", "Could not read file magic"},
      {std::string(15, '\x7f'), "Could not read file magic"},
      {"This is a plain text file, not a program.\n", "Unknown file magic"},
      // A Java class file (version 52.0) begins with the universal magic.
      {std::string("\xCA\xFE\xBA\xBE\0\0\0\x34", 8) + std::string(24, '\0'), "Unsupported file format"},
      {"!<arch>\nmember/         0           0     0     644     0         `\n", "Unsupported file format"},
      {"MZ" + std::string(80, '\0'), "Unknown MS-DOS file"},
      {std::string("\0\0\xFF\xFF\x02\0\x64\x86", 8) + std::string(60, '\0'), "Unknown anon object file"},
  };
  // The whole report must be exactly the one failure line; the error text labels a failing case.
  for (const auto& c : cases)
    EXPECT_EQ(report_of(c.bytes), std::string("Failed to parse executable: ") + c.error + "\n") << c.error;
}

class SyntheticReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // 999 keeps the size below 1,000, so the header shows "999 bytes" with no comma.
    bytes.assign(999, 0);
    file.kind = FileKind::elf64;
    file.is_64 = true;
    file.machine = 62;
    file.entry = 0x401000;
    file.data = Bytes(bytes);
    // Empty lists rather than errors, so the export and PE import walks succeed with no rows.
    file.exports = std::vector<Export>{};
    file.pe_imports = std::vector<PeImport>{};
  }
  std::vector<std::uint8_t> bytes;
  // Its data views `bytes`, so a test that reassigns `bytes` must point file.data at it again.
  test::ListedObjectFile file;
};

TEST_F(SyntheticReport, EmptyListsAndHeader) {
  // Sections show their column heading but no "(none)"; symbols get the stripped-binary line
  // instead.
  EXPECT_EQ(build_report(file),
            "== Executable info ==\n"
            "  Format:     ELF 64-bit, little-endian\n"
            "  Arch:       x86-64\n"
            "  Entry:      0x0000000000401000\n"
            "  File size:  999 bytes\n"
            "\n"
            "== Dependencies (0) ==\n"
            "  (none)\n"
            "\n"
            "== Sections (0) ==\n"
            "  Name                       Address              Size             Kind\n"
            "\n"
            "== Exports (0) ==\n"
            "  (none)\n"
            "\n"
            "== Imports (0) ==\n"
            "  (none)\n"
            "\n"
            "== Symbols (0) ==\n"
            "  (none \xE2\x80\x94 binary may be stripped)\n"
            "\n");
}

TEST_F(SyntheticReport, SizeOfAThousandBytesIsGrouped) {
  // Reassigning may move the bytes, so the view is set again.
  bytes.assign(1000, 0);
  file.data = Bytes(bytes);
  EXPECT_NE(build_report(file).find("  File size:  1,000 bytes\n"), std::string::npos);
}

TEST_F(SyntheticReport, RowsColumnsAndDemangledLines) {
  // A name over 26 columns, and a section with no name, which shows "<?>".
  file.sections = {
      {".text", 0x1000, 42, SectionKind::text},
      {".a_section_name_longer_than_26", 0x2000, 7, SectionKind::data},
      {std::nullopt, 0, 0, SectionKind::unlisted_elf_type},
  };
  // One export per target kind: a plain address, a resolver and a re-export.
  file.exports = std::vector<Export>{
      {std::string_view("_ZN3foo3barEv"), target::Address{0x1010}},
      {std::string_view("printf"), target::Resolver{0x1020, std::nullopt}},
      {std::string_view("ver"), target::Reexport{"libother.dylib", std::string_view("_ZN3foo3barEv")}},
  };
  file.undefined_imports = {{std::string_view("_ZN3foo3barEv"), 0, SymbolKind::unknown, SymbolSectionKind::undefined},
                            {std::nullopt, 0, SymbolKind::unknown, SymbolSectionKind::undefined}};
  file.symbols = {{std::string_view("_ZN3foo3barEv"), 0x1010, SymbolKind::text, SymbolSectionKind::section},
                  {std::nullopt, 0, SymbolKind::data, SymbolSectionKind::common}};
  std::string r = build_report(file);
  EXPECT_NE(r.find("== Sections (3) ==\n"
                   "  Name                       Address              Size             Kind\n"
                   "  .text                      0x0000000000001000   42               code\n"
                   "  .a_section_name_longer_than_26 0x0000000000002000   7                data\n"
                   "  <?>                        0x0000000000000000   0                other\n"
                   "\n"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("== Exports (3) ==\n"
                   "  0x0000000000001010  _ZN3foo3barEv\n"
                   "                      foo::bar()\n"
                   "     resolver 0x1020  printf\n"
                   "  reexport [libother.dylib] _ZN3foo3barEv  ver\n"
                   "\n"),
            std::string::npos)
      << r;
  // Import names demangle under themselves at indent 2; a missing name shows "<invalid>".
  EXPECT_NE(r.find("== Imports (2) ==\n"
                   "  _ZN3foo3barEv\n"
                   "  foo::bar()\n"
                   "  <invalid>\n"
                   "\n"),
            std::string::npos)
      << r;
  // The symbol with no name still takes its row, with its letter and address.
  EXPECT_NE(r.find("== Symbols (2) ==\n"
                   "  T  0x0000000000001010  _ZN3foo3barEv\n"
                   "                         foo::bar()\n"
                   "  D  0x0000000000000000  <invalid>\n"
                   "\n"),
            std::string::npos)
      << r;
  // The last block, like every other, ends with a blank line.
  EXPECT_TRUE(r.ends_with("\n\n"));
}

TEST_F(SyntheticReport, PortableExecutableImportsAndFailedDirectories) {
  // A PE kind switches the imports block to the PE import walk.
  file.kind = FileKind::pe64;
  file.pe_imports = std::vector<PeImport>{
      {"KERNEL32.dll", std::string_view("Sleep")},
      {"ADVAPI32.dll", std::uint16_t{7}},
      {"cxx.dll", std::string_view("_ZN3foo3barEv")},
      {"bad\xFF.dll", std::string_view("name\xFF")},
      {"KERNEL32.dll", std::string_view("GetTickCount")},
  };
  // An export walk that fails before listing anything.
  file.exports = std::unexpected(std::string("Invalid PE export directory address"));
  std::string r = build_report(file);
  // The failed exports leave an error block without a count, and the report goes on to the
  // imports.
  EXPECT_NE(r.find("== Exports ==\n  Error reading exports: Invalid PE export directory address\n\n== Imports (5) ==\n"),
            std::string::npos)
      << r;
  // An ordinal shows as "#7"; a library that is not UTF-8 shows "<invalid>", and a bad name byte
  // is replaced by display_entry_name's text.
  EXPECT_NE(r.find("  [KERNEL32.dll]  Sleep\n"
                   "  [ADVAPI32.dll]  #7\n"
                   "  [cxx.dll]  _ZN3foo3barEv\n"
                   "             foo::bar()\n"
                   "  [<invalid>]  name\xEF\xBF\xBD\n"),
            std::string::npos)
      << r;

  // An import walk that fails: its error block is followed directly by the symbols.
  file.pe_imports = std::unexpected(std::string("Invalid PE import directory address"));
  r = build_report(file);
  EXPECT_NE(r.find("== Imports ==\n  Error reading imports: Invalid PE import directory address\n\n== Symbols"),
            std::string::npos);
}

// A small file can name one long string from every symbol; the report
// stops growing at MAX_REPORT_BYTES, refusing the row that would cross it,
// instead of spelling out gigabytes.
TEST_F(SyntheticReport, HugeReportsAreCutShort) {
  // Three hundred rows of a 1 MiB name come to about 300 MiB, beyond the 256 MiB limit.
  std::string long_name(1 << 20, 'x');
  file.symbols.assign(300, Symbol{std::string_view(long_name), 0, SymbolKind::data, SymbolSectionKind::section});
  std::string r = build_report(file);
  // 268,435,456 is MAX_REPORT_BYTES as group_thousands writes it.
  const std::string cut = "\n  (report cut short: it would exceed 268,435,456 bytes)\n\n";
  ASSERT_TRUE(r.ends_with(cut)) << r.substr(r.size() - 200);
  EXPECT_LE(r.size() - cut.size(), MAX_REPORT_BYTES);
  // The report stops within one row of the limit, plus slack for the count line.
  EXPECT_GT(r.size() - cut.size(), MAX_REPORT_BYTES - long_name.size() - 64);
  // The count line tells how many rows the report holds, whether the
  // reader could count the symbols beforehand or not.
  std::size_t rows = (MAX_REPORT_BYTES - r.find("== Symbols")) / (long_name.size() + 26);
  EXPECT_NE(r.find("== Symbols (" + std::to_string(rows) + ") ==\n"), std::string::npos);
  // With a known count, list_block writes "(300)" first and must replace it with the rows actually
  // written.
  struct Counted : test::ListedObjectFile {
    std::optional<std::size_t> count_symbols() const override { return symbols.size(); }
  } counted;
  // Copies every list, so both reports come from the same entries.
  static_cast<test::ListedObjectFile&>(counted) = file;
  std::string c = build_report(counted);
  // Both paths must give byte-for-byte the same report.
  EXPECT_EQ(c, r);
}

// Lists are written as they are walked; an export walk that fails part way
// leaves only its error in the report, and an import walk that had to stop
// at overlapping tables says so under the entries it listed.
TEST_F(SyntheticReport, FailedAndStoppedWalks) {
  // Visits one export, then fails, so the listed row must vanish from the report.
  struct FailingExports : test::ListedObjectFile {
    std::expected<void, std::string> walk_exports(Visitor<Export> visit) const override {
      visit(Export{std::string_view("first"), target::Address{1}});
      return std::unexpected(std::string("malformed exports trie: unreadable flags"));
    }
  };
  FailingExports f;
  f.kind = FileKind::pe64;
  f.data = file.data;
  // Two imports whose walk ends at overlapping tables.
  f.pe_imports = std::vector<PeImport>{{"a.dll", std::string_view("one")}, {"a.dll", std::string_view("two")}};
  f.pe_imports_end = ImportWalkEnd::overlapping;
  std::string r = build_report(f);
  // The "first" export is gone; only the error remains, and the overlap note sits under both
  // import rows.
  EXPECT_NE(r.find("\n\n== Exports ==\n  Error reading exports: malformed exports trie: unreadable flags\n\n== Imports (2) ==\n"
                   "  [a.dll]  one\n"
                   "  [a.dll]  two\n"
                   "  (listing stopped: the import tables overlap and hold more entries than the file has room for)\n"
                   "\n== Symbols (0) ==\n"),
            std::string::npos)
      << r;
}

// Names in real files patched to hold line breaks, terminal sequences and
// DEL: each entry still takes exactly its own line, with the characters
// shown as escapes, and nothing reaches the report that a terminal would act
// on. Every occurrence of a name is patched (string tables, tries), with
// one of the same length.
TEST(ReportEscapes, NamesWithControlCharactersKeepToTheirLines) {
  // Each case replaces one name in a fixture and lists whole lines its report must contain.
  struct Case {
    const char* fixture;
    std::string from, to;
    std::vector<std::string> lines;  // whole lines the report must hold
  } cases[] = {
      {"elf-x86_64-gcc.so", "use_thread", "use\r\n\x1b[0m!",
       {"  0x000000000000111a  use\\r\\n\\x1b[0m!", "  T  0x000000000000111a  use\\r\\n\\x1b[0m!"}},
      {"elf-x86_64-gcc.so", ".comment", ".co\tm\x7fnt",
       {"  .co\\tm\\x7fnt               0x0000000000000000   39               strings"}},
      {"elf-x86_64-gcc.so", "ld-linux-x86", "ld-linux-\n86", {"  ld-linux-\\n86-64.so.2"}},
      {"pe-winapp.exe", "RegOpenKeyExA", "Reg\x1b[2JKeyExA", {"  [ADVAPI32.dll]  Reg\\x1b[2JKeyExA"}},
      {"pe-winapp.exe", "twin.dll", "tw\rn.dll", {"  tw\\rn.dll", "  [tw\\rn.dll]  #7"}},
      {"pe-winapp.exe", ".rdata", ".r\nata",
       {"  .r\\nata                    0x0000000140004000   2256             ro-data"}},
      {"macho-x86_64.dylib", "_mach_add", "_mach\nadd", {"  T  0x0000000000000630  _mach\\nadd"}},
      {"macho-x86_64.dylib", "__data", "__\xC2\x9B" "da",
       {"  __\\u{9b}da                 0x0000000000003008   16               data"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + ": " + c.lines.front());
    // Equal lengths keep every offset and size in the patched file valid.
    ASSERT_EQ(c.from.size(), c.to.size());
    auto bytes = test::read_fixture(c.fixture);
    std::size_t patched = 0;
    // Searching resumes after the copied text, so every occurrence is patched once.
    for (auto at = std::search(bytes.begin(), bytes.end(), c.from.begin(), c.from.end()); at != bytes.end();
         at = std::search(at, bytes.end(), c.from.begin(), c.from.end())) {
      at = std::copy(c.to.begin(), c.to.end(), at);
      ++patched;
    }
    // The fixture must actually hold the name, or the case tests nothing.
    ASSERT_GT(patched, 0u);
    std::string r = build_report(Bytes(bytes));
    // Bounded by newlines on both sides, so the escaped entry must take a whole line.
    for (const auto& line : c.lines) EXPECT_NE(r.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r;
    // Scans the whole report for bytes a terminal could act on.
    for (std::size_t i = 0; i < r.size(); ++i) {
      auto b = static_cast<unsigned char>(r[i]);
      // A 0xC2 lead byte followed by one below 0xA0 is the two-byte UTF-8 form of a C1 control
      // character.
      bool c1 = b == 0xC2 && i + 1 < r.size() && static_cast<unsigned char>(r[i + 1]) < 0xA0;
      // Only printable bytes and newline may appear: no C0 controls, DEL or C1 controls.
      ASSERT_TRUE((b >= 0x20 && b != 0x7F && !c1) || b == '\n') << "byte " << int(b) << " at " << i;
    }
  }
}

}  // namespace
}  // namespace brindle::exe
