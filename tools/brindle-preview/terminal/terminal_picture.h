// A picture encoded for a terminal with libchafa, one terminal pixel per
// picture pixel: the caller has already shrunk it to the pixels it may
// take (level_choice.h), so nothing here scales it again.
//   sixel    the picture at its own size, padded at the bottom with
//            transparent rows to a multiple of six (a sixel band); pixels
//            under half opaque are not drawn, so the terminal's background
//            shows through no-data
//   kitty    padded at the right and bottom with transparent pixels to
//            whole cells and placed over those cells; alpha kept
//   iterm    the same, as iTerm2's inline image (an uncompressed TIFF)
//   symbols  the same whole cells, one line of coloured block symbols per
//            row of cells, in `depth`'s colours; cells under half opaque
//            keep the terminal's own background
// The text ends with a line break. Fails, with nothing encoded, on a
// picture of no pixels, fewer bytes than width × height × 4, or a cell of
// no pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "plugin_host/level_choice.h"
#include "terminal/terminal_form.h"

namespace brindle::host {

// `rgba`: straight alpha, rows from the top, no padding; `cell`: the
// pixels of one terminal cell.
std::expected<std::string, std::string> encode_for_terminal(std::span<const std::uint8_t> rgba, Box picture,
                                                            Box cell, TerminalForm form,
                                                            ColourDepth depth = ColourDepth::true_colour);

// The cells a picture of `picture` pixels covers: every cell it touches.
Box cells_covered(Box picture, Box cell);

}  // namespace brindle::host
