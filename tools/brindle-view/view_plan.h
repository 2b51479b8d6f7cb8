// What the window asks the plug-ins for, decided apart from painting.
//
// First the picture that fits the window (level_for_box of the host library:
// the smallest level that fills the window along one side, within the
// render cap), fetched whole. When that level is larger than
// PREVIEW_FIRST_PIXELS and has not come after PREVIEW_DELAY, the smallest
// level is asked for meanwhile on another process, so something shows: only
// from a plug-in that serves windows (a TIFF's stored reduced levels are
// cheap; heif-viewer decodes the whole photo for any level, so there it
// would only compete with the fitting one), only where more than two
// processes serve (a TIFF without stored reduced levels reads all of itself
// for any level: the preview then takes a core for as long as the fitting
// level, which on two cores halves the fitting level's pace), and not for
// a source deeper than 8 bits: the plug-in
// stretches windows by the contrast of the last level it rendered, and
// every window must share the fitting level's (document.h).
//
// Then, as the view zooms past the fitting level, the level serving the
// zoom (level_pick.h): its tiles under the view and the margin
// (tile_grid.h) when the plug-in serves windows, else that whole level.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plugin_host/level_choice.h"
#include "tile_grid.h"
#include "viewport.h"

namespace brindle::view {

inline constexpr std::uint64_t PREVIEW_FIRST_PIXELS = 1'000'000;
inline constexpr std::chrono::milliseconds PREVIEW_DELAY{400};
inline constexpr std::size_t PREVIEW_PROCESSES = 3;

struct FirstLevels {
  std::size_t fitting = 0;
  std::optional<std::size_t> preview;  // asked for when `fitting` is late
};

std::expected<FirstLevels, std::string> first_levels(std::span<const LevelSize> levels, host::Box window,
                                                     bool windows_served, std::uint8_t bit_depth,
                                                     std::size_t processes);

// The level finer than `fitting` the view needs and its requests, best
// first; none while the fitting level serves the zoom.
struct Need {
  std::size_t level = 0;
  std::vector<TileKey> requests;
};

Need need_for_view(std::span<const LevelSize> levels, bool windows_served, std::size_t fitting,
                   const Viewport& viewport);

}  // namespace brindle::view
