#include "main/report_text.h"

#include <gtest/gtest.h>

namespace brindle::exe {
namespace {

TEST(ReportText, PadsByCharactersAndNeverCuts) {
  ReportText out(1024, 1024);
  out.left("\xC3\xA9t\xC3\xA9", 5);  // "été": 3 characters, 5 bytes
  out.text('|');
  out.right("abcdef", 3);
  out.text('|');
  out.right("ab", 4);
  EXPECT_EQ(out.view(), "\xC3\xA9t\xC3\xA9  |abcdef|  ab");
}

// A row is written whole or not at all, and never takes the text past its
// limit; what was measured is what gets written.
TEST(ReportText, RowsStopAtTheLimit) {
  ReportText out(20, 4);
  auto row = [](std::string_view name) {
    return [name](auto& o) {
      o.text("  ");
      o.left(name, 6);
      o.text('\n');
    };
  };
  EXPECT_TRUE(write_row(out, row("ab")));       // 9 bytes
  EXPECT_TRUE(write_row(out, row("\xC3\xA9")));  // 2 + 2 + 5 spaces + 1 = 10 bytes
  EXPECT_EQ(out.size(), 19u);
  EXPECT_FALSE(write_row(out, row("x")));
  EXPECT_EQ(out.view(), "  ab    \n  \xC3\xA9     \n");
  out.insert(0, "== (2) ==\n");
  out.truncate(10);
  EXPECT_EQ(out.view(), "== (2) ==\n");
}

}  // namespace
}  // namespace brindle::exe
