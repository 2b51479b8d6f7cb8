/*
 * Checks level_for_zoom on tables of square, photo-shaped and over-cap levels, with and without
 * windows. It also checks the two failures and that level_scale weighs both sides.
 */
#include "level_pick.h"

#include <gtest/gtest.h>

#include <vector>

namespace brindle::view {
namespace {

// A 40000² picture without overviews: levels by halving down to 312².
const std::vector<LevelSize> HUGE = {{313, 313},   {625, 625},     {1250, 1250},   {2500, 2500},
                                     {5000, 5000}, {10000, 10000}, {20000, 20000}, {40000, 40000}};
// Photos whose full size is above the cap: only a window could serve 100 %.
const std::vector<LevelSize> PHOTO = {{504, 378}, {1008, 756}, {2016, 1512}, {4032, 3024}};
// The test expects level 3 (15.36 megapixels) with windows and level 2 without, so 4800 × 3200
// lies above the cap.
const std::vector<LevelSize> PHOTO_OVER_CAP = {{600, 400}, {1200, 800}, {2400, 1600}, {4800, 3200}};

// Worked numbers: a 1000-pixel fit is zoom 0.025, which needs 0.02425. The 625 level gives
// 0.015625 and falls short, while the 1250 level gives 0.03125 and serves. At 0.2625 the bar is
// 0.254625, above the 10000 level's 0.25, so level 6 serves. At 1.0 without windows no candidate
// reaches 0.97, so the largest candidate, 2500² (index 3), is returned.
TEST(LevelForZoom, PicksTheSmallestLevelThatReachesTheZoom) {
  struct Case {
    const char* what;
    const std::vector<LevelSize>& levels;
    double zoom;
    bool windows;
    std::size_t level;
  } cases[] = {
      {"100 % of the huge picture is its full level", HUGE, 1.0, true, 7},
      {"above 100 % still the full level", HUGE, 4.0, true, 7},
      {"a fit of 1000 px wide takes the 1250 level", HUGE, 1000.0 / 40000, true, 2},
      {"exactly a level's scale takes that level", HUGE, 0.25, true, 5},
      {"a hair above a level's scale keeps it", HUGE, 0.2501, true, 5},
      {"2 % above a level's scale keeps it", HUGE, 0.255, true, 5},
      {"5 % above takes the next", HUGE, 0.2625, true, 6},
      {"tiny zoom takes the smallest", HUGE, 0.0001, true, 0},
      {"without windows, no level above the cap", HUGE, 1.0, false, 3},
      {"without windows, below the cap as usual", HUGE, 0.03, false, 2},
      {"a 12-megapixel photo at 100 % without windows: under the cap", PHOTO, 1.0, false, 2},
      {"the same photo at 40 %", PHOTO, 0.4, false, 2},
      {"photo at 30 %", PHOTO, 0.3, false, 2},
      {"photo above the cap at 100 % with windows", PHOTO_OVER_CAP, 1.0, true, 3},
      {"photo above the cap at 100 % without windows", PHOTO_OVER_CAP, 1.0, false, 2},
  };
  for (const auto& c : cases) {
    auto got = level_for_zoom(c.levels, c.zoom, c.windows);
    // Prints the error text so a failing case says why no level came back.
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
    EXPECT_EQ(*got, c.level) << c.what;
  }
}

TEST(LevelForZoom, FailsWithoutAUsableLevel) {
  const std::vector<LevelSize> over_cap = {{4000, 4000}};
  EXPECT_EQ(level_for_zoom(over_cap, 0.1, false).error(), "no level the plug-in can render whole");
  // With windows served the same level is a candidate, and its scale of 1 reaches 0.097.
  EXPECT_EQ(level_for_zoom(over_cap, 0.1, true).value(), 0u);
  EXPECT_EQ(level_for_zoom({}, 1.0, true).error(), "the level table is empty");
}

TEST(LevelScale, CountsBothSides) {
  // A level rounded up on one side only (ceil of odd sizes) is a hair over.
  EXPECT_NEAR(level_scale({313, 250}, {10000, 8000}), 1.0 / 32, 0.0005);
  EXPECT_DOUBLE_EQ(level_scale({10000, 8000}, {10000, 8000}), 1.0);
}

}  // namespace
}  // namespace brindle::view
