// brindle-preview --terminal FILE [COLSxROWS]: what a terminal shows for
// FILE in a box of COLS × ROWS cells (by default the whole terminal),
// written to standard output, as a terminal file manager's previewer
// writes it.
//   - A text answer (the executable report) is cut to the box: its first
//     ROWS lines, each cut to COLS columns, and a last row saying how many
//     more lines there are (text_box.h).
//   - A picture: the level that best fits the box's pixels (the cells times
//     the terminal's cell size, terminal_geometry.h), shrunk to fit inside
//     them as --fit does, then encoded for the terminal
//     (terminal_picture.h) in the form the environment calls for
//     (terminal_form.h) or the one the options force.
// Bounded like the thumbnailer: the whole preview gives up after
// TERMINAL_TIME_LIMIT (or --time-limit), and any failure is one line on
// standard output, where the file manager shows it, "brindle-preview:
// REASON (cannot preview NAME)" (the reason first, so a pane's edge does
// not cut it off; control characters in NAME escaped), and its kind
// returned. No
// elapsed-time line is ever written: the terminal belongs to the file
// manager.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin_host/level_choice.h"
#include "plugin_host/outcome.h"
#include "terminal/terminal_form.h"

namespace brindle::host {

inline constexpr std::chrono::seconds TERMINAL_TIME_LIMIT{10};

struct TerminalRequest {
  std::optional<Box> cells;  // columns × rows
  std::optional<TerminalForm> form;
};

// `plugins` are the plug-ins that claim `file`, best first
// (plugins_for_file); `time_limit` replaces TERMINAL_TIME_LIMIT when set.
// Returns nothing once the preview is written, or the kind of the failure
// whose line it wrote.
std::optional<FailureKind> show_in_terminal(const std::string& file, const TerminalRequest& request,
                                            std::optional<std::chrono::seconds> time_limit,
                                            const std::vector<std::string>& plugins);

}  // namespace brindle::host
