// Which level of a level table serves a zoom. The zoom is screen pixels per
// pixel of the full-size picture (the largest level); a level's scale is its
// size over the full size. The level that serves a zoom is the smallest whose
// scale reaches it (within ZOOM_SLACK, so a fit that lands a hair above a
// level's scale does not fetch four times the pixels), or the largest
// candidate when none does. Candidates are every level when the plug-in
// serves windows of a level (tiles); otherwise only the levels one level
// request may carry (at most RENDER_CAP_PIXELS). Fails with "no level the
// plug-in can render whole" when windows are not served and every level is
// above the cap, and with "the level table is empty" on an empty table.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "plugin_protocol/image_payload.h"

namespace brindle::view {

// A level 3 % short of the zoom still serves it: the stretch is not seen.
inline constexpr double ZOOM_SLACK = 0.97;

// The scale of `level` against `full` (the largest level): its linear size
// ratio, taken over the pixel counts so both sides count.
double level_scale(LevelSize level, LevelSize full);

// The index in `levels` (table order, smallest first) serving `zoom`.
std::expected<std::size_t, std::string> level_for_zoom(std::span<const LevelSize> levels, double zoom,
                                                       bool windows_served);

}  // namespace brindle::view
