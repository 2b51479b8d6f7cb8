/*
 * Finds palette-coded IFDs in a TIFF or BigTIFF chain and serves the file through PatchedReader
 * with those PhotometricInterpretation values overwritten. scan_palette_patches walks the IFD
 * chain as walk_ifds does, under the same read budget. For each matching entry it records the file
 * offset of the value and replacement bytes in the file's byte order. PatchedReader forwards every
 * read and seek to the wrapped stream and tracks the position itself, so the patches overlapping
 * each read can be copied over the returned bytes.
 */
#include "doc/patched_reader.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "doc/ifd_walk.h"

namespace brindle::tiff {
namespace {

struct Layout {
  bool little = true;
  bool big_tiff = false;
  std::uint64_t count_size() const { return big_tiff ? 8 : 2; }
  std::uint64_t entry_size() const { return big_tiff ? 20 : 12; }
  std::uint64_t value_at() const { return big_tiff ? 12 : 8; }
};

std::uint64_t get(const Layout& l, const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint64_t byte = l.little ? p[i] : p[n - 1 - i];
    v |= byte << (8 * i);
  }
  return v;
}

// Reads an n-byte integer at an absolute offset, passing on the stream's seek or read error;
// offsets above INT64_MAX fail before the signed seek.
std::expected<std::uint64_t, std::string> read_uint(ByteStream& s, const Layout& l, std::uint64_t at, int n) {
  if (at > static_cast<std::uint64_t>(INT64_MAX)) return std::unexpected(std::string("offset out of range"));
  if (auto r = s.seek(static_cast<std::int64_t>(at), SeekFrom::start); !r) return std::unexpected(r.error());
  std::array<std::uint8_t, 8> buf{};
  if (auto r = read_exact(s, std::span(buf.data(), static_cast<std::size_t>(n))); !r) {
    return std::unexpected(r.error());
  }
  return get(l, buf.data(), n);
}

}  // namespace

