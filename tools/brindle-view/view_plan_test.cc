/*
 * Tests first_levels on a table of windows, bit depths and process counts. Tests need_for_view at
 * fit, just past fit, and at 100 %, both for a tiled picture and for a whole-level photo.
 */
#include "view_plan.h"

#include <gtest/gtest.h>

namespace brindle::view {
namespace {

// 40000² without overviews, and a 12-megapixel photo.
const std::vector<LevelSize> HUGE = {{313, 313},   {625, 625},     {1250, 1250},   {2500, 2500},
                                     {5000, 5000}, {10000, 10000}, {20000, 20000}, {40000, 40000}};
// Four levels, each halving from 4032×3024, smallest first and full size last, like HUGE.
const std::vector<LevelSize> PHOTO = {{504, 378}, {1008, 756}, {2016, 1512}, {4032, 3024}};

// A 600×500 window is filled by the 625² level (index 1), which is under PREVIEW_FIRST_PIXELS. A
// 1200×1000 window needs the 1250² level (index 2, 1562500 pixels), so there bits and processes
// decide the preview.
TEST(FirstLevels, TheFittingLevelAndTheSmallestWhereItHelps) {
  struct Case {
    const char* what;
    const std::vector<LevelSize>& levels;
    host::Box window;
    bool windows;
    std::uint8_t bits;
    std::size_t processes;
    std::size_t fitting;
    std::optional<std::size_t> preview;
  } cases[] = {
      {"small window: the fitting level is small, no preview", HUGE, {600, 500}, true, 8, 2, 1, std::nullopt},
      {"large window, 8 bits: the smallest when late", HUGE, {1200, 1000}, true, 8, 3, 2, 0},
      {"the same on two processes: the fitting level alone", HUGE, {1200, 1000}, true, 8, 2, 2, std::nullopt},
      {"large window, 16 bits in windows: one contrast, no preview", HUGE, {1200, 1000}, true, 16, 4, 2, std::nullopt},
      {"a photo (no windows): the fitting level alone", PHOTO, {2000, 1400}, false, 8, 4, 2, std::nullopt},
      {"the smallest level fits: nothing before it", HUGE, {300, 200}, true, 8, 2, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = first_levels(c.levels, c.window, c.windows, c.bits, c.processes);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(got->fitting, c.fitting) << c.what;
    EXPECT_EQ(got->preview, c.preview) << c.what;
  }
}

TEST(NeedForView, NothingUntilTheZoomPassesTheFittingLevel) {
  Viewport v(40000, 40000, 1000, 1000);
  // Fit: 2.5 %, served by the 1250 level.
  EXPECT_TRUE(need_for_view(HUGE, true, 2, v).requests.empty());
  v.set_zoom(0.03);  // the 1250 level's scale is 0.03125
  // 3 % is still under the 1250 level's 3.125 %, so need_for_view finds no level above index 2 and
  // requests nothing.
  EXPECT_TRUE(need_for_view(HUGE, true, 2, v).requests.empty());
}

TEST(NeedForView, TilesOfTheZoomsLevelOrTheWholeLevel) {
  Viewport v(40000, 40000, 1000, 1000);
  v.set_zoom(1.0);
  const Need tiles = need_for_view(HUGE, true, 2, v);
  // At 100 % the full 40000 level (index 7) serves, and it is tiled because windows are served.
  EXPECT_EQ(tiles.level, 7u);
  ASSERT_FALSE(tiles.requests.empty());
  for (const auto& k : tiles.requests) EXPECT_FALSE(is_whole_level(k));
  // The centre (20000, 20000) is the corner of tiles 38/39: one of those first.
  EXPECT_TRUE(tiles.requests.front().column == 38 || tiles.requests.front().column == 39);
  // A 1000-pixel span meets at most 3 columns and 3 rows of 512, which becomes 5 × 5 with the
  // margin, so there are at most 25 tiles.
  EXPECT_LE(tiles.requests.size(), 25u);

  Viewport photo(4032, 3024, 1000, 800);
  photo.set_zoom(1.0);
  // Without windows, the zoom's level 2 lies past fitting index 1, so the single request is the
  // whole of level 2.
  const Need whole = need_for_view(PHOTO, false, 1, photo);
  EXPECT_EQ(whole.level, 2u);  // the full size is above the cap
  EXPECT_EQ(whole.requests, (std::vector<TileKey>{whole_level(2)}));
}

}  // namespace
}  // namespace brindle::view
