/*
 * Picks a stored thumbnail for the level table. One strictly smaller than the smallest planned
 * level can lead the table, and one only slightly larger can serve in that level's place. Either
 * is used only when its orientation equals the image's and keeps_aspect_ratio holds.
 */
#include "heif/thumbnail_choice.h"

#include <algorithm>

#include "heif/level_plan.h"

namespace brindle::heif {
namespace {

// Subtracts the smaller from the larger, so the unsigned difference cannot wrap.
bool within_one_pixel(std::uint32_t a, std::uint32_t b) { return (a > b ? a - b : b - a) <= 1; }

// Widened to 64 bits before multiplying, so large sides cannot overflow.
std::uint64_t pixels(ImageSize size) { return std::uint64_t{size.width} * size.height; }

}  // namespace

bool keeps_aspect_ratio(ImageSize image, ImageSize thumbnail) {
  // Example: 1000 × 766 scaled to long side 300 is 300 × 230, so 300 × 229 and 300 × 231 pass and
  // 300 × 228 fails.
  const LevelSize scaled = level_size(image.width, image.height, std::max(thumbnail.width, thumbnail.height));
  return within_one_pixel(scaled.width, thumbnail.width) && within_one_pixel(scaled.height, thumbnail.height);
}

std::optional<StoredThumbnail> choose_thumbnail(ImageSize image, std::optional<Orientation> orientation,
                                                LevelSize smallest_level, std::span<const StoredThumbnail> thumbnails) {
  std::optional<StoredThumbnail> chosen;
  // An unknown image orientation rejects every thumbnail; an unknown thumbnail orientation
  // compares unequal to any known one below.
  if (!orientation) return chosen;
  for (const StoredThumbnail& t : thumbnails) {
    if (t.orientation != orientation) continue;
    const bool smaller = t.size.width <= smallest_level.width && t.size.height <= smallest_level.height &&
                         std::max(t.size.width, t.size.height) < std::max(smallest_level.width, smallest_level.height);
    if (!smaller || !keeps_aspect_ratio(image, t.size)) continue;
    // Strict > keeps the first of equal pixel counts.
    if (!chosen || pixels(t.size) > pixels(chosen->size)) chosen = t;
  }
  return chosen;
}

std::optional<StoredThumbnail> choose_near_thumbnail(ImageSize image, std::optional<Orientation> orientation,
                                                     LevelSize smallest_level,
                                                     std::span<const StoredThumbnail> thumbnails) {
  std::optional<StoredThumbnail> chosen;
  if (!orientation) return chosen;
  const auto near = [](std::uint32_t side, std::uint32_t level) {
    // side >= level is tested first, so side - level cannot wrap. Example: 509 against 504 is 5,
    // over NEAR_LEVEL_PIXELS.
    return side >= level && side - level <= NEAR_LEVEL_PIXELS;
  };
  for (const StoredThumbnail& t : thumbnails) {
    if (t.orientation != orientation) continue;
    if (!near(t.size.width, smallest_level.width) || !near(t.size.height, smallest_level.height)) continue;
    if (!keeps_aspect_ratio(image, t.size)) continue;
    // Strict < keeps the smallest, and the first of equals.
    if (!chosen || pixels(t.size) < pixels(chosen->size)) chosen = t;
  }
  return chosen;
}

}  // namespace brindle::heif