std::expected<std::vector<BytePatch>, std::string> scan_palette_patches(ByteStream& stream) {
  std::vector<BytePatch> patches;
  if (auto r = stream.seek(0, SeekFrom::start); !r) return std::unexpected(r.error());
  std::array<std::uint8_t, 16> header{};
  auto got = stream.read(header);
  if (!got) return std::unexpected(got.error());
  // A short read is not an error here: fewer than 8 header bytes, or fewer than 16 for BigTIFF,
  // mean no TIFF header and so no patches.
  if (*got < 8) return patches;

  Layout l;
  if (header[0] == 'I' && header[1] == 'I') {
    l.little = true;
  } else if (header[0] == 'M' && header[1] == 'M') {
    l.little = false;
  } else {
    // Neither byte-order mark means the stream is not a TIFF file, so there is nothing to patch.
    return patches;
  }
  const std::uint64_t magic = get(l, header.data() + 2, 2);
  std::uint64_t offset = 0;
  if (magic == 42) {
    offset = get(l, header.data() + 4, 4);
  } else if (magic == 43) {
    if (*got < 16) return patches;
    l.big_tiff = true;
    offset = get(l, header.data() + 8, 8);
  } else {
    return patches;
  }

  const int count_bytes = static_cast<int>(l.count_size());
  const int offset_bytes = l.big_tiff ? 8 : 4;
  std::unordered_set<std::uint64_t> visited;
  std::uint64_t budget = directory_read_budget(stream.size());
  std::vector<std::uint8_t> entries;
  while (offset != 0) {
    if (!visited.insert(offset).second) break;
    // The offset was already inserted, so this stops once more than MAX_SCANNED_IFDS distinct IFDs
    // have been reached.
    if (visited.size() > MAX_SCANNED_IFDS) break;
    auto count = read_uint(stream, l, offset, count_bytes);
    if (!count) return std::unexpected(count.error());
    // Only the first MAX_SCANNED_ENTRIES entries are examined; the full count still places the
    // next-IFD offset further down.
    const std::uint64_t scanned = std::min(*count, MAX_SCANNED_ENTRIES);
    const std::uint64_t first_entry = offset + l.count_size();
    const std::uint64_t entry_bytes = scanned * l.entry_size();
    // Entries past the end fail the scan, as reading them one by one would;
    // entries the budget has no room for end it.
    if (first_entry > stream.size() || entry_bytes > stream.size() - first_entry) {
      return std::unexpected(std::string("unexpected end of file"));
    }
    // Same per-IFD cost as in walk_ifds, counted on the scanned entries only, against a budget of
    // twice the file size.
    const std::uint64_t cost = l.count_size() + entry_bytes + offset_bytes;
    if (cost > budget) break;
    budget -= cost;
    entries.resize(static_cast<std::size_t>(entry_bytes));
    if (auto r = stream.seek(static_cast<std::int64_t>(first_entry), SeekFrom::start); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = read_exact(stream, entries); !r) return std::unexpected(r.error());
    for (std::uint64_t i = 0; i < scanned; ++i) {
      const std::uint8_t* e = entries.data() + i * l.entry_size();
      const std::uint64_t tag = get(l, e, 2);
      const std::uint64_t type = get(l, e + 2, 2);
      const std::uint64_t n = l.big_tiff ? get(l, e + 4, 8) : get(l, e + 4, 4);
      // A SHORT held inline is left-justified in the value field, so its two bytes come first in
      // either byte order.
      const std::uint64_t value = get(l, e + l.value_at(), 2);
      // Tag 262 is PhotometricInterpretation; a single SHORT 3 (palette) is rewritten to 1
      // (BlackIsZero), encoded little- or big-endian to match the file.
      if (tag == 262 && type == 3 && n == 1 && value == 3) {
        // The patch points at the value field itself: IFD offset + count field + entry index *
        // entry size + value offset; e.g. classic entry 2 of an IFD at 8 gives 8 + 2 + 24 + 8 =
        // 42.
        BytePatch p{first_entry + i * l.entry_size() + l.value_at(), {}};
        p.bytes = l.little ? std::vector<std::uint8_t>{1, 0} : std::vector<std::uint8_t>{0, 1};
        patches.push_back(std::move(p));
      }
    }
    // The full entry count places the next-IFD offset, even past the scanned
    // entries; an overflowing or unreadable offset just ends the chain.
    std::uint64_t next_at = 0;
    if (__builtin_mul_overflow(*count, l.entry_size(), &next_at) ||
        __builtin_add_overflow(next_at, offset + l.count_size(), &next_at)) {
      break;
    }
    auto next = read_uint(stream, l, next_at, offset_bytes);
    // A failed next-offset read keeps the patches found so far; only failures up to reading the
    // entries fail the whole scan.
    if (!next) break;
    offset = *next;
  }
  return patches;
}

// position_ starts at the wrapped stream's current position, so patch offsets stay absolute even
// for a stream that was already moved.
PatchedReader::PatchedReader(std::unique_ptr<ByteStream> inner, std::vector<BytePatch> patches)
    : inner_(std::move(inner)), patches_(std::move(patches)), position_(inner_->position()) {}

std::expected<std::size_t, std::string> PatchedReader::read(std::span<std::uint8_t> out) {
  auto got = inner_->read(out);
  // On a read error position_ is not advanced.
  if (!got) return got;
  const std::uint64_t begin = position_;
  // The bytes just read span [begin, end). Each patch overlapping it is copied over the matching
  // bytes in list order, so a later overlapping patch wins. E.g. a 2-byte patch at 100 and a
  // 2-byte read at 99 give lo 100 and hi 101, so only out[1] = bytes[0].
  const std::uint64_t end = begin + *got;
  for (const auto& p : patches_) {
    const std::uint64_t p_end = p.offset + p.bytes.size();
    const std::uint64_t lo = std::max(begin, p.offset);
    const std::uint64_t hi = std::min(end, p_end);
    for (std::uint64_t at = lo; at < hi; ++at) out[at - begin] = p.bytes[at - p.offset];
  }
  position_ = end;
  return got;
}

std::expected<std::uint64_t, std::string> PatchedReader::seek(std::int64_t offset, SeekFrom from) {
  auto r = inner_->seek(offset, from);
  // Only a successful seek moves position_, to the absolute position the wrapped stream reports,
  // so later reads line up with the patch offsets.
  if (r) position_ = *r;
  return r;
}

}  // namespace brindle::tiff
