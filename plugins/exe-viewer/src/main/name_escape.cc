/*
 * Turns the character at the start of a string into a visible escape. Newline, return and tab get
 * letter escapes, other C0 controls and DEL get a two-digit hex escape, and a two-byte UTF-8 C1
 * control gets its code point in braces.
 */
#include "main/name_escape.h"

namespace brindle::exe {

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr unsigned char DEL = 0x7F;
// U+0080 to U+009F are the bytes C2 80 to C2 9F in UTF-8.
constexpr unsigned char C1_LEAD = 0xC2;
// C2 followed by a byte from 0x80 through this value is a C1 control; C2 A0 and above stay as they
// are.
constexpr unsigned char C1_LAST = 0x9F;

}  // namespace

Escape escape_at(std::string_view s) {
  Escape e;
  if (s.empty()) return e;
  auto c = static_cast<unsigned char>(s[0]);
  auto put = [&](std::string_view t) {
    for (char ch : t) e.text[e.length++] = ch;
  };
  if (c == '\n') {
    put("\\n");
  } else if (c == '\r') {
    put("\\r");
  } else if (c == '\t') {
    put("\\t");
  } else if (c < 0x20 || c == DEL) {
    put("\\x");
    e.text[e.length++] = HEX_DIGITS[c >> 4];
    e.text[e.length++] = HEX_DIGITS[c & 0xF];
  } else if (c == C1_LEAD && s.size() > 1 && static_cast<unsigned char>(s[1]) >= 0x80 &&
             static_cast<unsigned char>(s[1]) <= C1_LAST) {
    auto code = static_cast<unsigned char>(s[1]);
    put("\\u{");
    e.text[e.length++] = HEX_DIGITS[code >> 4];
    e.text[e.length++] = HEX_DIGITS[code & 0xF];
    put("}");
    e.replaces = 2;
  }
  return e;
}

}  // namespace brindle::exe
