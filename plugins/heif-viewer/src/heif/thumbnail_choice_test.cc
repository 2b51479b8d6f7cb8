/*
 * Table-driven checks of choose_thumbnail and choose_near_thumbnail. Each case gives an image
 * size, its stored thumbnails, the image's orientation and the expected chosen ID. The smallest
 * level comes from the real plan_levels and level_size, so the cases also pin what those plan for
 * typical phone sizes.
 */
#include "heif/thumbnail_choice.h"

#include <gtest/gtest.h>

#include "heif/level_plan.h"

namespace brindle::heif {
namespace {

// Built with then_rotated and then_mirrored, so the cases exercise Orientation's own composition.
// HALF_TURN keeps sizes, and QUARTER_TURN is used on a square image, where sizes cannot tell
// either.
const Orientation UPRIGHT;
const Orientation HALF_TURN = UPRIGHT.then_rotated(2);
const Orientation QUARTER_TURN = UPRIGHT.then_rotated(1);
const Orientation MIRRORED = UPRIGHT.then_mirrored(MIRROR_ABOUT_VERTICAL_AXIS);

// The 504 × 378 case fails because the long side must be strictly shorter. For 5000 × 500 the
// sides halve to 312, and 500 × 312 / 5000 = 31.2 rounds to 31, so 311 × 32 fails on its taller
// short side.
TEST(ChooseThumbnail, OnlyAFaithfulCopySmallerThanEveryLevel) {
  const struct {
    const char* what;
    ImageSize image;
    std::vector<StoredThumbnail> thumbnails;
    std::optional<LibheifItemId> chosen;
    // Cases that omit it get an upright image, and thumbnails that omit theirs get
    // StoredThumbnail's upright default.
    std::optional<Orientation> orientation = UPRIGHT;  // the image's
  } cases[] = {
      // 4032 × 3024 plans 504 × 378 as its smallest level.
      {"a phone's 320 × 240", {4032, 3024}, {{2, {320, 240}}}, 2},
      {"as large as the smallest level", {4032, 3024}, {{2, {504, 378}}}, std::nullopt},
      {"larger than the smallest level", {4032, 3024}, {{2, {640, 480}}}, std::nullopt},
      {"letterboxed: 4:3 for a 16:9 photo", {4032, 2268}, {{2, {320, 240}}}, std::nullopt},
      {"16:9 for a 16:9 photo", {4032, 2268}, {{2, {320, 180}}}, 2},
      {"pillarboxed: 4:3 for a 3:2 photo", {6000, 4000}, {{2, {320, 240}}}, std::nullopt},
      {"turned against a portrait photo", {3024, 4032}, {{2, {320, 240}}}, std::nullopt},
      {"upright with a portrait photo", {3024, 4032}, {{2, {240, 320}}}, 2},
      {"the largest of those that qualify",
       {4032, 3024},
       {{3, {160, 120}}, {4, {320, 240}}, {5, {240, 320}}, {6, {320, 180}}, {7, {504, 378}}},
       4},
      {"none stored", {4032, 3024}, {}, std::nullopt},
      // 1000 × 766 at a long side of 300 is 300 × 229.8, rounded 230.
      {"one pixel short", {1000, 766}, {{2, {300, 229}}}, 2},
      {"one pixel long", {1000, 766}, {{2, {300, 231}}}, 2},
      // heif-enc -t 300 writes this one: it truncates, then makes sides even.
      {"two pixels short", {1000, 766}, {{2, {300, 228}}}, std::nullopt},
      // 5000 × 500 plans 312 × 31 as its smallest level. 311 × 32 keeps the
      // aspect within a pixel and has the shorter long side, but more pixels.
      {"shorter long side, taller short side", {5000, 500}, {{2, {311, 32}}}, std::nullopt},
      {"shorter on both sides", {5000, 500}, {{2, {300, 30}}}, 2},
      // An image under 512 is its own only level.
      {"small image", {300, 200}, {{2, {150, 100}}}, 2},
      // Turned or mirrored against the image, with its aspect ratio.
      {"half-turned against the image", {4032, 3024}, {{2, {320, 240}, HALF_TURN}}, std::nullopt},
      {"mirrored against the image", {4032, 3024}, {{2, {320, 240}, MIRRORED}}, std::nullopt},
      {"upright against a half-turned image", {4032, 3024}, {{2, {320, 240}}}, std::nullopt, HALF_TURN},
      {"half-turned with the image", {4032, 3024}, {{2, {320, 240}, HALF_TURN}}, 2, HALF_TURN},
      {"a quarter turn against a square image", {3024, 3024}, {{2, {320, 320}, QUARTER_TURN}}, std::nullopt},
      {"the one turned with the image", {4032, 3024}, {{3, {320, 240}, HALF_TURN}, {4, {160, 120}}}, 4},
      {"thumbnail's orientation unknown", {4032, 3024}, {{2, {320, 240}, std::nullopt}}, std::nullopt},
      {"image's orientation unknown", {4032, 3024}, {{2, {320, 240}}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // front() is the smallest level since plan_levels ascends. For 4032 × 3024 the levels are 504,
    // 1008 and 2016, so this gives 504 × 378.
    const LevelSize smallest =
        level_size(c.image.width, c.image.height, plan_levels(c.image.width, c.image.height).front());
    const auto chosen = choose_thumbnail(c.image, c.orientation, smallest, c.thumbnails);
    // Only IDs are compared, and c.what names the failing case.
    EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.chosen) << c.what;
  }
}

// For the first case, 16320 halves to 510, and 12240 × 510 / 16320 = 382.5 rounds half away from
// zero to 383. The phone's 384 × 512 is therefore 1 and 2 pixels larger.
TEST(ChooseNearThumbnail, AFaithfulCopyAFewPixelsLargerServesTheSmallestLevel) {
  const struct {
    const char* what;
    ImageSize image;
    std::vector<StoredThumbnail> thumbnails;
    std::optional<LibheifItemId> chosen;
    std::optional<Orientation> orientation = UPRIGHT;  // the image's
  } cases[] = {
      // 12240 × 16320 (200 megapixels) plans 383 × 510; a phone stores 384 × 512.
      {"a phone's copy two pixels larger", {12240, 16320}, {{2, {384, 512}}}, 2},
      // 4032 × 3024 plans 504 × 378.
      {"the level's own size", {4032, 3024}, {{2, {504, 378}}}, 2},
      {"four pixels larger", {4032, 3024}, {{2, {508, 381}}}, 2},
      {"five pixels larger", {4032, 3024}, {{2, {509, 382}}}, std::nullopt},
      {"far larger", {4032, 3024}, {{2, {640, 480}}}, std::nullopt},
      {"smaller: it leads the table instead", {4032, 3024}, {{2, {320, 240}}}, std::nullopt},
      {"narrower on one side", {4032, 3024}, {{2, {506, 377}}}, std::nullopt},
      {"the smaller of two", {4032, 3024}, {{3, {508, 381}}, {4, {505, 379}}}, 4},
      {"turned against the image", {4032, 3024}, {{2, {504, 378}, HALF_TURN}}, std::nullopt},
      {"image's orientation unknown", {4032, 3024}, {{2, {504, 378}}}, std::nullopt, std::nullopt},
      {"letterboxed", {4032, 2268}, {{2, {504, 378}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const LevelSize smallest =
        level_size(c.image.width, c.image.height, plan_levels(c.image.width, c.image.height).front());
    // The lower bound is inclusive, so the level's own size 504 × 378 qualifies here, while
    // choose_thumbnail rejects it.
    const auto chosen = choose_near_thumbnail(c.image, c.orientation, smallest, c.thumbnails);
    EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.chosen) << c.what;
    // Never both: a thumbnail smaller than every level leads the table.
    if (chosen) EXPECT_FALSE(choose_thumbnail(c.image, c.orientation, smallest, c.thumbnails)) << c.what;
  }
}

}  // namespace
}  // namespace brindle::heif
