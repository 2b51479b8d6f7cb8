/*
 * Maps between a level's tile grid and a view. tile_window clips a tile's square to the level.
 * tiles_for_view scales the visible full-size rectangle into level pixels and turns it into column
 * and row ranges, grown by the margin and clamped to the grid. It then orders those tiles by
 * distance from the view's centre.
 */
#include "tile_grid.h"

#include <algorithm>
#include <cmath>

namespace brindle::view {

Window tile_window(LevelSize level, TileKey key) {
  // Computed in 64 bits so that column × 512 cannot wrap. A key past the level, such as
  // whole_level's UINT32_MAX column, yields an empty window.
  const std::uint64_t x = std::uint64_t{key.column} * TILE_EDGE, y = std::uint64_t{key.row} * TILE_EDGE;
  if (x >= level.width || y >= level.height) return {};
  return {std::uint32_t(x), std::uint32_t(y), std::uint32_t(std::min<std::uint64_t>(TILE_EDGE, level.width - x)),
          std::uint32_t(std::min<std::uint64_t>(TILE_EDGE, level.height - y))};
}

std::vector<TileKey> tiles_for_view(std::uint32_t level_index, LevelSize level, LevelSize full, Rect visible) {
  if (visible.width <= 0 || visible.height <= 0 || level.width == 0 || level.height == 0 || full.width == 0 ||
      full.height == 0)
    return {};
  // Scale from full-size pixels to this level's pixels; for example, a 20000 level of a 40000
  // picture gives 0.5.
  const double sx = double(level.width) / full.width, sy = double(level.height) / full.height;
  const auto columns = std::int64_t{(level.width + TILE_EDGE - 1) / TILE_EDGE};
  const auto rows = std::int64_t{(level.height + TILE_EDGE - 1) / TILE_EDGE};
  const auto first = [](double at) { return std::int64_t(std::floor(at / TILE_EDGE)) - MARGIN_TILES; };
  // ceil − 1 keeps an edge that lies exactly on a boundary out of the next tile: an end at 1024
  // gives column 1, not 2. For x 20000..21000 at scale 1, the range is floor(39.06) − 1 = 38 to
  // ceil(41.02) − 1 + 1 = 42.
  const auto last = [](double at) { return std::int64_t(std::ceil(at / TILE_EDGE)) - 1 + MARGIN_TILES; };
  // Clamped to 0..columns−1 and 0..rows−1, so the margin never names a tile outside the level.
  const std::int64_t c0 = std::max<std::int64_t>(first(visible.x * sx), 0);
  const std::int64_t c1 = std::min(last((visible.x + visible.width) * sx), columns - 1);
  const std::int64_t r0 = std::max<std::int64_t>(first(visible.y * sy), 0);
  const std::int64_t r1 = std::min(last((visible.y + visible.height) * sy), rows - 1);

  std::vector<TileKey> tiles;
  for (std::int64_t r = r0; r <= r1; ++r)
    for (std::int64_t c = c0; c <= c1; ++c) tiles.push_back({level_index, std::uint32_t(c), std::uint32_t(r)});
  // The view's centre in level pixels; each tile is ranked by the squared distance from its own
  // centre to this point.
  const double cx = (visible.x + visible.width / 2) * sx, cy = (visible.y + visible.height / 2) * sy;
  const auto distance = [&](const TileKey& k) {
    const double dx = (k.column + 0.5) * TILE_EDGE - cx, dy = (k.row + 0.5) * TILE_EDGE - cy;
    return dx * dx + dy * dy;
  };
  // stable_sort keeps row-major order among tiles at equal distance, so the order is the same on
  // every call.
  std::stable_sort(tiles.begin(), tiles.end(), [&](const TileKey& a, const TileKey& b) { return distance(a) < distance(b); });
  return tiles;
}

}  // namespace brindle::view
