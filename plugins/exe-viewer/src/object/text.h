// Text helpers of the readers and the report: UTF-8 checks and lossy
// conversion, character counts and the hex number forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "object/bytes.h"

namespace brindle::exe {

bool is_valid_utf8(std::string_view s);

// `s` with every invalid UTF-8 sequence replaced by U+FFFD (maximal-subpart
// rule: one replacement per ill-formed prefix).
std::string utf8_lossy(std::string_view s);
inline std::string utf8_lossy(Bytes b) { return utf8_lossy(as_chars(b)); }

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view s);

// "0x" and 16 lower-case hexadecimal digits.
std::string hex18(std::uint64_t v);
// "0x" and the lower-case hexadecimal digits without padding.
std::string hex(std::uint64_t v);

}  // namespace brindle::exe
