// Hostile inputs, and every fixture damaged, answered by a real plug-in
// process (testing/plugin_process.h), each within its time and within the
// memory of its file, its report and 64 MiB.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "main/report.h"
#include "testing/damage.h"
#include "testing/pe_builder.h"
#include "testing/plugin_process.h"
#include "testing/tool_output.h"
#include "testing/universal_fixtures.h"

namespace brindle::exe {
namespace {

struct Hostile {
  std::string name;
  std::vector<std::uint8_t> bytes;
  double seconds;
};

// Descriptors whose fields are all non-zero and whose lookup tables all
// start at the descriptor array itself: every descriptor reads the whole
// array (and what follows) as its imports, so `count` descriptors declare
// about count² / 2.5 of them.
std::vector<std::uint8_t> overlapping_imports(std::uint32_t count, const std::string& library) {
  test::PeLayout layout;
  test::PeSection& s = layout.section;
  layout.import_rva = s.rva();
  layout.import_size = count * static_cast<std::uint32_t>(test::PE_IMPORT_DESCRIPTOR_SIZE);
  s.bytes.resize(layout.import_size);
  std::uint32_t hint_name = s.add({1, 0});
  s.add_string("Sleep");
  std::uint32_t name = s.add_string(library);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t d = layout.import_rva + i * static_cast<std::uint32_t>(test::PE_IMPORT_DESCRIPTOR_SIZE);
    s.put_u32(d, layout.import_rva);  // lookup table: the array itself
    s.put_u32(d + 4, 0x80000001);   // time stamp: sets the by-ordinal bit of 64-bit entries
    s.put_u32(d + 8, hint_name);    // forwarder chain
    s.put_u32(d + 12, name);
    s.put_u32(d + 16, layout.import_rva);
  }
  return test::build_pe(layout);
}

// One library with `count` imports in proper, separate tables, and a name
// of `name_size` bytes that every import row repeats.
std::vector<std::uint8_t> many_long_rows(std::size_t count, std::size_t name_size) {
  test::PeLibrary library{std::string(name_size, 'J'), {}};
  library.imports.reserve(count);
  for (std::size_t i = 0; i < count; ++i) library.imports.emplace_back(std::in_place_type<std::uint16_t>, static_cast<std::uint16_t>(i));
  return test::build_pe_importing({library});
}

std::vector<Hostile> hostile_inputs() {
  std::vector<Hostile> out;
  // 52,432 descriptors in 1 MiB: billions of declared imports.
  out.push_back({"overlapping import tables", overlapping_imports(52432, "a.dll"), 1.0});
  // A few KB whose imports repeat a 2.8 KB library name.
  out.push_back({"overlapping import tables, long library name", overlapping_imports(200, std::string(2800, '\x8f')),
                 1.0});
  // A 100 MB report from a 300 KB file, and one that reaches the cap.
  out.push_back({"100 MB of import rows", many_long_rows(36000, 2800), 2.0});
  out.push_back({"import rows past the report cap", many_long_rows(100000, 2800), 2.0});
  for (const auto& e : std::filesystem::directory_iterator(test::testdata("main"))) {
    std::ifstream in(e.path(), std::ios::binary);
    out.push_back({e.path().filename(), {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, 2.0});
  }
  return out;
}

// A fresh process for each input, so its peak is that input's alone.
TEST(Limits, HostileInputsStayWithinTimeAndMemory) {
  for (const auto& h : hostile_inputs()) {
    SCOPED_TRACE(h.name);
    test::PluginProcess plugin;
    ASSERT_TRUE(plugin.ok());
    plugin.expect_within(h.bytes, h.seconds);
    EXPECT_EQ(plugin.finish(), 0);
  }
}

// Every fixture, and every universal file made at test time, cut short
// and overwritten, through one process whose peak is restarted before each
// file.
TEST(Limits, DamagedFixturesStayWithinTimeAndMemory) {
  test::PluginProcess plugin;
  ASSERT_TRUE(plugin.ok());
  std::mt19937 rng(20261212);
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  for (const auto& name : test::fixture_names()) files.emplace_back(name, test::read_fixture(name));
  for (const auto& f : test::universal_fixtures()) files.emplace_back(f.name, test::read_bytes(f.path));
  for (const auto& [name, bytes] : files) {
    auto copies = test::cut_copies(bytes, 16);
    for (auto& d : test::overwritten_copies(bytes, 16, rng)) copies.push_back(std::move(d));
    for (const auto& d : copies) {
      SCOPED_TRACE(name + " " + d.what);
      ASSERT_TRUE(plugin.reset_peak());
      plugin.expect_within(d.bytes, 2.0);
      if (testing::Test::HasFailure()) return;
    }
  }
  EXPECT_EQ(plugin.finish(), 0);
}

// What the overlapping tables give: the entries read before the walk had
// read as many as the file has room for, and a line that says why the list
// ends there.
TEST(Limits, OverlappingImportTablesAreListedOnceOver) {
  auto bytes = overlapping_imports(2000, "a.dll");
  std::string report = build_report(Bytes(bytes));
  EXPECT_NE(report.find("== Dependencies (1) ==\n  a.dll\n\n"), std::string::npos);
  std::size_t rows = 0;
  for (std::size_t at = report.find("\n  [a.dll]  "); at != std::string::npos; at = report.find("\n  [a.dll]  ", at + 1))
    ++rows;
  EXPECT_GT(rows, 0u);
  EXPECT_LE(rows, bytes.size() / 8);
  EXPECT_NE(report.find("== Imports (" + std::to_string(rows) + ") ==\n"), std::string::npos);
  EXPECT_NE(report.find("  (listing stopped: the import tables overlap and hold more entries than the file has "
                        "room for)\n\n== Symbols (0) ==\n"),
            std::string::npos);
}

}  // namespace
}  // namespace brindle::exe
