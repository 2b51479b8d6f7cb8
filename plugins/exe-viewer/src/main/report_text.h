// The report as it is written: one byte buffer that becomes the reply
// payload as it is, so the finished text is never held twice.
//
// The buffer starts with the room its owner expects to need. Should the
// text outgrow it, the buffer moves once, to room for the whole limit, and
// never again: so the only copy ever made is of a text no larger than that
// first room. Rows go through `write_row`, which refuses a row that would
// cross the limit, so the report stops growing there while it is being
// built; the few fixed lines around the rows (count lines, notices) may
// pass it by a little.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "object/text.h"

namespace brindle::exe {

// The padded writing calls, for a writer with `text` and `spaces`.
template <class Writer>
class Padding {
 public:
  // `s`, then spaces up to `width` characters; nothing is cut.
  void left(std::string_view s, std::size_t width) {
    self().text(s);
    pad(s, width);
  }
  // Spaces up to `width` characters, then `s`; nothing is cut.
  void right(std::string_view s, std::size_t width) {
    pad(s, width);
    self().text(s);
  }

 private:
  Writer& self() { return static_cast<Writer&>(*this); }
  void pad(std::string_view s, std::size_t width) {
    std::size_t n = char_count(s);
    if (n < width) self().spaces(width - n);
  }
};

class ReportText : public Padding<ReportText> {
 public:
  ReportText(std::size_t limit, std::size_t initial_room);

  std::size_t size() const { return bytes_.size(); }
  std::size_t limit() const { return limit_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

  void text(std::string_view s) {
    make_room(s.size());
    const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
    bytes_.insert(bytes_.end(), b, b + s.size());
  }
  void text(char c) {
    make_room(1);
    bytes_.push_back(static_cast<std::uint8_t>(c));
  }
  void spaces(std::size_t n) {
    make_room(n);
    bytes_.insert(bytes_.end(), n, ' ');
  }
  // Room for a row of at most `bound` bytes at the end, to be written with
  // a RowWriter and closed with close_row at the row's end.
  std::uint8_t* open_row(std::size_t bound);
  void close_row(const std::uint8_t* end) { bytes_.resize(static_cast<std::size_t>(end - bytes_.data())); }
  std::string& scratch() { return scratch_; }

  // Puts `s` in at byte `at`, moving what follows.
  void insert(std::size_t at, std::string_view s);
  // Puts `s` in place of the `size` bytes at `at`.
  void replace(std::size_t at, std::size_t size, std::string_view s);
  // Drops everything from byte `n` on.
  void truncate(std::size_t n) { bytes_.resize(n); }

  // Hands the bytes over; the ReportText is empty afterwards.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  void make_room(std::size_t n) {
    if (n > bytes_.capacity() - bytes_.size()) grow(n);
  }
  void grow(std::size_t n);

  std::vector<std::uint8_t> bytes_;
  std::size_t limit_;
  std::string scratch_;  // the name being written
};

// Counts the bytes a row would take; has the writing calls of RowWriter.
class RowMeasure {
 public:
  std::size_t size() const { return size_; }
  void text(std::string_view s) { size_ += s.size(); }
  void text(char) { ++size_; }
  void spaces(std::size_t n) { size_ += n; }
  void left(std::string_view s, std::size_t width);
  void right(std::string_view s, std::size_t width) { left(s, width); }
  void name(std::string_view s);
  void name_left(std::string_view s, std::size_t width);
  void name_right(std::string_view s, std::size_t width) { name_left(s, width); }

 private:
  std::size_t size_ = 0;
};

// An upper bound of the bytes a row takes, found without looking at the
// names: an escape is at most four times as long as what it replaces.
class RowBound {
 public:
  std::size_t size() const { return size_; }
  void text(std::string_view s) { size_ += s.size(); }
  void text(char) { ++size_; }
  void spaces(std::size_t n) { size_ += n; }
  void left(std::string_view s, std::size_t width) { size_ += s.size() + width; }
  void right(std::string_view s, std::size_t width) { size_ += s.size() + width; }
  void name(std::string_view s) { size_ += MAX_ESCAPE_GROWTH * s.size(); }
  void name_left(std::string_view s, std::size_t width) { size_ += MAX_ESCAPE_GROWTH * s.size() + width; }
  void name_right(std::string_view s, std::size_t width) { name_left(s, width); }

 private:
  static constexpr std::size_t MAX_ESCAPE_GROWTH = 4;
  std::size_t size_ = 0;
};

// Writes a row straight into room that ReportText::open_row made: the
// calls of ReportText, and names. It never writes past the room: should the
// row come out longer than it was measured (the mapped file changed
// meanwhile), it is cut there.
class RowWriter : public Padding<RowWriter> {
 public:
  RowWriter(std::uint8_t* at, std::size_t room, std::string& scratch) : at_(at), end_(at + room), scratch_(scratch) {}
  const std::uint8_t* end() const { return at_; }

  void text(std::string_view s) {
    std::size_t n = std::min(s.size(), static_cast<std::size_t>(end_ - at_));
    std::memcpy(at_, s.data(), n);
    at_ += n;
  }
  void text(char c) {
    if (at_ != end_) *at_++ = static_cast<std::uint8_t>(c);
  }
  void spaces(std::size_t n) {
    n = std::min(n, static_cast<std::size_t>(end_ - at_));
    std::memset(at_, ' ', n);
    at_ += n;
  }
  // A name from the file, its control characters escaped (name_escape.h);
  // widths count the characters written.
  void name(std::string_view s);
  void name_left(std::string_view s, std::size_t width);
  void name_right(std::string_view s, std::size_t width);

 private:
  std::uint8_t* at_;
  std::uint8_t* end_;
  std::string& scratch_;
};

// Writes one row (one or more whole lines) with `write(sink)`, which is
// called with a RowWriter after a RowBound (and, near the limit, a
// RowMeasure); returns false, writing nothing, when the row would take
// `out` past its limit.
template <class Write>
bool write_row(ReportText& out, Write&& write) {
  const std::size_t room = out.limit() - std::min(out.size(), out.limit());
  RowBound bound;
  write(bound);
  std::size_t size = bound.size();
  if (size > room) {
    RowMeasure m;
    write(m);
    if (m.size() > room) return false;
    size = m.size();
  }
  RowWriter w(out.open_row(size), size, out.scratch());
  write(w);
  out.close_row(w.end());
  return true;
}

}  // namespace brindle::exe
