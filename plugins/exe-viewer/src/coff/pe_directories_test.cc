// PE import, delay-import and export directories of mingw-w64 and lld-link
// images, checked against llvm-readobj.
#include <gtest/gtest.h>

#include <algorithm>

#include "dispatch/object_reader.h"
#include "main/labels.h"
#include "main/report.h"
#include "object/dependency_names.h"
#include "object/text.h"
#include "testing/object_lists.h"
#include "testing/pe_builder.h"
#include "testing/tool_output.h"

namespace brindle::exe {
namespace {

using test::lines_of;
using test::parse_number;
using test::read_fixture;
using test::readobj_blocks;
using test::run_tool_on;
using test::words_of;

// Imports in descriptor order, regular table first, then delay-load.
TEST(PeFixtures, ImportsMatchReadobj) {
  for (const char* name : {"pe-winapp.exe", "pe-winlib.dll", "pe-lld-delay.exe", "pe32-winapp.exe"}) {
    SCOPED_TRACE(name);
    auto bytes = read_fixture(name);
    auto file = read_object(Bytes(bytes));
    ASSERT_TRUE(file.has_value());
    auto imports = test::pe_imports_of(**file);
    ASSERT_TRUE(imports.has_value()) << imports.error();
    std::vector<std::string> expected;
    std::string library;
    for (const auto& line : lines_of(run_tool_on(LLVM_READOBJ " --coff-imports", name))) {
      auto w = words_of(line);
      if (w.size() >= 2 && w[0] == "Name:") library = w[1];
      // "Symbol: name (hint)", or "Symbol:  (ordinal)" for imports by ordinal.
      if (w.size() >= 2 && w[0] == "Symbol:")
        expected.push_back("[" + library + "] " + (w.size() == 2 ? "#" + w[1].substr(1, w[1].size() - 2) : w[1]));
    }
    std::vector<std::string> got;
    for (const auto& imp : *imports)
      got.push_back("[" + std::string(imp.library) + "] " + display_entry_name(imp.name));
    EXPECT_EQ(got, expected);
  }
}

// Named exports and ordinal-only ones, forwarders as re-exports.
TEST(PeFixtures, ExportsMatchReadobj) {
  auto bytes = read_fixture("pe-winlib.dll");
  auto file = read_object(Bytes(bytes));
  ASSERT_TRUE(file.has_value());
  auto listed = test::exports_of(**file);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  auto headers = readobj_blocks(run_tool_on(LLVM_READOBJ " --file-headers", "pe-winlib.dll"), "ImageOptionalHeader");
  std::uint64_t image_base = parse_number(headers.at(0)["ImageBase"]);
  auto exports = readobj_blocks(run_tool_on(LLVM_READOBJ " --coff-exports", "pe-winlib.dll"), "Export");
  ASSERT_EQ(listed->size(), exports.size());
  for (auto& e : exports) {
    std::string name = e.contains("Name") && !e["Name"].empty() ? e["Name"] : "#" + e["Ordinal"];
    auto it = std::find_if(listed->begin(), listed->end(), [&](const auto& x) { return x.second == name; });
    ASSERT_NE(it, listed->end()) << name;
    if (!it->first.starts_with("reexport")) {
      EXPECT_EQ(it->first, hex18(image_base + parse_number(e["RVA"]))) << name;
    }
  }
  std::string report = build_report(**file);
  // Named exports first in name-table order, then ordinal-only ones; the
  // C++ name gets its demangled line 22 spaces in.
  EXPECT_NE(report.find("== Exports (6) ==\n"
                        "  reexport [twin] #7  ByOrdinalForward\n"
                        "  reexport [KERNEL32] GetTickCount  GetTickAlias\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  _ZN3foo3barEv\n                      foo::bar()\n"), std::string::npos);
  EXPECT_NE(report.find("  #9\n\n== Imports"), std::string::npos);
}

TEST(PeFixtures, DependenciesAreASortedSet) {
  auto bytes = read_fixture("pe-winapp.exe");
  auto file = read_object(Bytes(bytes));
  ASSERT_TRUE(file.has_value());
  // twin.dll comes through two descriptors and is listed once; upper-case
  // names sort first.
  EXPECT_EQ((*file)->dependencies(),
            (std::vector<std::string>{"ADVAPI32.dll", "KERNEL32.dll", "kernel32.dll", "msvcrt.dll", "twin.dll",
                                      "winlib.dll"}));
  std::string report = build_report(**file);
  EXPECT_NE(report.find("  [twin.dll]  #7\n"), std::string::npos);
  EXPECT_NE(report.find("  [kernel32.dll]  Sleep\n"), std::string::npos);
}

std::vector<std::string> dependencies_of(const std::vector<std::uint8_t>& image) {
  auto file = read_object(Bytes(image));
  EXPECT_TRUE(file.has_value()) << file.error();
  return file ? (*file)->dependencies() : std::vector<std::string>{};
}

std::vector<std::string> imports_of(const std::vector<std::uint8_t>& image) {
  auto file = read_object(Bytes(image));
  EXPECT_TRUE(file.has_value()) << file.error();
  std::vector<std::string> out;
  (*file)->walk_pe_imports([&](const PeImport& i) {
    out.push_back(std::string(i.library) + " " + display_entry_name(i.name));
    return true;
  });
  return out;
}

// A library is a dependency when it contributes an import: named once
// however many descriptors name it, sorted by bytes, left out when its name
// is not UTF-8 or it has no entry.
TEST(PeImports, DependenciesAreTheLibrariesImportedFrom) {
  auto image = test::build_pe_importing({
      {"KERNEL32.dll", {"Sleep"}},
      {"ADVAPI32.dll", {std::uint16_t{7}}},
      {"cxx.dll", {"_ZN3foo3barEv"}},
      {"bad\xFF.dll", {"name"}},
      {"KERNEL32.dll", {"GetTickCount"}},
      {"kernel32.dll", {"Sleep"}},
      {"nothing.dll", {}},
  });
  EXPECT_EQ(dependencies_of(image),
            (std::vector<std::string>{"ADVAPI32.dll", "KERNEL32.dll", "cxx.dll", "kernel32.dll"}));
  EXPECT_EQ(imports_of(image), (std::vector<std::string>{"KERNEL32.dll Sleep", "ADVAPI32.dll #7", "cxx.dll _ZN3foo3barEv",
                                                         "bad\xFF.dll name", "KERNEL32.dll GetTickCount",
                                                         "kernel32.dll Sleep"}));
}

// Hostile files can name thousands of long libraries; the list stops at
// MAX_DEPENDENCY_NAME_BYTES.
TEST(PeImports, DependencyNamesAreBounded) {
  std::vector<test::PeLibrary> libraries;
  for (char c = 'a'; c <= 'z'; ++c) libraries.push_back({std::string(1 << 20, c), {std::uint16_t{1}}});
  EXPECT_EQ(dependencies_of(test::build_pe_importing(libraries)).size(),
            MAX_DEPENDENCY_NAME_BYTES / DependencyNames::cost(libraries[0].name));
}

// As the Windows loader does, the walk ends at the first descriptor whose
// name or lookup table lies outside the image.
TEST(PeImports, WalkEndsAtADescriptorOutsideTheImage) {
  constexpr std::size_t NAME = 12, LOOKUP = 0, ADDRESSES = 16;
  struct Case {
    const char* what;
    std::size_t field;
    std::uint32_t value;
  } cases[] = {
      {"name past the image", NAME, 0x7FFF0000},
      {"lookup table past the image", LOOKUP, 0x7FFF0000},
      {"no lookup table at all", LOOKUP, 0},
  };
  for (const auto& c : cases) {
    auto image = test::build_pe_importing({{"a.dll", {"one"}}, {"b.dll", {"two"}}, {"c.dll", {"three"}}});
    // The second descriptor: its import address table goes too, so that
    // it cannot stand in for the lookup table.
    std::size_t second = test::PE_HEADERS_SIZE + test::PE_IMPORT_DESCRIPTOR_SIZE;
    for (std::size_t field : {c.field, c.field == LOOKUP ? ADDRESSES : c.field})
      for (int k = 0; k < 4; ++k) image[second + field + k] = static_cast<std::uint8_t>(c.value >> (8 * k));
    EXPECT_EQ(imports_of(image), std::vector<std::string>{"a.dll one"}) << c.what;
    EXPECT_EQ(dependencies_of(image), std::vector<std::string>{"a.dll"}) << c.what;
  }
}

}  // namespace
}  // namespace brindle::exe
