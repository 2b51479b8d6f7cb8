// Universal Mach-O files made at test time (testing/universal_fixtures.h):
// each slice reported exactly as the thin file llvm-lipo extracts, the
// table as llvm-objdump reads it, and damaged files through a real plug-in
// process, each with its exact text.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "main/report.h"
#include "testing/plugin_process.h"
#include "testing/tool_output.h"
#include "testing/universal_fixtures.h"
#include "testing/universal_writer.h"

namespace brindle::exe {
namespace {

using test::lines_of;
using test::parse_number;
using test::run_tool;
using test::words_of;

// Each test first checks the fixture list has this many entries, so one added or dropped fails
// instead of going untested.
constexpr std::size_t ALL_FIXTURES = 5;

// The report's names for lipo's architecture names.
const std::map<std::string, std::string> ARCH_LABELS = {
    {"x86_64", "x86-64"}, {"arm64", "AArch64 (ARM64)"}, {"i386", "x86 (32-bit)"}};

// One architecture as llvm-objdump --universal-headers shows it.
struct ObjdumpSlice {
  std::string arch;  // lipo's name
  std::uint64_t cpu_type = 0, cpu_subtype = 0, capabilities = 0, offset = 0, size = 0, align = 0;
};

struct ObjdumpTable {
  std::string magic;  // FAT_MAGIC or FAT_MAGIC_64
  std::vector<ObjdumpSlice> slices;
};

// Names from the verbose listing, numbers from the --non-verbose one.
ObjdumpTable objdump_table(const std::string& path) {
  ObjdumpTable t;
  const std::string command = UNIVERSAL_LLVM_OBJDUMP " --macho --universal-headers ";
  for (const auto& line : lines_of(run_tool(command + path))) {
    auto w = words_of(line);
    // The verbose listing gives the magic, and one "architecture NAME" line per slice that starts
    // that slice with only its name.
    if (w.size() == 2 && w[0] == "fat_magic") t.magic = w[1];
    if (w.size() == 2 && w[0] == "architecture") t.slices.push_back({w[1]});
  }
  std::size_t i = 0;
  // The second pass counts architecture lines, so each field goes to the most recent slice; lines
  // before the first, and slices beyond those the verbose pass found, are skipped.
  for (const auto& line : lines_of(run_tool(command + "--non-verbose " + path))) {
    auto w = words_of(line);
    if (w.size() < 2) continue;
    if (w[0] == "architecture") ++i;
    if (i == 0 || i > t.slices.size()) continue;
    ObjdumpSlice& s = t.slices[i - 1];
    if (w[0] == "cputype") s.cpu_type = parse_number(w[1]);
    if (w[0] == "cpusubtype") s.cpu_subtype = parse_number(w[1]);
    if (w[0] == "capabilities") s.capabilities = parse_number(w[1]);
    if (w[0] == "offset") s.offset = parse_number(w[1]);
    if (w[0] == "size") s.size = parse_number(w[1]);
    // Drops the leading "2^", so "2^12" gives 12.
    if (w[0] == "align") s.align = parse_number(w[1].substr(2));  // "2^12"
  }
  return t;
}

// The heading as slice_block writes it, with `i` counted from zero: i = 0, n = 2 gives "== Slice 1
// of 2: x86-64 ==" and a blank line.
std::string slice_heading(std::size_t i, std::size_t n, const std::string& label) {
  return "== Slice " + std::to_string(i + 1) + " of " + std::to_string(n) + ": " + label + " ==\n\n";
}

// The thin file llvm-lipo extracts for `arch`, and its report.
std::string thin_report(const std::string& path, const std::string& arch) {
  test::TempFile thin({});
  // A failed extraction gives an empty report, which then fails the starts_with check below rather
  // than comparing garbage.
  if (!test::run_command(UNIVERSAL_LLVM_LIPO " " + path + " -thin " + arch + " -output " + thin.path())) return {};
  auto bytes = test::read_bytes(thin.path());
  return build_report(Bytes(bytes));
}

TEST(UniversalFixtures, SlicesReportAsTheirThinFilesUnderTheTable) {
  ASSERT_EQ(test::universal_fixtures().size(), ALL_FIXTURES);
  for (const auto& f : test::universal_fixtures()) {
    SCOPED_TRACE(f.name);
    auto bytes = test::read_bytes(f.path);
    std::string report = build_report(Bytes(bytes));
    ObjdumpTable table = objdump_table(f.path);
    const std::size_t n = table.slices.size();
    ASSERT_GE(n, 2u);
    // Fixtures named with "fat64" are the 64-bit table form; all others the classic one.
    EXPECT_EQ(table.magic, f.name.ends_with("fat64") ? "FAT_MAGIC_64" : "FAT_MAGIC");

    const std::string head = std::string("== Universal binary ==\n  Format:     Mach-O universal, ") +
                             (table.magic == "FAT_MAGIC_64" ? "64" : "32") + "-bit offsets\n  File size:  " +
                             group_thousands(bytes.size()) + " bytes\n  Slices:     " + std::to_string(n) + "\n\n";
    ASSERT_TRUE(report.starts_with(head)) << report.substr(0, 400);

    // The table: the column heading, then one row per architecture.
    auto lines = lines_of(report.substr(head.size()));
    // Needs the column heading, n rows, the empty line and at least one line after them.
    ASSERT_GT(lines.size(), n + 2);
    EXPECT_TRUE(lines[0].starts_with("  Arch ") && lines[0].ends_with(" Align")) << lines[0];
    for (std::size_t i = 0; i < n; ++i) {
      const ObjdumpSlice& s = table.slices[i];
      SCOPED_TRACE(s.arch);
      auto w = words_of(lines[i + 1]);
      ASSERT_GE(w.size(), 5u);
      std::string label;
      // The last four words are subtype, offset, size and align; the rest are rejoined by single
      // spaces because labels such as "AArch64 (ARM64)" hold spaces.
      for (std::size_t k = 0; k + 4 < w.size(); ++k) label += (label.empty() ? "" : " ") + w[k];
      EXPECT_EQ(label, ARCH_LABELS.at(s.arch));
      // The subtype column is expected to hold cpu_subtype with the capabilities back in its top
      // byte, as one 32-bit field.
      EXPECT_EQ(parse_number(w[w.size() - 4]), s.cpu_subtype | s.capabilities << 24);
      EXPECT_EQ(parse_number(w[w.size() - 3]), s.offset);
      EXPECT_EQ(parse_number(w[w.size() - 2]), s.size);
      EXPECT_EQ(w.back(), "2^" + std::to_string(s.align));
    }
    EXPECT_EQ(lines[n + 1], "");

    // Each slice's block: its heading, then the thin file's report, byte
    // for byte, in table order, up to the next heading or the end.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < n; ++i) {
      starts.push_back(report.find(slice_heading(i, n, ARCH_LABELS.at(table.slices[i].arch))));
      ASSERT_NE(starts.back(), std::string::npos) << "no heading for slice " << i + 1;
    }
    // The report's end closes the last slice's block.
    starts.push_back(report.size());
    for (std::size_t i = 0; i < n; ++i) {
      const ObjdumpSlice& s = table.slices[i];
      SCOPED_TRACE(s.arch);
      std::string thin = thin_report(f.path, s.arch);
      EXPECT_TRUE(thin.starts_with("== Executable info ==\n  Format:     Mach-O")) << thin.substr(0, 200);
      // Each block must be exactly its heading plus the thin report, so any stray text between
      // blocks fails here.
      EXPECT_EQ(report.substr(starts[i], starts[i + 1] - starts[i]),
                slice_heading(i, n, ARCH_LABELS.at(s.arch)) + thin);
    }
  }
}

// What the linked slices hold, beyond their agreement with the thin files:
// the dylib's weak dependency and exports, the executable's imports.
TEST(UniversalFixtures, LinkedSlicesShowTheirLists) {
  ASSERT_EQ(test::universal_fixtures().size(), ALL_FIXTURES);
  struct Case {
    const char* fixture;
    const char* text;
    std::size_t times;  // once per slice
  } cases[] = {
      {"dylib-2", "== Dependencies (2) ==\n  /usr/lib/libweakdep.dylib\n  /usr/lib/libSystem.B.dylib\n\n", 2},
      {"dylib-2", "  _mach_add\n", 4},  // an export and a symbol in each slice
      {"executable-2", "== Dependencies (2) ==\n  /usr/lib/libmachodemo.dylib\n  /usr/lib/libSystem.B.dylib\n\n", 2},
      {"executable-2", "== Imports (2) ==\n  _mach_add\n  dyld_stub_binder\n\n", 2},
  };
  for (const auto& c : cases) {
    auto bytes = test::universal_fixture(c.fixture);
    std::string report = build_report(Bytes(bytes));
    std::size_t times = 0;
    // Searching again from at + 1 counts every occurrence, including overlapping ones.
    for (auto at = report.find(c.text); at != std::string::npos; at = report.find(c.text, at + 1)) ++times;
    EXPECT_EQ(times, c.times) << c.fixture << ": " << c.text << "\n" << report;
  }
}

using Patch = std::function<void(std::vector<std::uint8_t>&)>;

// Entry `i` of the classic table and its fields.
constexpr std::size_t entry(std::size_t i) { return 8 + 20 * i; }
// Entries follow the 8-byte header at 20 bytes each, offset at byte 8 and size at 12, so entry(1)
// + OFFSET is 36.
constexpr std::size_t OFFSET = 8, SIZE = 12;
// The same in the 64-bit form.
constexpr std::size_t entry64(std::size_t i) { return 8 + 32 * i; }
// 64-bit entries are 32 bytes, with an 8-byte offset at byte 8 and size at 16, so entry64(2) +
// OFFSET_64 is 80.
constexpr std::size_t OFFSET_64 = 8, SIZE_64 = 16;

std::string failed(const std::string& text) { return "Failed to parse executable: " + text + "\n"; }

// A slice's block whose slice cannot be read: its heading, the one-line
// failure and the empty line that ends every block.
std::string failed_slice(std::size_t i, std::size_t n, const std::string& label, const std::string& text) {
  return slice_heading(i, n, label) + failed(text) + "\n";
}

std::string count_of(std::uint64_t n, const char* unit) { return std::to_string(n) + " " + unit; }

struct Case {
  const char* what;
  const char* fixture;  // a universal fixture, or a file of testdata/macho
  Patch patch;
  // Whole reports are compared exactly; otherwise the block must appear somewhere and `readable`
  // slice reports must be present.
  std::string expected;     // the whole report if it begins "Failed", else a block it holds
  std::size_t readable = 0;  // slices that still get a report
};

TEST(UniversalFixtures, DamagedFilesThroughThePlugin) {
  ASSERT_EQ(test::universal_fixtures().size(), ALL_FIXTURES);
  // objects-2 holds x86-64, then arm64.
  const auto two = test::universal_fixture("objects-2");
  const auto wide = test::universal_fixture("objects-3-fat64");
  ASSERT_FALSE(two.empty());
  ASSERT_FALSE(wide.empty());
  // Read from the unpatched fixture, big-endian, so expected messages can quote the real sizes and
  // offsets.
  const std::uint64_t first_offset = test::get_be(two, entry(0) + OFFSET, 4);
  const std::uint64_t first_size = test::get_be(two, entry(0) + SIZE, 4);
  const std::uint64_t second_offset = test::get_be(two, entry(1) + OFFSET, 4);
  const std::uint64_t second_size = test::get_be(two, entry(1) + SIZE, 4);
  const std::string file_of_two = " lies outside the file of " + count_of(two.size(), "bytes");
  const std::string x86_64 = "x86-64", arm64 = "AArch64 (ARM64)";

  const Case cases[] = {
      {"count larger than the file", "objects-2",
       [](auto& b) {
         // A count of 44 with the file cut to 100 bytes leaves (100 - 8) / 20 = 4 entries of room.
         test::put_be(b, 4, 44, 4);
         b.resize(100);
       },
       failed("Mach-O universal header lists 44 architectures, but the file has room for 4")},
      {"table cut short", "objects-2", [](auto& b) { b.resize(27); },
       failed("Mach-O universal header lists 2 architectures, but the file has room for 0")},
      {"no architectures", "objects-2", [](auto& b) { test::put_be(b, 4, 0, 4); },
       failed("Mach-O universal header lists no architectures")},
      {"64-bit form, more architectures than any universal file", "objects-3-fat64",
       [](auto& b) { test::put_be(b, 4, 1000, 4); },
       failed("Mach-O universal header lists 1000 architectures, more than 44")},
      {"slice past the end", "objects-2", [](auto& b) { test::put_be(b, entry(1) + OFFSET, 0x7FFF0000, 4); },
       failed_slice(1, 2, arm64, "slice of " + count_of(second_size, "bytes") + " at offset 2147418112" + file_of_two),
       1},
      {"slice one byte longer than the file", "objects-2",
       [&](auto& b) { test::put_be(b, entry(1) + SIZE, two.size() - second_offset + 1, 4); },
       failed_slice(1, 2, arm64,
                    "slice of " + count_of(two.size() - second_offset + 1, "bytes") + " at offset " +
                        std::to_string(second_offset) + file_of_two),
       1},
      {"64-bit offset that would wrap past zero", "objects-3-fat64",
       [](auto& b) { test::put_be(b, entry64(0) + OFFSET_64, 0xFFFFFFFFFFFFFFF0, 8); },
       failed_slice(0, 3, x86_64,
                    "slice of " + count_of(test::get_be(wide, entry64(0) + SIZE_64, 8), "bytes") +
                        " at offset 18446744073709551600 lies outside the file of " + count_of(wide.size(), "bytes")),
       2},
      {"slice at offset 0", "objects-2", [](auto& b) { test::put_be(b, entry(0) + OFFSET, 0, 4); },
       failed_slice(0, 2, x86_64, "slice at offset 0 overlaps the universal header"), 1},
      {"slice inside the 64-bit table", "objects-3-fat64", [](auto& b) { test::put_be(b, entry64(2) + OFFSET_64, 64, 8); },
       failed_slice(2, 3, arm64, "slice at offset 64 overlaps the universal header"), 2},
      {"overlapping slices", "objects-2",
       [&](auto& b) { test::put_be(b, entry(1) + OFFSET, first_offset + first_size - 1, 4); },
       failed_slice(1, 2, arm64, "slice overlaps slice 1"), 1},
      {"two entries for one slice", "objects-2",
       [&](auto& b) {
         test::put_be(b, entry(1) + OFFSET, first_offset, 4);
         test::put_be(b, entry(1) + SIZE, first_size, 4);
       },
       failed_slice(1, 2, arm64, "slice overlaps slice 1"), 1},
      {"slice that is not Mach-O", "objects-2",
       [&](auto& b) {
         // Split into two literals so the hex escape stops at 7F instead of taking the following
         // E, itself a hex digit.
         const char elf[] = "\x7F" "ELF";
         std::copy(elf, elf + 4, b.begin() + static_cast<std::ptrdiff_t>(second_offset));
       },
       failed_slice(1, 2, arm64, "slice is not a Mach-O file"), 1},
      {"slice too short for its Mach-O header", "objects-2", [](auto& b) { test::put_be(b, entry(1) + SIZE, 20, 4); },
       failed_slice(1, 2, arm64, "Mach-O header is truncated"), 1},
      {"slice too short for a magic", "objects-2", [](auto& b) { test::put_be(b, entry(0) + SIZE, 3, 4); },
       failed_slice(0, 2, x86_64, "Could not read file magic"), 1},
      // Java class files begin with the same magic: javac's, and the
      // oldest version, 45.0, at the edge of what a universal file lists.
      {"Java class file", "java-hello.class", [](auto&) {}, failed("Unsupported file format")},
      {"Java class file of version 45.0", "java-hello.class", [](auto& b) { test::put_be(b, 4, 45, 4); },
       failed("Unsupported file format")},
  };
  test::PluginProcess plugin;
  ASSERT_TRUE(plugin.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string name = c.fixture;
    // Names ending ".class" come from testdata; the rest are universal fixtures.
    auto bytes = name.ends_with(".class") ? test::read_fixture(name) : test::universal_fixture(name);
    c.patch(bytes);
    ASSERT_TRUE(plugin.reset_peak());
    std::string report = plugin.expect_within(bytes, 2.0);
    if (c.expected.starts_with("Failed")) {
      EXPECT_EQ(report, c.expected);
    } else {
      EXPECT_NE(report.find(c.expected), std::string::npos) << report;
      std::size_t readable = 0;
      // Each readable slice's report begins with this heading right after its slice heading's
      // blank line, so counting it counts reports.
      for (auto at = report.find("\n== Executable info ==\n"); at != std::string::npos;
           at = report.find("\n== Executable info ==\n", at + 1))
        ++readable;
      EXPECT_EQ(readable, c.readable) << report;
      // Every block, failed ones included, ends with an empty line.
      EXPECT_TRUE(report.ends_with("\n\n"));
    }
  }
  // All cases go through one plug-in process, which must finish with status 0 afterwards.
  EXPECT_EQ(plugin.finish(), 0);
}

}  // namespace
}  // namespace brindle::exe
