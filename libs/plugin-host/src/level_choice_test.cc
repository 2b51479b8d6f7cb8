/*
 * Tests level choice on tables of level sizes, and the aspect-keeping fit on pairs of sizes. The
 * tables cover TIFF halvings and HEIC levels, every fallback pass, boxes reached by one side only,
 * unsorted tables, and levels exactly at or one pixel over each cap.
 */
#include "plugin_host/level_choice.h"

#include <gtest/gtest.h>

#include <vector>

namespace brindle::host {
namespace {

using Levels = std::vector<LevelSize>;

// A single-image 10000 × 8000 TIFF: synthesized levels by halving, smallest
// first; the two largest are above the render cap.
const Levels TIFF_10000 = {{313, 250}, {625, 500}, {1250, 1000}, {2500, 2000}, {5000, 4000}, {10000, 8000}};
// A 4032 × 3024 HEIC: its long sides 504, 1008 and 2016.
const Levels HEIC_4032 = {{504, 378}, {1008, 756}, {2016, 1512}};

// For box 4000 in TIFF_10000, 5000 × 4000 reaches it but is above the render cap, so the windowed
// pass picks index 4. 4000 × 2000 (8,000,000 pixels) is at the render cap. 8000 × 8001
// (64,008,000) is over the 64,000,000 windowed cap, so index 0 is chosen by the fallback.
TEST(LevelForBox, SmallestLevelThatReachesTheBoxWithinTheCap) {
  struct Case {
    const char* name;
    Levels levels;
    Box box;
    std::size_t expected;
  } cases[] = {
      {"thumbnail from the smallest level", TIFF_10000, {256, 256}, 0},
      {"a longer side exactly the size reaches it", TIFF_10000, {313, 313}, 0},
      {"one pixel more needs the next level", TIFF_10000, {314, 314}, 1},
      {"x-large thumbnail", TIFF_10000, {1024, 1024}, 2},
      {"no level under the cap reaches it: the one above it that does, fetched in windows", TIFF_10000,
       {4000, 4000}, 4},
      {"none reaches it within the windowed cap either: the largest under the render cap", TIFF_10000,
       {9000, 9000}, 3},
      // An 8000 × 8000 TIFF with two overviews.
      {"SIZE exactly from a level above the cap", {{2000, 2000}, {4000, 4000}, {8000, 8000}}, {4000, 4000}, 1},
      {"every level above the render cap: the smallest that reaches",
       {{9000, 1000}, {5000, 5000}}, {256, 256}, 0},
      {"HEIC large thumbnail", HEIC_4032, {256, 256}, 0},
      {"HEIC bigger than every level", HEIC_4032, {4000, 4000}, 2},
      {"a wide box is reached by the width", {{400, 100}, {800, 200}}, {600, 1000}, 1},
      {"a tall box is reached by the height", {{100, 400}, {200, 800}}, {1000, 300}, 0},
      {"a picture smaller than the box is used whole", {{100, 80}}, {256, 256}, 0},
      // Tables are sorted by pixel count, but the choice must not rely on it.
      {"order of the table does not matter", {{2500, 2000}, {313, 250}, {1250, 1000}}, {1000, 1000}, 2},
      {"exactly at the cap is within it", {{1000, 1000}, {4000, 2000}}, {3000, 3000}, 1},
      {"one pixel over the cap is fetched in windows", {{1000, 1000}, {4000, 2001}}, {3000, 3000}, 1},
      {"one pixel over the windowed cap is not", {{1000, 1000}, {8000, 8001}}, {3000, 3000}, 0},
  };
  // Each case runs on its own; a failure names it.
  for (const auto& c : cases) {
    auto chosen = level_for_box(c.levels, c.box);
    ASSERT_TRUE(chosen) << c.name << ": " << chosen.error();
    EXPECT_EQ(*chosen, c.expected) << c.name;
  }
}

// 9000 × 9000 is 81,000,000 pixels, already above the 64,000,000 windowed cap.
TEST(LevelForBox, FailsWhenEveryLevelIsAboveTheWindowedCap) {
  auto chosen = level_for_box(Levels{{9000, 9000}, {50000, 50000}}, {256, 256});
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), "every level is above 64000000 pixels");
  // An empty table has no level to choose and fails too.
  EXPECT_FALSE(level_for_box(Levels{}, {256, 256}));
}

// 300 × 200 into 256 gives (51200 + 150) / 300, which is 171.
TEST(FitInside, KeepsTheAspectAndFillsTheLimitingSide) {
  struct Case {
    Box picture, box, expected;
  } cases[] = {
      {{313, 250}, {256, 256}, {256, 204}},  // 250 × 256 / 313 = 204.5… → 204
      {{250, 313}, {256, 256}, {204, 256}},
      {{300, 200}, {256, 256}, {256, 171}},  // 170.7 → 171
      {{1200, 800}, {1000, 1000}, {1000, 667}},
      {{100, 80}, {256, 256}, {100, 80}},    // fits already: never enlarged
      {{256, 256}, {256, 256}, {256, 256}},
      {{20'000'000, 1}, {256, 256}, {256, 1}},  // a strip keeps one row
      {{1, 20'000'000}, {256, 256}, {1, 256}},
      {{1000, 1000}, {200, 100}, {100, 100}},   // the height limits
      {{1000, 300}, {200, 100}, {200, 60}},     // the width limits
      {{4000, 3000}, {80, 60}, {80, 60}},       // both at once
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_inside(c.picture, c.box), c.expected)
        << c.picture.width << "x" << c.picture.height << " in " << c.box.width << "x" << c.box.height;
  }
}

}  // namespace
}  // namespace brindle::host
