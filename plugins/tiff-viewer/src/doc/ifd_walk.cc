/*
 * Walks a TIFF or BigTIFF chain of top-level IFDs using raw byte reads. walk_ifds takes the byte
 * order and header kind from the file's first four bytes. For each IFD it reads the entry count,
 * then the entries and next-IFD offset in one read, keeping only the first width, height and
 * NewSubfileType entries. first_ifd_offset gives the offset a caller passes as `first`. The seen
 * set, max_ifds and a read budget shared across the chain each bound the walk.
 */
#include "doc/ifd_walk.h"

#include <array>
#include <unordered_set>
#include <utility>

namespace brindle::tiff {
namespace {

struct Format {
  bool little = true;
  bool big_tiff = false;
};

// Reads an n-byte unsigned integer (n at most 8) in the file's byte order; big-endian takes the
// bytes from the last, so {0x00, 0x2A} gives 42, as {0x2A, 0x00} does for little-endian.
std::uint64_t get(const Format& f, const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(f.little ? p[i] : p[n - 1 - i]) << (8 * i);
  return v;
}

// Offsets above INT64_MAX are refused before the signed seek, and the read must fill `out`
// entirely.
bool read_at(ByteStream& s, std::uint64_t at, std::span<std::uint8_t> out) {
  return at <= static_cast<std::uint64_t>(INT64_MAX) && s.seek(static_cast<std::int64_t>(at), SeekFrom::start) &&
         read_exact(s, out);
}

// A single inline SHORT, LONG or LONG8 value.
std::optional<std::uint64_t> inline_value(const Format& f, const std::uint8_t* entry) {
  const std::uint64_t type = get(f, entry + 2, 2);
  const std::uint64_t count = f.big_tiff ? get(f, entry + 4, 8) : get(f, entry + 4, 4);
  // Any count other than 1 is refused, so a multi-value entry yields nothing and the caller falls
  // back to 0 or no subfile type.
  if (count != 1) return std::nullopt;
  const std::uint8_t* value = entry + (f.big_tiff ? 12 : 8);
  if (type == 3) return get(f, value, 2);
  if (type == 4) return get(f, value, 4);
  // LONG8 (type 16) is accepted only in BigTIFF, whose 8-byte value field can hold it inline.
  if (type == 16 && f.big_tiff) return get(f, value, 8);
  return std::nullopt;
}

}  // namespace

std::vector<RawIfd> walk_ifds(ByteStream& stream, std::uint64_t first, std::size_t max_ifds) {
  std::vector<RawIfd> ifds;
  std::array<std::uint8_t, 4> head{};
  if (!read_at(stream, 0, head)) return ifds;
  Format f;
  // Any first byte other than 'I' is read as big-endian; the byte-order mark is not validated
  // here.
  f.little = head[0] == 'I';
  f.big_tiff = get(f, head.data() + 2, 2) == 43;
  const int count_size = f.big_tiff ? 8 : 2;
  const std::uint64_t entry_size = f.big_tiff ? 20 : 12;
  const int offset_size = f.big_tiff ? 8 : 4;

  std::unordered_set<std::uint64_t> seen;
  std::vector<std::uint8_t> entries;
  std::uint64_t budget = directory_read_budget(stream.size());
  // Ends at a zero offset, after max_ifds IFDs, or when insert reports an offset already walked,
  // which breaks a loop in the chain.
  for (std::uint64_t at = first; at != 0 && ifds.size() < max_ifds && seen.insert(at).second;) {
    std::array<std::uint8_t, 8> buf{};
    if (!read_at(stream, at, std::span(buf.data(), static_cast<std::size_t>(count_size)))) break;
    const std::uint64_t count = get(f, buf.data(), count_size);
    // An IFD cannot be longer than the file that holds it.
    if (count > stream.size() / entry_size) break;
    // The count check above keeps count * entry_size within the file size, so this sum cannot
    // overflow; e.g. a classic IFD of 10 entries costs 2 + 120 + 4 = 126 of a 1000-byte file's
    // budget of 2000.
    const std::uint64_t cost = count_size + count * entry_size + offset_size;
    if (cost > budget) break;
    budget -= cost;
    entries.resize(static_cast<std::size_t>(count * entry_size + offset_size));
    // When the whole block cannot be read, the entries alone are retried, so an IFD whose next-IFD
    // offset runs past the end of the file still yields its sizes.
    const bool whole = read_at(stream, at + count_size, entries);
    if (!whole && !read_at(stream, at + count_size, std::span(entries.data(), entries.size() - offset_size))) break;

    // libtiff reads the first entry of a tag and ignores any later one; so
    // does this walk, or a level could be listed at a size its IFD does not
    // render at.
    RawIfd ifd{at, 0, 0, std::nullopt};
    bool subfile_seen = false, width_seen = false, height_seen = false;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint8_t* e = entries.data() + i * entry_size;
      switch (get(f, e, 2)) {
        case 254:
          if (!std::exchange(subfile_seen, true)) ifd.subfile_type = inline_value(f, e);
          break;
        case 256:
          if (!std::exchange(width_seen, true)) ifd.width = inline_value(f, e).value_or(0);
          break;
        case 257:
          if (!std::exchange(height_seen, true)) ifd.height = inline_value(f, e).value_or(0);
          break;
        default: break;
      }
    }
    ifds.push_back(ifd);
    if (!whole) break;  // the next-IFD offset is cut off
    // The next-IFD offset sits right after the last of the `count` entries.
    at = get(f, entries.data() + count * entry_size, offset_size);
  }
  return ifds;
}

std::optional<std::uint64_t> first_ifd_offset(ByteStream& stream) {
  std::array<std::uint8_t, 16> head{};
  if (!read_at(stream, 0, std::span(head.data(), 8))) return std::nullopt;
  if (!((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) return std::nullopt;
  Format f;
  f.little = head[0] == 'I';
  const std::uint64_t magic = get(f, head.data() + 2, 2);
  if (magic == 42) return get(f, head.data() + 4, 4);
  // BigTIFF keeps its 8-byte first offset at byte 8, so the full 16-byte header is read again.
  if (magic == 43 && read_at(stream, 0, head)) return get(f, head.data() + 8, 8);
  return std::nullopt;
}

}  // namespace brindle::tiff
