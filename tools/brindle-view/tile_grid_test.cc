#include "tile_grid.h"

#include <gtest/gtest.h>

#include <set>

namespace brindle::view {
namespace {

TEST(TileWindow, EdgeTilesAreClipped) {
  const LevelSize level{1300, 600};
  EXPECT_EQ(tile_window(level, {0, 0, 0}), (Window{0, 0, 512, 512}));
  EXPECT_EQ(tile_window(level, {0, 2, 1}), (Window{1024, 512, 276, 88}));
  EXPECT_EQ(tile_window(level, {0, 3, 0}), (Window{}));
}

TEST(TilesForView, CoverTheVisibleAreaAndTheMarginNearestFirst) {
  const LevelSize full{40000, 40000};
  // 100 % of the full level, a 1000 × 800 window at (20000, 20000).
  const Rect visible{20000, 20000, 1000, 800};
  const auto tiles = tiles_for_view(7, full, full, visible);
  // Columns 39..41 seen (20000/512 = 39.06), rows 39..40; plus one around.
  std::set<std::pair<std::uint32_t, std::uint32_t>> got;
  for (const auto& t : tiles) {
    EXPECT_EQ(t.level, 7u);
    got.insert({t.column, t.row});
  }
  EXPECT_EQ(got.size(), tiles.size()) << "no tile twice";
  std::set<std::pair<std::uint32_t, std::uint32_t>> expected;
  for (std::uint32_t c = 38; c <= 42; ++c)
    for (std::uint32_t r = 38; r <= 41; ++r) expected.insert({c, r});
  EXPECT_EQ(got, expected);
  // The tile under the view's centre (20500, 20400) comes first.
  EXPECT_EQ(tiles.front().column, 40u);
  EXPECT_EQ(tiles.front().row, 39u);
}

TEST(TilesForView, MapsThroughTheLevelScaleAndStopsAtTheEdges) {
  const LevelSize full{40000, 40000}, half{20000, 20000};
  // The top-left corner of the picture at 50 %: full pixels 0..2000 are
  // level pixels 0..1000, tiles 0..1 plus the margin to the right only.
  const auto tiles = tiles_for_view(6, half, full, {0, 0, 2000, 1600});
  std::set<std::pair<std::uint32_t, std::uint32_t>> got;
  for (const auto& t : tiles) got.insert({t.column, t.row});
  std::set<std::pair<std::uint32_t, std::uint32_t>> expected;
  for (std::uint32_t c = 0; c <= 2; ++c)
    for (std::uint32_t r = 0; r <= 2; ++r) expected.insert({c, r});
  EXPECT_EQ(got, expected);
  // The bottom-right corner: the last column is 39 (20000 / 512 = 39.06).
  const auto corner = tiles_for_view(6, half, full, {39000, 39000, 1000, 1000});
  for (const auto& t : corner) {
    EXPECT_LE(t.column, 39u);
    EXPECT_LE(t.row, 39u);
  }
  EXPECT_TRUE(tiles_for_view(6, half, full, {0, 0, 0, 0}).empty());
}

}  // namespace
}  // namespace brindle::view
