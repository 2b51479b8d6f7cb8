/*
 * Measures and cuts text by terminal columns. next_code_point decodes each UTF-8 code point, and
 * width_of gives it a width; a tab's width depends on where it falls. text_columns sums the
 * widths, and cut_to stops at the box's edge. fit_text_to_box splits the text into lines and cuts
 * each one. When the lines do not all fit, it keeps the last row for a count of those left out.
 */
#include "terminal/text_box.h"

#include <algorithm>
#include <cstdint>

namespace brindle::host {
namespace {

// A tab fills to the next multiple of this: at column 3 it takes 5 columns, at column 8 a full 8.
constexpr std::size_t TAB_STOP = 8;

struct Range {
  char32_t first, last;
};

// Marks drawn over the character before them, and zero-width characters.
constexpr Range ZERO_WIDTH[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian wide and full-width characters, and emoji.
constexpr Range WIDE[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// A linear scan of inclusive ranges; the tables are short enough that order does not matter.
bool in(const Range* begin, const Range* end, char32_t c) {
  return std::any_of(begin, end, [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// The code point starting `text` and its length in bytes; a byte that does
// not start a well-formed sequence is one character of its own.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text) {
  const auto b0 = static_cast<std::uint8_t>(text[0]);
  // The lead byte's high bits give the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
  // continuation or other byte gives 0.
  std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  // A bad lead byte, or a sequence cut off by the end of the text, is one character of one byte.
  if (length <= 1 || length > text.size()) return {b0, 1};
  // Keeps the lead byte's payload bits: for length 2, 0x7F >> 2 = 0x1F, five bits.
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    // Only the lead byte is consumed, so the byte that broke the sequence is decoded again on its
    // own.
    if ((b & 0xC0) != 0x80) return {b0, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, length};
}

std::size_t width_of(char32_t c) {
  // C0 and C1 controls, including the DEL byte.
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;  // control characters draw nothing
  if (in(std::begin(ZERO_WIDTH), std::end(ZERO_WIDTH), c)) return 0;
  if (in(std::begin(WIDE), std::end(WIDE), c)) return 2;
  return 1;
}

// The longest start of `line` that fits `columns`.
std::string_view cut_to(std::string_view line, std::size_t columns) {
  std::size_t used = 0, at = 0;
  while (at < line.size()) {
    const auto [c, length] = next_code_point(line.substr(at));
    const std::size_t w = c == U'\t' ? TAB_STOP - used % TAB_STOP : width_of(c);
    // A wide character that would cross the edge stops the line: at 4 of 5 columns, a 2-column
    // character breaks, so "表示表示" becomes "表示".
    if (used + w > columns) break;
    used += w;
    at += length;
  }
  return line.substr(0, at);
}

}  // namespace

std::size_t text_columns(std::string_view line) {
  std::size_t used = 0;
  for (std::size_t at = 0; at < line.size();) {
    const auto [c, length] = next_code_point(line.substr(at));
    used += c == U'\t' ? TAB_STOP - used % TAB_STOP : width_of(c);
    at += length;
  }
  return used;
}

std::string fit_text_to_box(std::string_view text, Box cells) {
  // One final newline is not an empty last line: "a\nb\n" is two lines.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::size_t lines = text.empty() ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  // Even a box of 0 rows gets one, so rows - 1 below cannot wrap around.
  const std::size_t rows = std::max<std::uint32_t>(cells.height, 1);
  // Only when lines are left out is one row given up for the count: 4 lines in 3 rows show 2 and
  // "… 2 more lines".
  const std::size_t shown = lines <= rows ? lines : rows - 1;
  std::string out;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // CRLF line endings lose the CR, which would otherwise be a zero-width control inside the
    // line.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += cut_to(line, cells.width);
    out += '\n';
    // The last line has no newline; npos consumes the rest.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  if (shown < lines) {
    const std::size_t more = lines - shown;
    // The count is cut like any line: in 3 columns, "… 2 more lines" becomes "… 2", since "…"
    // takes one column.
    out += cut_to("… " + std::to_string(more) + (more == 1 ? " more line" : " more lines"), cells.width);
    out += '\n';
  }
  return out;
}

}  // namespace brindle::host
