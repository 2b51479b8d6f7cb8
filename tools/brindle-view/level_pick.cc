/*
 * Picks the level that serves a zoom. Each level's linear scale against the last, full-size level
 * is compared with the zoom, slackened by ZOOM_SLACK. The first level in table order that reaches
 * it wins; failing that, the largest candidate wins. Levels over the render cap are candidates
 * only when windows are served.
 */
#include "level_pick.h"

#include <cmath>
#include <optional>

#include "plugin_host/level_choice.h"

namespace brindle::view {

double level_scale(LevelSize level, LevelSize full) {
  const double full_pixels = double(full.width) * double(full.height);
  // A zero-area full level would divide by zero, so it yields 1.
  if (full_pixels <= 0) return 1.0;
  return std::sqrt(double(level.width) * double(level.height) / full_pixels);
}

std::expected<std::size_t, std::string> level_for_zoom(std::span<const LevelSize> levels, double zoom,
                                                       bool windows_served) {
  if (levels.empty()) return std::unexpected("the level table is empty");
  // The table is sorted by pixel count, so the last level is the full size.
  const LevelSize full = levels.back();
  std::optional<std::size_t> largest;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // Widened to 64 bits before multiplying, so large sides cannot wrap below the cap.
    const bool whole = std::uint64_t{levels[i].width} * levels[i].height <= host::RENDER_CAP_PIXELS;
    if (!windows_served && !whole) continue;
    // Example: HUGE at zoom 0.255 needs a scale of at least 0.24735, and the 10000 level's 0.25
    // reaches it.
    if (level_scale(levels[i], full) >= zoom * ZOOM_SLACK) return i;
    largest = i;
  }
  if (!largest) return std::unexpected("no level the plug-in can render whole");
  return *largest;
}

}  // namespace brindle::view
