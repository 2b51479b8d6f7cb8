// Names come from the file and are written as they stand, except for the
// characters that would break the report's lines or drive the terminal it
// is printed on: C0 controls and DEL become "\n", "\r", "\t" or "\x1b"
// style escapes, C1 controls (U+0080 to U+009F) "\u{9b}" style ones.
// Printable UTF-8, the backslash included, stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace brindle::exe {

// The escape for the character at the start of `s`, and how many bytes of
// `s` it replaces; an empty escape when the character stays as it is.
struct Escape {
  char text[8];
  std::size_t length = 0;    // bytes of text
  std::size_t replaces = 1;  // bytes of the name

  std::string_view view() const { return {text, length}; }
};
Escape escape_at(std::string_view s);

// Calls `out(piece)` with the runs of `name` that stay as they are and the
// escapes between them, in order.
// True when none of the eight bytes of `word` may start an escape: none is
// below 0x20, DEL or the C1 lead byte 0xC2.
inline bool plain_word(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
  std::uint64_t below_space = (word - 0x20 * ONES) & ~word & HIGHS;
  return !(below_space | has_zero(word ^ (0x7F * ONES)) | has_zero(word ^ (0xC2 * ONES)));
}

template <class Out>
void escape_name(std::string_view name, Out&& out) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < name.size();) {
    if (name.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, name.data() + i, 8);
      if (plain_word(word)) {
        i += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c != 0x7F && c != 0xC2) {
      ++i;
      continue;
    }
    Escape e = escape_at(name.substr(i));
    if (e.length == 0) {
      ++i;
      continue;
    }
    if (i > run) out(name.substr(run, i - run));
    out(e.view());
    i += e.replaces;
    run = i;
  }
  if (run < name.size()) out(name.substr(run));
}

// True when some character of `name` is written as an escape.
inline bool needs_escape(std::string_view name) {
  std::size_t i = 0;
  for (; name.size() - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + i, 8);
    if (!plain_word(word)) break;
  }
  for (; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if ((c < 0x20 || c == 0x7F || c == 0xC2) && escape_at(name.substr(i)).length > 0) return true;
  }
  return false;
}

// The bytes `name` takes once escaped.
inline std::size_t escaped_size(std::string_view name) {
  std::size_t n = 0;
  escape_name(name, [&](std::string_view piece) { n += piece.size(); });
  return n;
}

}  // namespace brindle::exe
