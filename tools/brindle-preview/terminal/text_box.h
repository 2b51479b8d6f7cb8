// A text preview cut to a terminal box, so a long report (hundreds of
// thousands of lines for a large library) never floods the file manager's
// pane: at most ROWS lines, each cut to COLS columns, and when lines were
// left out, the last row says how many ("… 85990 more lines").
//
// Columns are counted as a terminal draws UTF-8: a combining mark or a
// zero-width character takes none, an East Asian wide character or an
// emoji two, a tab runs to the next multiple of 8, a byte that is not
// UTF-8 one; a wide character that would straddle the edge is left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plugin_host/level_choice.h"

namespace brindle::host {

// The columns `line` (one line, no line break) takes.
std::size_t text_columns(std::string_view line);

// `text` fitted to `cells` (columns × rows); every line ends with "\n".
std::string fit_text_to_box(std::string_view text, Box cells);

}  // namespace brindle::host
