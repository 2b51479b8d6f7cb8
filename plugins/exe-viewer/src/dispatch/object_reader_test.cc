// PE, COFF, big-object COFF, Mach-O and XCOFF fixtures from mingw-w64,
// clang with lld-link / ld64.lld, and clang 14 / 16, checked against
// llvm-readobj, llvm-nm and llvm-objdump: what every reader fills in alike.
#include <gtest/gtest.h>

#include "dispatch/object_reader.h"
#include "main/labels.h"
#include "main/report.h"
#include "testing/object_lists.h"
#include "testing/tool_output.h"

namespace brindle::exe {
namespace {

using test::lines_of;
using test::parse_number;
using test::read_fixture;
using test::readobj_blocks;
using test::run_tool_on;
using test::words_of;

// One fixture and what every reader should report for it.
struct Fixture {
  const char* name;
  FileKind kind;
  // Expected from architecture_label.
  const char* arch;
  // Expected in the report's "Format:" line.
  const char* format_line;
};

// Fixtures are read by name through read_fixture, and the tools run on the same files.
const Fixture FIXTURES[] = {
    {"pe-winapp.exe", FileKind::pe64, "x86-64", "PE 64-bit, little-endian"},
    {"pe-winlib.dll", FileKind::pe64, "x86-64", "PE 64-bit, little-endian"},
    {"pe-lld-delay.exe", FileKind::pe64, "x86-64", "PE 64-bit, little-endian"},
    {"pe32-winapp.exe", FileKind::pe32, "x86 (32-bit)", "PE 32-bit, little-endian"},
    {"coff-x86_64-pc-windows-msvc.obj", FileKind::coff, "x86-64", "COFF 32-bit, little-endian"},
    {"coff-i686-pc-windows-msvc.obj", FileKind::coff, "x86 (32-bit)", "COFF 32-bit, little-endian"},
    {"coff-aarch64-pc-windows-msvc.obj", FileKind::coff, "AArch64 (ARM64)", "COFF 32-bit, little-endian"},
    {"coff-bigobj.obj", FileKind::coff_big, "x86-64", "COFF 32-bit, little-endian"},
    {"macho-x86_64.o", FileKind::macho64, "x86-64", "Mach-O 64-bit, little-endian"},
    {"macho-arm64.o", FileKind::macho64, "AArch64 (ARM64)", "Mach-O 64-bit, little-endian"},
    {"macho-i386.o", FileKind::macho32, "x86 (32-bit)", "Mach-O 32-bit, little-endian"},
    {"macho-x86_64.dylib", FileKind::macho64, "x86-64", "Mach-O 64-bit, little-endian"},
    {"xcoff32.o", FileKind::xcoff32, "PowerPC", "XCOFF 32-bit, big-endian"},
    {"xcoff64.o", FileKind::xcoff64, "PowerPC", "XCOFF 64-bit, big-endian"},
};

TEST(OtherFixtures, HeaderAndSectionsMatchReadobj) {
  for (const auto& fx : FIXTURES) {
    SCOPED_TRACE(fx.name);
    auto bytes = read_fixture(fx.name);
    auto opened = read_object(Bytes(bytes));
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const ObjectFile& file = **opened;
    EXPECT_EQ(file.kind, fx.kind);
    EXPECT_EQ(architecture_label(file), fx.arch);
    std::string report = build_report(file);
    EXPECT_NE(report.find(std::string("  Format:     ") + fx.format_line + "\n"), std::string::npos);

    // Stays 0 for every non-PE kind, so section addresses below are compared as listed.
    std::uint64_t image_base = 0;
    if (is_pe(fx.kind)) {
      auto headers = readobj_blocks(run_tool_on(LLVM_READOBJ " --file-headers", fx.name), "ImageOptionalHeader");
      ASSERT_EQ(headers.size(), 1u);
      image_base = parse_number(headers[0]["ImageBase"]);
      // The reader reports the entry as an absolute address: the image base plus the relative
      // entry point.
      EXPECT_EQ(file.entry, image_base + parse_number(headers[0]["AddressOfEntryPoint"]));
    } else if (!is_macho(fx.kind)) {
      EXPECT_EQ(file.entry, 0u);  // object files have no entry point
    }

    auto sections = readobj_blocks(run_tool_on(LLVM_READOBJ " --sections", fx.name), "Section");
    auto listed = test::sections_of(file);
    // Sections are compared in table order, so the counts must agree first.
    ASSERT_EQ(listed.size(), sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
      auto& s = sections[i];
      // "<?>" stands in for a name the reader could not read, so such a section fails the
      // comparison.
      EXPECT_EQ(listed[i].name.value_or("<?>"), s["Name"]);
      std::uint64_t address, size;
      if (is_pe(fx.kind)) {
        // A PE section's address is rebased by the image base, and its size is the virtual size.
        address = image_base + parse_number(s["VirtualAddress"]);
        size = parse_number(s["VirtualSize"]);
      } else if (is_coff(fx.kind)) {
        address = parse_number(s["VirtualAddress"]);
        // A COFF object's section size is its raw data size.
        size = parse_number(s["RawDataSize"]);
      } else if (is_xcoff(fx.kind)) {
        address = parse_number(s["PhysicalAddress"]);
        size = parse_number(s["Size"]);
      } else {
        address = parse_number(s["Address"]);
        size = parse_number(s["Size"]);
      }
      EXPECT_EQ(listed[i].address, address) << s["Name"];
      EXPECT_EQ(listed[i].size, size) << s["Name"];
    }

    // Objects list their undefined symbols as imports, in table order.
    if (!is_pe(fx.kind)) {
      std::vector<std::string> undefined;
      // -p keeps symbol table order and -u lists only undefined symbols; the name is the last word
      // of a line.
      for (const auto& line : lines_of(run_tool_on(LLVM_NM " -p -u", fx.name)))
        if (!words_of(line).empty()) undefined.push_back(words_of(line).back());
      auto listed_undefined = test::undefined_of(file);
      ASSERT_EQ(listed_undefined.size(), undefined.size());
      for (std::size_t i = 0; i < undefined.size(); ++i)
        EXPECT_EQ(listed_undefined[i].name.value_or("<invalid>"), undefined[i]);
    }
  }
}

TEST(OtherFixtures, SectionKindsAndSymbolLetters) {
  struct Case {
    const char* fixture;
    const char* line;
  } cases[] = {
      {"coff-x86_64-pc-windows-msvc.obj", "  .text                      0x0000000000000000   "},
      {"coff-x86_64-pc-windows-msvc.obj", "  Entry:      0x0000000000000000\n"},
      {"coff-x86_64-pc-windows-msvc.obj", "  T  0x0000000000000000  exported\n"},
      {"coff-x86_64-pc-windows-msvc.obj", "  U  0x0000000000000000  imported\n"},
      {"coff-bigobj.obj", "  U  0x0000000000000000  imported\n"},
      {"macho-x86_64.o", "  __common                   0x0000000000000098   4                bss\n"},
      {"macho-x86_64.o", "  T  0x0000000000000000  _mach_add\n"},
      {"macho-x86_64.dylib", "  __text                     0x0000000000000630   45               code\n"},
      {"macho-x86_64.dylib", "  __got                      0x0000000000002000   16               data\n"},
      {"xcoff32.o", "  .tdata                     0x0000000000000000   4                tls\n"},
      {"xcoff64.o", "  .text                      0x0000000000000000   120              code\n"},
  };
  for (const auto& c : cases) {
    auto bytes = read_fixture(c.fixture);
    // This build_report takes the raw bytes, so opening the file is part of what is checked.
    std::string report = build_report(Bytes(bytes));
    EXPECT_NE(report.find(c.line), std::string::npos) << c.fixture << ": " << c.line << "\n" << report;
  }
}

// The COFF-style symbol tables without file symbols and section
// definitions, in table order, as llvm-readobj lists them.
TEST(OtherFixtures, SymbolsMatchReadobj) {
  for (const char* name : {"coff-x86_64-pc-windows-msvc.obj", "coff-i686-pc-windows-msvc.obj", "coff-bigobj.obj",
                           "pe-winapp.exe", "xcoff32.o", "xcoff64.o"}) {
    SCOPED_TRACE(name);
    auto bytes = read_fixture(name);
    auto file = read_object(Bytes(bytes));
    ASSERT_TRUE(file.has_value());
    std::vector<std::pair<std::string, std::string>> expected;  // name, value
    // Each llvm-readobj Symbol block becomes one expected entry, name and value.
    for (auto& s : readobj_blocks(run_tool_on(LLVM_READOBJ " --symbols", name), "Symbol")) {
      const std::string& storage = s["StorageClass"];
      // llvm-readobj calls every static symbol with an auxiliary record a
      // section definition; static functions (gcc gives them one too) are
      // functions all the same.
      bool section_definition = s.contains("AuxSectionDef") && storage == "Static" && s["ComplexType"] != "Function";
      // Skipped from the expectation: file symbols, section symbols and the section definitions
      // described above.
      if (storage == "File" || storage == "C_FILE" || storage == "Section" || section_definition) continue;
      // A block without any key starting with "Value" keeps "0"; with several such keys the last
      // one wins.
      std::string value = "0";
      for (const auto& [key, v] : s)
        if (key.starts_with("Value")) value = v;
      expected.emplace_back(s["Name"], value);
    }
    auto symbols = test::symbols_of(**file);
    ASSERT_EQ(symbols.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(symbols[i].name.value_or("<invalid>"), expected[i].first);
      // Object files have sections at address 0: the address is the value.
      if (!is_pe((*file)->kind) && symbols[i].section != SymbolSectionKind::common) {
        EXPECT_EQ(symbols[i].address, parse_number(expected[i].second)) << expected[i].first;
      }
    }
  }
}

// llvm-lipo joined the two thin objects: each slice's block is the
// report of the thin fixture itself.
TEST(OtherFixtures, FatMachOSlicesAreTheThinFixtures) {
  auto fat = read_fixture("macho-fat.o");
  std::string report = build_report(Bytes(fat));
  const std::pair<const char*, const char*> slices[] = {{"macho-x86_64.o", "x86-64"},
                                                        {"macho-arm64.o", "AArch64 (ARM64)"}};
  // Built from each slice's header and the full report of the matching thin fixture, in slice
  // order.
  std::string expected_tail;
  for (std::size_t i = 0; i < 2; ++i) {
    auto thin = read_fixture(slices[i].first);
    expected_tail += "== Slice " + std::to_string(i + 1) + " of 2: " + slices[i].second + " ==\n\n" +
                     build_report(Bytes(thin));
  }
  EXPECT_TRUE(report.starts_with("== Universal binary ==\n")) << report.substr(0, 200);
  // Together with the check above, the fat report is its header followed by the thin reports byte
  // for byte.
  EXPECT_TRUE(report.ends_with(expected_tail)) << report;
}

}  // namespace
}  // namespace brindle::exe
