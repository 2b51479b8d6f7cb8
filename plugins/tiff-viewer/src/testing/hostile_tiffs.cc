/*
 * Builds TIFF byte images whose headers promise much more than they hold, for tests of memory use
 * and limits. Each starts from a small valid file that write_tiff produces and read_bytes loads.
 * Tags are then patched in place, or new IFDs are appended, using the little-endian helpers below.
 * Only IFD 0 and, for with_unknown_tags, the header's first-IFD offset are touched.
 */
#include "testing/hostile_tiffs.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <string>

#include "testing/tiff_writer.h"

namespace brindle::tiff::testing {

// A 16·listed × 16 image in 16-pixel tiles stores exactly `listed` tiles per plane. The rewritten
// tags then declare width/tile × height/tile tiles, for example 60000 × 60000 one-pixel tiles,
// while the arrays still list only the stored ones.
std::vector<std::uint8_t> declared_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t tile,
                                         std::uint32_t listed, std::uint16_t planes, bool nodata) {
  IfdFixture s;
  s.width = 16 * listed;
  s.height = s.tile_width = s.tile_height = 16;
  s.samples_per_pixel = planes;
  s.planar = planes > 1;
  if (nodata) s.gdal_nodata = std::string("0") + '\0';
  TempDir dir;
  write_tiff(dir / "small.tif", {s});
  auto bytes = read_bytes(dir / "small.tif");
  set_inline_tag(bytes, 0, TIFFTAG_IMAGEWIDTH, width);
  set_inline_tag(bytes, 0, TIFFTAG_IMAGELENGTH, height);
  set_inline_tag(bytes, 0, TIFFTAG_TILEWIDTH, tile);
  set_inline_tag(bytes, 0, TIFFTAG_TILELENGTH, tile);
  return bytes;
}

// One pixel per strip row gives `listed` stored strips. The height then declares `height` strips.
// `declared`, if set, also raises the array counts past the listed values.
std::vector<std::uint8_t> declared_strips(std::uint32_t height, std::uint32_t listed,
                                          std::optional<std::uint32_t> declared) {
  IfdFixture s;
  s.width = 1;
  s.height = listed;
  s.rows_per_strip = 1;
  TempDir dir;
  write_tiff(dir / "small.tif", {s});
  auto bytes = read_bytes(dir / "small.tif");
  set_inline_tag(bytes, 0, TIFFTAG_IMAGELENGTH, height);
  if (declared) declare_chunk_arrays(bytes, false, *declared);
  return bytes;
}

std::vector<std::uint8_t> with_page_room(std::vector<std::uint8_t> bytes) {
  // Appends 8192 zero bytes after all the file's structures.
  bytes.resize(bytes.size() + 8192);
  return bytes;
}

// Only the counts change and the array offsets stay the same, so a large count makes an array run
// past the listed values, possibly past the file's end.
void declare_chunk_arrays(std::vector<std::uint8_t>& bytes, bool tiled, std::uint32_t count) {
  set_tag_count(bytes, 0, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, count);
  set_tag_count(bytes, 0, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, count);
}

namespace {

void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | b[at + 1] << 8; }

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is cast first because shifting an int-promoted byte of 0x80 or more left by 24
  // would overflow int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

constexpr std::size_t ENTRY = 12;
constexpr std::uint32_t FIRST_UNKNOWN_TAG = 1000;

std::vector<std::uint8_t> small_grey() {
  TempDir dir;
  write_tiff(dir / "small.tif", {deflate_grey(16, 16)});
  return read_bytes(dir / "small.tif");
}

}  // namespace

