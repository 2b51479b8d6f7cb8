// The tiles a view needs. Each level is cut into a grid of TILE_EDGE square
// tiles from its top-left corner (those on the right and bottom edges are
// smaller); a tile is one render_region window, TILE_EDGE² pixels (1 MiB of
// RGBA), far under the render cap. The tiles a view needs are those meeting
// its visible area grown by MARGIN_TILES tiles on every side, nearest to the
// view's centre first, so the centre fills in first and a short pan finds
// its tiles fetched.
#pragma once

#include <compare>
#include <cstdint>
#include <vector>

#include "plugin_protocol/image_payload.h"
#include "viewport.h"

namespace brindle::view {

inline constexpr std::uint32_t TILE_EDGE = 512;
inline constexpr std::uint32_t MARGIN_TILES = 1;

struct TileKey {
  std::uint32_t level = 0, column = 0, row = 0;
  friend auto operator<=>(const TileKey&, const TileKey&) = default;
};

// A window of a level, in that level's pixels.
struct Window {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Window&, const Window&) = default;
};

// The tile's window, clipped to the level's size.
Window tile_window(LevelSize level, TileKey key);

// The tiles of level `level_index` (of size `level`) that cover `visible`
// (in full-size pixels; `full` is the full size) plus the margin, nearest to
// the centre of `visible` first. Empty when `visible` is empty.
std::vector<TileKey> tiles_for_view(std::uint32_t level_index, LevelSize level, LevelSize full, Rect visible);

}  // namespace brindle::view
