// The forms a picture can take in a terminal, and which one a terminal
// takes, told from the environment the way terminal file managers tell it:
//   kitty    the kitty graphics protocol: kitty (KITTY_WINDOW_ID, TERM
//            xterm-kitty) and Ghostty (TERM xterm-ghostty, TERM_PROGRAM
//            ghostty)
//   iterm    iTerm2's inline images: iTerm2 (TERM_PROGRAM iTerm.app, or
//            LC_TERMINAL iTerm2 through ssh) and WezTerm (TERM_PROGRAM
//            WezTerm, TERM wezterm)
//   sixel    DEC sixels: foot, mlterm, contour, yaft (by TERM), Konsole
//            (KONSOLE_VERSION); xterm only when asked for, since it draws
//            sixels only when started as a VT340 (-ti vt340)
//   symbols  coloured Unicode block symbols: every other terminal, and
//            inside tmux or GNU screen (TERM screen… or tmux…; or TMUX,
//            STY or TERM_PROGRAM tmux with a generic TERM), which pass
//            images through only when told to
// The innermost program decides: TERM, which it sets, first (screen inside
// kitty gets symbols, a kitty started inside tmux kitty images); the
// variables that outer programs leave behind only where TERM is generic.
// A file manager that draws the picture itself (lf's sixels) or a user
// forces a form with --terminal-format.
//
// Symbols take 24-bit colour where COLORTERM says the terminal has it
// ("truecolor" or "24bit", as chafa and most tools read it), the 256
// colours of the xterm palette otherwise: a previewer whose file manager
// parses only those (ranger) runs it without COLORTERM. TERM=dumb gets
// plain text: ASCII symbols and no escape sequence at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::host {

enum class TerminalForm { sixel, kitty, iterm, symbols };

// "sixel", "kitty", "iterm" or "symbols"; nothing for any other name.
std::optional<TerminalForm> terminal_form_named(std::string_view name);
std::string_view terminal_form_name(TerminalForm form);

// `variable` looks a variable up (std::getenv by default): null or empty
// both count as unset.
using Environment = std::function<const char*(const char*)>;
TerminalForm terminal_form_from(const Environment& variable);

enum class ColourDepth { none, palette_256, true_colour };
ColourDepth colour_depth_from(const Environment& variable);

}  // namespace brindle::host
