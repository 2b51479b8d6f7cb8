// Text helpers of the readers and the report: UTF-8 checks and lossy
// conversion, character counts and the hex number forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "object/bytes.h"

namespace brindle::exe {

bool is_valid_utf8(std::string_view s);

// The bytes as text when they are there and valid UTF-8; nothing otherwise.
inline std::optional<std::string_view> valid_utf8(std::optional<Bytes> b) {
  if (!b || !is_valid_utf8(as_chars(*b))) return std::nullopt;
  return as_chars(*b);
}

// `s` with every invalid UTF-8 sequence replaced by U+FFFD (maximal-subpart
// rule: one replacement per ill-formed prefix).
std::string utf8_lossy(std::string_view s);
inline std::string utf8_lossy(Bytes b) { return utf8_lossy(as_chars(b)); }

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view s);

// "0x" and 16 lower-case hexadecimal digits, held in place.
class Hex18 {
 public:
  explicit Hex18(std::uint64_t v);
  std::string_view view() const { return {text_, sizeof text_}; }
  operator std::string_view() const { return view(); }  // NOLINT: a text like any other

 private:
  char text_[18];
};
inline std::string hex18(std::uint64_t v) { return std::string(Hex18(v).view()); }
// "0x" and the lower-case hexadecimal digits without padding.
std::string hex(std::uint64_t v);

}  // namespace brindle::exe
