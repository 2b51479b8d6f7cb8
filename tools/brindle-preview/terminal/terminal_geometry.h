// The size of the terminal a preview is shown in: its cells, and the pixels
// of one cell, from TIOCGWINSZ. A file manager runs its previewer with
// standard output on a pipe, so the terminal is looked for on standard
// output, standard error, standard input, then the controlling terminal
// (/dev/tty), then the terminals of the process's ancestors (their
// standard input, output and error, nearest ancestor first, at most
// ANCESTORS_ASKED of them): vifm runs a previewer in a session of its own,
// with no terminal at all, while vifm itself holds one. The first that
// answers counts.
//
// Terminals that do not report their pixel size (tmux, most that run over
// ssh) leave the pixel fields at 0: the cell is then taken to be
// DEFAULT_CELL (10 × 20, a common monospaced cell), so that pictures keep
// their aspect in symbols all the same. With no terminal at all the cells
// are DEFAULT_CELLS (80 × 24).
#pragma once

#include <sys/ioctl.h>

#include <optional>

#include "plugin_host/level_choice.h"

namespace brindle::host {

inline constexpr Box DEFAULT_CELL{10, 20};
inline constexpr Box DEFAULT_CELLS{80, 24};
inline constexpr int ANCESTORS_ASKED = 8;

struct TerminalGeometry {
  Box cells = DEFAULT_CELLS;  // columns × rows
  Box cell = DEFAULT_CELL;    // pixels of one cell

  // Pixels of a box of `box_cells`.
  Box pixels(Box box_cells) const { return {box_cells.width * cell.width, box_cells.height * cell.height}; }
};

// What a window size says; nothing when it gives no cells. Pixel fields
// that are 0 or smaller than the cells leave DEFAULT_CELL.
std::optional<TerminalGeometry> geometry_of(const winsize& size);

// The terminal's, found as above; the defaults when none answers.
TerminalGeometry terminal_geometry();

}  // namespace brindle::host
