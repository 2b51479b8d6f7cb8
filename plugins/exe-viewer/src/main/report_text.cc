#include "main/report_text.h"

#include <algorithm>

#include "main/name_escape.h"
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

void ReportText::insert(std::size_t at, std::string_view s) {
  make_room(s.size());
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(at), b, b + s.size());
}

namespace {

// Bytes and characters of `s` once escaped.
struct Written {
  std::size_t bytes = 0;
  std::size_t chars = 0;
};

Written written(std::string_view s) {
  Written w;
  escape_name(s, [&](std::string_view piece) {
    w.bytes += piece.size();
    w.chars += char_count(piece);
  });
  return w;
}

}  // namespace

void ReportText::replace(std::size_t at, std::size_t size, std::string_view s) {
  bytes_.erase(bytes_.begin() + static_cast<std::ptrdiff_t>(at), bytes_.begin() + static_cast<std::ptrdiff_t>(at + size));
  insert(at, s);
}

std::uint8_t* ReportText::open_row(std::size_t bound) {
  make_room(bound);
  std::size_t at = bytes_.size();
  bytes_.resize(at + bound);
  return bytes_.data() + at;
}

// The name is copied first and looked at where it landed: files are
// mapped, and bytes that changed between looking and copying could slip a
// control character past the escaping. Only a name that needs escapes is
// written again, from a copy of the copy.
void RowWriter::name(std::string_view s) {
  std::uint8_t* start = at_;
  const std::size_t n = std::min(s.size(), static_cast<std::size_t>(end_ - at_));
  // Copied eight bytes at a time, each word looked at as it lands.
  bool plain = true;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    std::memcpy(at_ + i, &word, 8);
    plain = plain && plain_word(word);
  }
  std::memcpy(at_ + i, s.data() + i, n - i);
  at_ += n;
  std::string_view copied(reinterpret_cast<const char*>(start), n);
  if (plain && !needs_escape(copied.substr(i))) return;
  if (!needs_escape(copied)) return;
  scratch_.assign(copied);
  at_ = start;
  escape_name(scratch_, [&](std::string_view piece) { text(piece); });
}

void RowWriter::name_left(std::string_view s, std::size_t width) {
  std::uint8_t* start = at_;
  name(s);
  std::size_t n = char_count(std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(at_ - start)));
  if (n < width) spaces(width - n);
}

void RowWriter::name_right(std::string_view s, std::size_t width) {
  std::size_t n = written(s).chars;
  if (n < width) spaces(width - n);
  name(s);
}

void RowMeasure::name(std::string_view s) { size_ += written(s).bytes; }

void RowMeasure::name_left(std::string_view s, std::size_t width) {
  Written w = written(s);
  size_ += w.bytes + (w.chars < width ? width - w.chars : 0);
}

void RowMeasure::left(std::string_view s, std::size_t width) {
  std::size_t n = char_count(s);
  size_ += s.size() + (n < width ? width - n : 0);
}

}  // namespace brindle::exe
