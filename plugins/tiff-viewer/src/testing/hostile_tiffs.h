// Tiny TIFF files that declare far more than they hold: huge images of
// one-pixel tiles or one-row strips whose offset arrays list only a few of
// them or run past the end of the file, and huge band-separate tiles with a
// GDAL no-data value; and files whose directories cost the square of their
// size to read naively. libtiff writes a small image, whose tags are then
// rewritten or added to. The limit tests and the fuzzing seeds use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "testing/tiff_writer.h"

namespace brindle::tiff::testing {

// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose
// shadow memory and checks put time and memory figures off any limit.
constexpr bool under_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

// An image of `listed` 16 x 16 grey tiles in a row (per plane, so its
// arrays list `listed` x `planes` tiles) made to declare `width` x `height`
// pixels in tiles of `tile` x `tile`; band-separate when `planes` > 1, with
// a no-data value of 0 when `nodata`.
std::vector<std::uint8_t> declared_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t tile,
                                         std::uint32_t listed, std::uint16_t planes, bool nodata);

// A one-pixel-wide grey image of `listed` one-row strips made to declare
// `height` rows, one strip each; with `declared`, its offset and byte-count
// arrays declare that many values, reaching past the end of the file.
std::vector<std::uint8_t> declared_strips(std::uint32_t height, std::uint32_t listed,
                                          std::optional<std::uint32_t> declared = std::nullopt);

// The bytes with 8 KiB of zeros after them: libtiff reads a long offset
// array a page at a time, and fails for a page the file does not hold, so
// that one of a few values declaring millions can be read.
std::vector<std::uint8_t> with_page_room(std::vector<std::uint8_t> bytes);

// Sets the number of values the offset and byte-count arrays of a file of
// the above declare.
void declare_chunk_arrays(std::vector<std::uint8_t>& bytes, bool tiled, std::uint32_t count);

// A small grey image whose IFD chain goes on into IFDs 4 bytes apart, each
// declaring as many entries as reach over the same bytes, the whole file
// about `size` bytes (up to 1.5 MiB): IFD k holds its entry count at
// base + 4k and an unregistered tag at base + 4k + 2, and its next-IFD
// offset lies in a run of offsets after the entries: about size / 8 IFDs
// of size / 2 bytes each.
std::vector<std::uint8_t> overlapping_ifds(std::size_t size);

// The image of `ifd` with `count` more entries in its IFD, each a single
// SHORT of a distinct tag that libtiff does not know (1000 and up).
std::vector<std::uint8_t> with_unknown_tags(const IfdFixture& ifd, std::uint16_t count);

}  // namespace brindle::tiff::testing
