/*
 * Chooses the level of a multi-level picture to render for a box, and scales a picture size to fit
 * inside a box while keeping its aspect. Both work on 64-bit products, so large sizes do not wrap.
 */
#include "plugin_host/level_choice.h"

#include <algorithm>
#include <optional>

namespace brindle::host {
namespace {

// 50000 × 50000 is 2.5e9, which needs 64 bits.
std::uint64_t pixels(const LevelSize& l) { return std::uint64_t{l.width} * l.height; }

}  // namespace

std::expected<std::size_t, std::string> level_for_box(std::span<const LevelSize> levels, Box box) {
  // The smallest level within `cap` that reaches the box, else the largest.
  const auto choose = [&](std::uint64_t cap, bool reaching) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const auto& l = levels[i];
      if (pixels(l) > cap) continue;
      // A level reaches the box when either of its sides reaches the box's side: 313 × 250 reaches
      // 313 × 313 by its width.
      if (reaching && !(l.width >= box.width || l.height >= box.height)) continue;
      // Reaching passes keep the smallest level and fallback passes keep the largest; on equal
      // pixel counts the earlier index stays.
      if (!chosen || (reaching ? pixels(l) < pixels(levels[*chosen]) : pixels(l) > pixels(levels[*chosen]))) chosen = i;
    }
    return chosen;
  };
  // Four passes in order: a reaching level under the render cap, then under the windowed cap, then
  // the largest under the render cap, then the largest under the windowed cap.
  for (const auto& [cap, reaching] : {std::pair{RENDER_CAP_PIXELS, true}, std::pair{WINDOWED_CAP_PIXELS, true},
                                      std::pair{RENDER_CAP_PIXELS, false}, std::pair{WINDOWED_CAP_PIXELS, false}})
    if (const auto chosen = choose(cap, reaching)) return *chosen;
  // This is also the result for an empty table.
  return std::unexpected("every level is above " + std::to_string(WINDOWED_CAP_PIXELS) + " pixels");
}

Box fit_inside(Box picture, Box box) {
  // A picture that already fits is returned as it is, never enlarged.
  if (picture.width <= box.width && picture.height <= box.height) return picture;
  // A zero side cannot be scaled, so the picture comes back unchanged.
  if (picture.width == 0 || picture.height == 0) return picture;
  const std::uint64_t w = picture.width, h = picture.height;
  // Width limits when box.width / w ≤ box.height / h.
  if (std::uint64_t{box.width} * h <= std::uint64_t{box.height} * w) {
    // Adding w/2 rounds to nearest: 313 × 250 into 256 gives (64000 + 156) / 313, which is 204.
    const std::uint64_t height = (h * box.width + w / 2) / w;
    // The clamp to at least 1 keeps a 20,000,000 × 1 strip at 256 × 1 instead of 256 × 0.
    return {box.width, static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(height, box.height)))};
  }
  const std::uint64_t width = (w * box.height + h / 2) / h;
  return {static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(width, box.width))), box.height};
}

}  // namespace brindle::host
