#include "terminal/text_box.h"

#include <gtest/gtest.h>

namespace brindle::host {
namespace {

TEST(TextBox, ColumnsAreCountedAsATerminalDrawsThem) {
  const struct {
    const char* text;
    std::size_t columns;
  } cases[] = {
      {"plain", 5},
      {"Größe", 5},            // two-byte letters
      {"e\u0301te\u0301", 3},  // combining accents take no column
      {"表示", 4},             // wide characters take two
      {"a\tb", 9},             // a tab runs to column 8
      {"\xff\xfe", 2},         // bytes that are not UTF-8: one each
      {"🙂!", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(text_columns(c.text), c.columns) << c.text;
}

TEST(TextBox, AReportIsCutToTheBoxAndSaysHowMuchMoreThereIs) {
  std::string report;
  for (int i = 1; i <= 1000; ++i) report += "line " + std::to_string(i) + " " + std::string(200, 'x') + "\n";
  const std::string fitted = fit_text_to_box(report, {40, 10});
  std::size_t rows = 0;
  for (std::size_t at = 0, end; (end = fitted.find('\n', at)) != std::string::npos; at = end + 1, ++rows)
    EXPECT_LE(text_columns(std::string_view(fitted).substr(at, end - at)), 40u) << "row " << rows;
  EXPECT_EQ(rows, 10u);
  EXPECT_TRUE(fitted.starts_with("line 1 xxx")) << fitted;
  EXPECT_TRUE(fitted.ends_with("\n… 991 more lines\n")) << fitted;

  const struct {
    std::string text;
    Box cells;
    std::string fitted;
  } cases[] = {
      {"a\nb\nc\n", {10, 3}, "a\nb\nc\n"},              // fits as it is
      {"a\nb\nc\nd", {20, 3}, "a\nb\n… 2 more lines\n"},  // one row for the count
      {"a\nb\nc", {20, 2}, "a\n… 2 more lines\n"},
      {"表示表示", {5, 4}, "表示\n"},                   // a wide character never straddles the edge
      {"Größe über alles", {5, 1}, "Größe\n"},          // one row: a line that fits, cut
      {"a\nb", {3, 1}, "… 2\n"},                        // the count cut to the columns too
      {"", {10, 3}, ""},
      {"dos\r\nline\r\n", {10, 3}, "dos\nline\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_text_to_box(c.text, c.cells), c.fitted) << c.text;
}

}  // namespace
}  // namespace brindle::host
