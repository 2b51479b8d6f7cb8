// Mach-O executables and a dylib linked by ld64.lld (and thread-state
// executables put together with obj2yaml / yaml2obj): dylib load commands,
// the exports trie and the entry point, checked against llvm-objdump.
#include <gtest/gtest.h>

#include <algorithm>

#include "dispatch/object_reader.h"
#include "main/labels.h"
#include "main/report.h"
#include "object/text.h"
#include "testing/object_lists.h"
#include "testing/tool_output.h"

namespace brindle::exe {
namespace {

using test::lines_of;
using test::parse_number;
using test::read_fixture;
using test::run_tool_on;
using test::words_of;

TEST(MachOFixtures, DylibDependenciesAndExports) {
  auto bytes = read_fixture("macho-x86_64.dylib");
  auto file = read_object(Bytes(bytes));
  ASSERT_TRUE(file.has_value());
  // Load, weak and re-export commands in command order, duplicates kept.
  std::vector<std::string> expected;
  bool dylib_command = false;
  for (const auto& line : lines_of(run_tool_on(LLVM_OBJDUMP " --macho --private-headers", "macho-x86_64.dylib"))) {
    auto w = words_of(line);
    if (w.size() == 2 && w[0] == "cmd")
      dylib_command = w[1] == "LC_LOAD_DYLIB" || w[1] == "LC_LOAD_WEAK_DYLIB" || w[1] == "LC_REEXPORT_DYLIB";
    if (dylib_command && w.size() >= 2 && w[0] == "name") {
      expected.push_back(w[1]);
      dylib_command = false;
    }
  }
  EXPECT_EQ((*file)->dependencies(), expected);
  EXPECT_NE(std::find(expected.begin(), expected.end(), "/usr/lib/libweakdep.dylib"), expected.end());

  std::vector<std::pair<std::uint64_t, std::string>> trie;
  for (const auto& line : lines_of(run_tool_on(LLVM_OBJDUMP " --macho --exports-trie", "macho-x86_64.dylib"))) {
    auto w = words_of(line);
    if (w.size() == 2 && w[0].starts_with("0x")) trie.emplace_back(parse_number(w[0]), w[1]);
  }
  auto exports = test::exports_of(**file);
  ASSERT_TRUE(exports.has_value()) << exports.error();
  ASSERT_EQ(exports->size(), trie.size());
  for (std::size_t i = 0; i < trie.size(); ++i) {
    EXPECT_EQ((*exports)[i].second, trie[i].second);
    EXPECT_EQ((*exports)[i].first, export_address_text(target::Address{trie[i].first}));
  }
}

// Executables without LC_MAIN start where the program counter of their
// LC_UNIXTHREAD thread state points, whatever the architecture.
TEST(MachOFixtures, EntryFromTheThreadState) {
  struct Case {
    const char* fixture;
    const char* counter;  // as llvm-objdump names it; nullptr: it shows no PowerPC state
    std::uint64_t entry;  // as the fixture's source sets it
  } cases[] = {
      {"macho-x86_64-unixthread", "rip", 0x1000006b0},
      {"macho-arm64-unixthread", "pc", 0x1000006d0},
      {"macho-i386-unixthread", "eip", 0x1f00},
      {"macho-arm-unixthread", "pc", 0x8000},
      {"macho-ppc-unixthread", nullptr, 0x2ef0},  // srr0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    if (c.counter) {
      std::optional<std::uint64_t> shown;
      for (const auto& line : lines_of(run_tool_on(LLVM_OBJDUMP " --macho --private-headers", c.fixture))) {
        auto w = words_of(line);
        for (std::size_t i = 0; i + 1 < w.size(); ++i)
          if (w[i] == c.counter) shown = parse_number(w[i + 1]);
      }
      ASSERT_TRUE(shown.has_value());
      EXPECT_EQ(*shown, c.entry);
    }
    auto bytes = read_fixture(c.fixture);
    auto report = build_report(Bytes(bytes));
    EXPECT_NE(report.find("\n  Entry:      " + hex18(c.entry) + "\n"), std::string::npos) << report.substr(0, 200);
  }
}

}  // namespace
}  // namespace brindle::exe
