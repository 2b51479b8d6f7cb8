/*
 * Checks and repairs UTF-8 through one decoder, sequence_length, which both validates and measures
 * one sequence. is_valid_utf8 skips ASCII eight bytes at a time before calling it. utf8_lossy
 * copies good sequences and replaces each ill-formed prefix with U+FFFD. The rest counts
 * characters and formats 64-bit numbers as padded or plain hex.
 */
#include "object/text.h"

#include <charconv>
#include <cstring>

namespace brindle::exe {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the bytes
// there do not start one. Follows the table of well-formed byte sequences
// (no overlongs, no surrogates, nothing above U+10FFFF).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* valid_prefix) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  *valid_prefix = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // E0 needs at least A0 next, which excludes overlong three-byte forms; ED stops at 9F, which
    // excludes surrogates.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // F0 from 90 excludes overlong four-byte forms, and F4 up to 8F keeps code points at or below
    // U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end of the string is ill-formed; valid_prefix then covers only the
    // bytes that matched.
    if (i + k >= s.size()) return 0;
    unsigned char d = b(i + k);
    // Only the first continuation byte has the narrowed range; later ones accept any of 80 to BF.
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    *valid_prefix = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ull;
  std::size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII runs, eight bytes at a time: names are almost
    // always plain ASCII.
    if (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // No byte in the word has its top bit set, so all eight are ASCII.
      if ((word & HIGH_BITS) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t prefix;
    std::size_t n = sequence_length(s, i, &prefix);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t prefix;
    std::size_t n = sequence_length(s, i, &prefix);
    if (n == 0) {
      // One replacement per maximal ill-formed prefix: a trailing E2 80 gives prefix 2, so both
      // bytes are skipped behind a single U+FFFD.
      out += "\xEF\xBF\xBD";
      i += prefix;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx); this equals the scalar count
  // only for valid input.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

Hex18::Hex18(std::uint64_t v) {
  static constexpr char DIGIT_PAIRS[] =
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
      "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
      "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
      "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
      "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"
      "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
      "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
      "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
  text_[0] = '0';
  text_[1] = 'x';
  // Fills digit pairs from right to left, lowest byte into text_[16..17], shifting v by eight each
  // step. Eight steps write all sixteen digits, so 0x1234 comes out zero-padded as
  // 0x0000000000001234.
  for (int i = 16; i >= 2; i -= 2, v >>= 8) std::memcpy(&text_[i], &DIGIT_PAIRS[2 * (v & 0xFF)], 2);
}

std::string hex(std::uint64_t v) {
  // Sixteen digits are the most a 64-bit value needs in base 16, so to_chars always has room.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  std::string out = "0x";
  out.append(buf, r.ptr);
  return out;
}

}  // namespace brindle::exe
