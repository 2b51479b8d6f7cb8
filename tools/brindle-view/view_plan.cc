/*
 * Decides which levels the window requests. first_levels takes the fitting level from the host
 * library and adds the smallest level as a preview only when every condition below holds.
 * need_for_view returns no requests while the zoom is served at or below the fitting level;
 * otherwise it returns that level's tiles, or the whole level.
 */
#include "view_plan.h"

#include "level_pick.h"

namespace brindle::view {

std::expected<FirstLevels, std::string> first_levels(std::span<const LevelSize> levels, host::Box window,
                                                     bool windows_served, std::uint8_t bit_depth,
                                                     std::size_t processes) {
  auto fitting = host::level_for_box(levels, window);
  if (!fitting) return std::unexpected(fitting.error());
  FirstLevels first{*fitting, std::nullopt};
  const LevelSize& level = levels[*fitting];
  // The preview needs all of these: fitting is not already level 0, it has more than 1000000
  // pixels, windows are served, the source has at most 8 bits, and at least PREVIEW_PROCESSES
  // processes run. For example, 1250² = 1562500 pixels qualifies, and 625² = 390625 does not.
  if (*fitting > 0 && std::uint64_t{level.width} * level.height > PREVIEW_FIRST_PIXELS && windows_served &&
      bit_depth <= 8 && processes >= PREVIEW_PROCESSES)
    first.preview = 0;
  return first;
}

Need need_for_view(std::span<const LevelSize> levels, bool windows_served, std::size_t fitting,
                   const Viewport& viewport) {
  auto level = level_for_zoom(levels, viewport.zoom(), windows_served);
  // When level_for_zoom gives no level, or one at or below fitting, the fitting picture serves:
  // level reports fitting and requests stay empty.
  if (!level || *level <= fitting) return {fitting, {}};
  if (!windows_served) return {*level, {whole_level(std::uint32_t(*level))}};
  return {*level, tiles_for_view(std::uint32_t(*level), levels[*level], levels.back(), viewport.visible())};
}

}  // namespace brindle::view
