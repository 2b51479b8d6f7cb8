// Reads back what --terminal writes, independently of libchafa:
//   kitty    the APC sequences ESC _ G keys ; base64 ESC \ joined, their
//            keys (s, v: pixels; c, r: cells) and the RGBA bytes
//   iterm    the OSC 1337 File= sequence, its width and height in cells
//            and the file it carries, read by libtiff
//   sixel    the DCS sequence: its raster size, colour registers (given in
//            percent) and bands of six rows; pixels no sixel drew keep
//            alpha 0, which ImageMagick's reader (used as well) cannot tell
//            from its background colour
//   symbols  the text without its SGR sequences, and the colours they set
// A sequence that is not there or does not parse gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindle::host::testing {

struct TerminalImage {
  std::uint32_t width = 0, height = 0;  // pixels
  std::uint32_t cols = 0, rows = 0;     // cells it is placed over
  std::vector<std::uint8_t> rgba;       // straight alpha
};

std::optional<TerminalImage> decode_kitty(const std::string& text);
// libtiff's RGBA reader gives premultiplied alpha; `rgba` is made straight
// again (so exact only where alpha is 0 or 255).
std::optional<TerminalImage> decode_iterm(const std::string& text);
// Sized by the raster attributes ("Pan;Pad;Ph;Pv); cols and rows are 0.
std::optional<TerminalImage> decode_sixel(const std::string& text);

// One row of cells of the symbols form.
struct SymbolRow {
  std::u32string symbols;                         // the characters, escapes removed
  std::vector<std::uint32_t> foreground;          // per character: 0xRRGGBB, or NO_COLOUR
  std::vector<std::uint32_t> background;
};
inline constexpr std::uint32_t NO_COLOUR = 0xFFFFFFFF;
// Rows split at line breaks (a final one ends the last row). Colours from
// 38;2 / 48;2 (24-bit) and 38;5 / 48;5 (the xterm palette), 7 (inverse)
// swaps them; 0, 39 and 49 reset.
std::vector<SymbolRow> decode_symbols(const std::string& text);

// The xterm palette's colour `index` (16 … 255) as 0xRRGGBB.
std::uint32_t xterm_colour(unsigned index);

}  // namespace brindle::host::testing
