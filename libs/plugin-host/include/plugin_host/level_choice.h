// Which level of a level table to fetch for a picture that must fit a box
// (a thumbnail of SIZE is a SIZE × SIZE box), and the size it is shrunk to.
//
// A level "reaches" the box when it fills the box along at least one side
// (width ≥ the box's width or height ≥ the box's height), so shrinking it to
// fit loses nothing. The choice is the smallest level, by pixel count, that
// reaches the box among the levels the plug-ins render in one piece (at most
// RENDER_CAP_PIXELS); if none reaches it, the smallest that reaches it among
// the levels of at most WINDOWED_CAP_PIXELS, which are fetched window by
// window (a thumbnail of 4000 from an 8000 × 8000 TIFF whose levels are
// 8000, 4000 and 2000 pixels wide is exactly 4000 wide, as promised, not the
// 2000 of the largest level under the render cap); if none reaches it
// either, the largest level under the render cap, then the largest under the
// windowed cap. It fails only when every level is above that ("every level
// is above 64000000 pixels").
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "plugin_protocol/image_payload.h"

namespace brindle::host {

// The most pixels a plug-in renders as one level (both image plug-ins).
inline constexpr std::uint64_t RENDER_CAP_PIXELS = 8'000'000;

// The most pixels of a level fetched window by window to fit a box.
inline constexpr std::uint64_t WINDOWED_CAP_PIXELS = 64'000'000;

struct Box {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

// The index in `levels` (the level table's frames, in table order).
std::expected<std::size_t, std::string> level_for_box(std::span<const LevelSize> levels, Box box);

// `picture` shrunk to fit inside `box` with its aspect kept: unchanged when
// it fits already; otherwise the side that limits equals the box's and the
// other is rounded to the nearest pixel, at least 1.
Box fit_inside(Box picture, Box box);

}  // namespace brindle::host
