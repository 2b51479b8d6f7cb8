// Shrinks 8-bit straight-alpha RGBA pixels (rows from the top, no padding)
// by area averaging: every target pixel is the average of the source area it
// covers, source pixels cut by its edges counted by the share they cover.
// Colours are weighted by alpha, so transparent pixels (no-data, the outside
// of a cut-out) lend no colour to their neighbours; alpha itself is the
// plain average. All sums are exact integers; results are rounded to the
// nearest value.
//
// Only shrinks: a target wider or taller than the source, a side of 0, or
// fewer than width × height × 4 source bytes are refused with a one-line
// reason, and nothing is computed.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace brindle::host {

std::expected<std::vector<std::uint8_t>, std::string> shrink_rgba(std::span<const std::uint8_t> rgba,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::uint32_t target_width,
                                                                  std::uint32_t target_height);

// The source rows [first, end) that target row `target_row` of a shrink
// from `height` rows to `target_height` covers.
struct SourceRows {
  std::uint32_t first = 0, end = 0;
};
SourceRows source_rows_for(std::uint32_t height, std::uint32_t target_height, std::uint32_t target_row);

// The same shrink a band at a time, for a picture too large to hold whole:
// writes target rows [first_target_row, first_target_row + target_rows) of
// the shrink of a width × height picture to target_width × target_height
// into `out` (target_width × target_rows × 4 bytes), from `band`, the source
// rows [band_first, band_first + band_rows), which must hold every source
// row those target rows cover. The bytes are those shrink_rgba gives.
std::expected<void, std::string> shrink_rgba_rows(std::span<const std::uint8_t> band, std::uint32_t width,
                                                  std::uint32_t height, std::uint32_t band_first,
                                                  std::uint32_t band_rows, std::uint32_t target_width,
                                                  std::uint32_t target_height, std::uint32_t first_target_row,
                                                  std::uint32_t target_rows, std::span<std::uint8_t> out);

}  // namespace brindle::host
