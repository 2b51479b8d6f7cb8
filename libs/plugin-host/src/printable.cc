/*
 * Escapes control bytes in names shown in one-line messages.
 */
#include "plugin_host/printable.h"

namespace brindle::host {

std::string printable(std::string_view name) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Newline, return and tab get their backslash forms; other bytes below 0x20 and 0x7F become \x
    // and two hex digits, so 0x1B gives \x1b; bytes from 0x80 up pass unchanged.
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (byte < 0x20 || byte == 0x7F) out += std::string("\\x") + HEX[byte >> 4] + HEX[byte & 0xF];
    else out += c;
  }
  return out;
}

}  // namespace brindle::host
