/*
 * Checks that escape_name writes each control character as its escape and leaves all other bytes
 * untouched, including printable UTF-8 and backslashes. It also checks that escaped_size agrees
 * with what is actually written.
 */
#include "main/name_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace brindle::exe {
namespace {

std::string escaped(std::string_view name) {
  std::string out;
  escape_name(name, [&](std::string_view piece) { out += piece; });
  // Every case thus also checks that escaped_size counts exactly the bytes the pieces add up to.
  EXPECT_EQ(out.size(), escaped_size(name)) << name;
  return out;
}

TEST(NameEscape, ControlCharactersBecomeVisible) {
  struct Case {
    std::string name;
    const char* written;
  } cases[] = {
      {"plain_name", "plain_name"},
      {"two\nlines", "two\\nlines"},
      {"cr\rlf\n", "cr\\rlf\\n"},
      {"\ttab", "\\ttab"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"\x1f", "\\x1f"},
      // C1 controls, U+009B (CSI) among them, as UTF-8.
      {"csi\xC2\x9B" "31m", "csi\\u{9b}31m"},
      {"\xC2\x80", "\\u{80}"},
      // Printable UTF-8 and the backslash stay as they are.
      {"caf\xC3\xA9 \xC2\xA0\xE2\x80\x94", "caf\xC3\xA9 \xC2\xA0\xE2\x80\x94"},
      {"back\\slash\\n", "back\\slash\\n"},
      {"", ""},
  };
  // The expected text doubles as the failure message, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(escaped(c.name), c.written) << c.written;
}

}  // namespace
}  // namespace brindle::exe