// For example, a size of base + 2400 gives 100 declared entries and 300 overlapping IFDs, each 4
// bytes after the last. The file ends at base + 2402 bytes. Reading every IFD means reading 300 ×
// 100 entries from those few bytes. A size at or below base gives no new IFDs, and the first IFD
// then points at a zero entry count.
std::vector<std::uint8_t> overlapping_ifds(std::size_t size) {
  auto bytes = small_grey();
  const std::size_t base = (bytes.size() + 3) / 4 * 4;
  // Entry counts of `declared` entries reach from base + 4k + 2 over the
  // counts of the later IFDs to the run of next-IFD offsets.
  const std::size_t declared = std::min<std::size_t>((size - std::min(size, base)) / (2 * ENTRY), 0xFFFF);
  // The 4 × 3·declared bytes of counts and tags equal one IFD's 12·declared bytes of entries. So
  // IFD 0's entries end exactly where the run of next-IFD offsets starts.
  const std::size_t ifds = 3 * declared;
  const std::size_t offsets = base + 2 + ENTRY * declared;
  bytes.resize(offsets + 4 * ifds, 0);
  for (std::size_t k = 0; k < ifds; ++k) {
    put_u16(bytes, base + 4 * k, static_cast<std::uint32_t>(declared));
    put_u16(bytes, base + 4 * k + 2, FIRST_UNKNOWN_TAG + static_cast<std::uint32_t>(k % 30000));
    // IFD k's entries end at offsets + 4k, where its next-IFD offset is read. It chains to IFD k +
    // 1, and the last IFD ends the chain with 0.
    put_u32(bytes, offsets + 4 * k, k + 1 < ifds ? static_cast<std::uint32_t>(base + 4 * (k + 1)) : 0);
  }
  const std::size_t first = ifd_offset(bytes, 0);
  // The original IFD's next-IFD offset is pointed at base, so the chain follows the real image.
  put_u32(bytes, first + 2 + ENTRY * u16_at(bytes, first), static_cast<std::uint32_t>(base));
  return bytes;
}

// Rewrites IFD 0 at the file's end with `count` more one-value SHORT entries, each with value 0.
// The existing entries are kept and the whole list is sorted by tag.
std::vector<std::uint8_t> with_unknown_tags(const IfdFixture& ifd, std::uint16_t count) {
  TempDir dir;
  write_tiff(dir / "image.tif", {ifd});
  auto bytes = read_bytes(dir / "image.tif");
  const std::size_t old = ifd_offset(bytes, 0);
  const std::size_t listed = u16_at(bytes, old);
  std::vector<std::array<std::uint8_t, ENTRY>> entries(listed);
  for (std::size_t i = 0; i < listed; ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(old + 2 + ENTRY * i), ENTRY, entries[i].begin());
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, ENTRY> e{};
    const std::uint32_t tag = FIRST_UNKNOWN_TAG + i;
    e[0] = static_cast<std::uint8_t>(tag);
    e[1] = static_cast<std::uint8_t>(tag >> 8);
    e[2] = TIFF_SHORT;
    e[4] = 1;  // one value
    entries.push_back(e);
  }
  // Entries in ascending tag order, as the format asks.
  std::ranges::sort(entries, {}, [](const auto& e) { return e[0] | e[1] << 8; });
  // The old next-IFD offset is kept, so any later IFDs stay chained.
  const std::uint32_t next = u32_at(bytes, old + 2 + ENTRY * listed);
  // The new IFD starts at the next even offset past the old end.
  const std::size_t at = (bytes.size() + 1) / 2 * 2;
  bytes.resize(at + 2 + ENTRY * entries.size() + 4, 0);
  put_u16(bytes, at, static_cast<std::uint32_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::ranges::copy(entries[i], bytes.begin() + static_cast<std::ptrdiff_t>(at + 2 + ENTRY * i));
  }
  put_u32(bytes, at + 2 + ENTRY * entries.size(), next);
  // The header's first-IFD offset, at byte 4, now names the new IFD. The old IFD stays in the file
  // but is no longer reached.
  put_u32(bytes, 4, static_cast<std::uint32_t>(at));
  return bytes;
}

}  // namespace brindle::tiff::testing
