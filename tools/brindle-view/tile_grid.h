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

// The whole of a level, for a plug-in that serves no windows and for the
// picture that fits the window: a key no grid reaches.
inline constexpr std::uint32_t WHOLE_LEVEL = UINT32_MAX;
inline TileKey whole_level(std::uint32_t level) { return {level, WHOLE_LEVEL, WHOLE_LEVEL}; }
inline bool is_whole_level(const TileKey& key) { return key.column == WHOLE_LEVEL; }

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
