#include "terminal/terminal_form.h"

#include <array>
#include <utility>

namespace brindle::host {
namespace {

constexpr std::array<std::pair<std::string_view, TerminalForm>, 4> NAMES = {{
    {"sixel", TerminalForm::sixel},
    {"kitty", TerminalForm::kitty},
    {"iterm", TerminalForm::iterm},
    {"symbols", TerminalForm::symbols},
}};

// TERM values (or their prefixes, before a "-") of terminals that draw
// sixels whatever they were started with.
constexpr std::array<std::string_view, 4> SIXEL_TERMS = {"foot", "mlterm", "contour", "yaft"};

// TERM is `name` or one of its variants ("foot-direct", "screen.xterm-kitty").
bool starts_with_name(std::string_view term, std::string_view name) {
  return term.starts_with(name) &&
         (term.size() == name.size() || term[name.size()] == '-' || term[name.size()] == '.');
}

// A TERM that names one terminal (not a family that many terminals and
// multiplexers claim, such as xterm-256color): the terminal we write to,
// whatever variables the programs around it left.
std::optional<TerminalForm> form_of_terminal_named(std::string_view term) {
  if (starts_with_name(term, "screen") || starts_with_name(term, "tmux") || term == "dumb")
    return TerminalForm::symbols;
  if (term == "xterm-kitty" || term == "xterm-ghostty") return TerminalForm::kitty;
  if (term == "wezterm") return TerminalForm::iterm;
  for (const auto name : SIXEL_TERMS)
    if (starts_with_name(term, name)) return TerminalForm::sixel;
  return std::nullopt;
}

}  // namespace

std::optional<TerminalForm> terminal_form_named(std::string_view name) {
  for (const auto& [n, form] : NAMES)
    if (n == name) return form;
  return std::nullopt;
}

std::string_view terminal_form_name(TerminalForm form) {
  for (const auto& [n, f] : NAMES)
    if (f == form) return n;
  return "symbols";
}

TerminalForm terminal_form_from(const Environment& variable) {
  const auto value = [&](const char* name) -> std::string_view {
    const char* v = variable(name);
    return v ? v : "";
  };
  const std::string_view term = value("TERM"), program = value("TERM_PROGRAM");
  // The innermost program between us and the screen decides, and it is
  // the one that set TERM: screen inside kitty sets "screen…", a kitty
  // started inside tmux "xterm-kitty".
  if (const auto form = form_of_terminal_named(term)) return *form;
  // A multiplexer that gives a generic TERM still swallows image sequences
  // (tmux sets TMUX and TERM_PROGRAM, GNU screen STY).
  if (!value("TMUX").empty() || !value("STY").empty() || program == "tmux") return TerminalForm::symbols;
  if (!value("KITTY_WINDOW_ID").empty() || program == "ghostty") return TerminalForm::kitty;
  if (program == "iTerm.app" || value("LC_TERMINAL") == "iTerm2" || program == "WezTerm") return TerminalForm::iterm;
  if (!value("KONSOLE_VERSION").empty()) return TerminalForm::sixel;
  return TerminalForm::symbols;
}

ColourDepth colour_depth_from(const Environment& variable) {
  const char* term = variable("TERM");
  if (term && std::string_view(term) == "dumb") return ColourDepth::none;
  const char* v = variable("COLORTERM");
  const std::string_view colorterm = v ? v : "";
  return colorterm == "truecolor" || colorterm == "24bit" ? ColourDepth::true_colour : ColourDepth::palette_256;
}

}  // namespace brindle::host
