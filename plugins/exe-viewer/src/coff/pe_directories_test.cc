// PE import, delay-import and export directories of mingw-w64 and lld-link
// images, checked against llvm-readobj.
#include <gtest/gtest.h>

#include <algorithm>

#include "main/dependencies.h"
#include "main/labels.h"
#include "main/report.h"
#include "object/object_reader.h"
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
    ASSERT_TRUE(file.has_value() && file->pe_imports.has_value());
    std::vector<std::string> expected;
    std::string library;
    for (const auto& line : lines_of(run_tool_on("llvm-readobj-14 --coff-imports", name))) {
      auto w = words_of(line);
      if (w.size() >= 2 && w[0] == "Name:") library = w[1];
      // "Symbol: name (hint)", or "Symbol:  (ordinal)" for imports by ordinal.
      if (w.size() >= 2 && w[0] == "Symbol:")
        expected.push_back("[" + library + "] " + (w.size() == 2 ? "#" + w[1].substr(1, w[1].size() - 2) : w[1]));
    }
    std::vector<std::string> got;
    for (const auto& imp : *file->pe_imports)
      got.push_back("[" + std::string(imp.library) + "] " + display_entry_name(imp.name));
    EXPECT_EQ(got, expected);
  }
}

// Named exports and ordinal-only ones, forwarders as re-exports.
TEST(PeFixtures, ExportsMatchReadobj) {
  auto bytes = read_fixture("pe-winlib.dll");
  auto file = read_object(Bytes(bytes));
  ASSERT_TRUE(file.has_value() && file->exports.has_value());
  auto headers = readobj_blocks(run_tool_on("llvm-readobj-14 --file-headers", "pe-winlib.dll"), "ImageOptionalHeader");
  std::uint64_t image_base = parse_number(headers.at(0)["ImageBase"]);
  auto exports = readobj_blocks(run_tool_on("llvm-readobj-14 --coff-exports", "pe-winlib.dll"), "Export");
  ASSERT_EQ(file->exports->size(), exports.size());
  for (auto& e : exports) {
    std::string name = e.contains("Name") && !e["Name"].empty() ? e["Name"] : "#" + e["Ordinal"];
    auto it = std::find_if(file->exports->begin(), file->exports->end(),
                           [&](const Export& x) { return display_entry_name(x.name) == name; });
    ASSERT_NE(it, file->exports->end()) << name;
    if (const auto* a = std::get_if<target::Address>(&it->target)) {
      EXPECT_EQ(a->address, image_base + parse_number(e["RVA"])) << name;
    }
  }
  std::string report = build_report(*file);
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
  EXPECT_EQ(collect_dependencies(*file),
            (std::vector<std::string>{"ADVAPI32.dll", "KERNEL32.dll", "kernel32.dll", "msvcrt.dll", "twin.dll",
                                      "winlib.dll"}));
  std::string report = build_report(*file);
  EXPECT_NE(report.find("  [twin.dll]  #7\n"), std::string::npos);
  EXPECT_NE(report.find("  [kernel32.dll]  Sleep\n"), std::string::npos);
}

}  // namespace
}  // namespace brindle::exe
