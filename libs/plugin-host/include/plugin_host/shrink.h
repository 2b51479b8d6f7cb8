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

}  // namespace brindle::host
