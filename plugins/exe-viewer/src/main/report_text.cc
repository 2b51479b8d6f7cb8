#include "main/report_text.h"

#include <algorithm>

#include "object/text.h"

namespace brindle::exe {

namespace {

// Room past the limit for the fixed lines that follow the last row.
constexpr std::size_t FIXED_LINES_ROOM = 64 * 1024;

}  // namespace

ReportText::ReportText(std::size_t limit, std::size_t initial_room) : limit_(limit) {
  bytes_.reserve(std::min(initial_room, limit + FIXED_LINES_ROOM));
}

void ReportText::grow(std::size_t n) { bytes_.reserve(std::max(limit_ + FIXED_LINES_ROOM, bytes_.size() + n)); }

void ReportText::left(std::string_view s, std::size_t width) {
  text(s);
  std::size_t n = char_count(s);
  if (n < width) spaces(width - n);
}

void ReportText::right(std::string_view s, std::size_t width) {
  std::size_t n = char_count(s);
  if (n < width) spaces(width - n);
  text(s);
}

void ReportText::insert(std::size_t at, std::string_view s) {
  make_room(s.size());
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(at), b, b + s.size());
}

void RowMeasure::left(std::string_view s, std::size_t width) {
  std::size_t n = char_count(s);
  size_ += s.size() + (n < width ? width - n : 0);
}

}  // namespace brindle::exe
