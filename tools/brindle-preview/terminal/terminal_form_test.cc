/*
 * Checks terminal_form_from and colour_depth_from against tables of environments, each given as a
 * map of variables rather than the process's real environment. The environment helper turns a map
 * into an Environment lookup that returns null for a missing name, so the code under test meets
 * unset and empty variables as it would through getenv. Forms are compared by their names so that
 * a failing check prints a word, and each case's description is streamed after its check to tell
 * which one failed.
 */
#include "terminal/terminal_form.h"

#include <gtest/gtest.h>

#include <map>

namespace brindle::host {
namespace {

using Variables = std::map<std::string, std::string>;

// The lambda holds a reference to `variables` and hands out pointers into its strings, so the map
// must outlive every lookup; the maps here live in the case tables, which outlast their loops.
Environment environment(const Variables& variables) {
  return [&variables](const char* name) -> const char* {
    const auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  };
}

// A TERM that names one terminal wins over every other variable, so a dumb terminal inside kitty
// still gets symbols and kitty inside tmux gets kitty. A generic TERM such as xterm-256color falls
// through to TMUX, STY, KITTY_WINDOW_ID, LC_TERMINAL and KONSOLE_VERSION. "footer" is not foot
// because a name must be followed by "-", "." or nothing.
TEST(TerminalForm, ToldFromTheEnvironmentAsFileManagersTellIt) {
  const struct Case {
    const char* what;
    Variables variables;
    TerminalForm form;
  } cases[] = {
      {"nothing set", {}, TerminalForm::symbols},
      {"a plain xterm (sixels only as a VT340)", {{"TERM", "xterm-256color"}, {"XTERM_VERSION", "XTerm(379)"}},
       TerminalForm::symbols},
      {"kitty by its window", {{"TERM", "xterm-256color"}, {"KITTY_WINDOW_ID", "1"}}, TerminalForm::kitty},
      {"kitty by TERM", {{"TERM", "xterm-kitty"}}, TerminalForm::kitty},
      {"Ghostty", {{"TERM", "xterm-ghostty"}}, TerminalForm::kitty},
      {"iTerm2", {{"TERM_PROGRAM", "iTerm.app"}}, TerminalForm::iterm},
      {"iTerm2 through ssh", {{"LC_TERMINAL", "iTerm2"}, {"TERM", "xterm-256color"}}, TerminalForm::iterm},
      {"WezTerm", {{"TERM_PROGRAM", "WezTerm"}}, TerminalForm::iterm},
      {"foot", {{"TERM", "foot"}}, TerminalForm::sixel},
      {"foot's direct-colour entry", {{"TERM", "foot-direct"}}, TerminalForm::sixel},
      {"mlterm", {{"TERM", "mlterm"}}, TerminalForm::sixel},
      {"not foot, only named like it", {{"TERM", "footer"}}, TerminalForm::symbols},
      {"Konsole", {{"TERM", "xterm-256color"}, {"KONSOLE_VERSION", "230805"}}, TerminalForm::sixel},
      {"kitty, but inside tmux", {{"TERM", "tmux-256color"}, {"KITTY_WINDOW_ID", "1"}, {"TMUX", "/tmp/t,1,0"}},
       TerminalForm::symbols},
      {"GNU screen", {{"TERM", "screen.xterm-256color"}}, TerminalForm::symbols},
      {"screen's own entry", {{"TERM", "screen-256color"}, {"TERM_PROGRAM", "iTerm.app"}}, TerminalForm::symbols},
      {"an empty variable counts as unset", {{"KITTY_WINDOW_ID", ""}}, TerminalForm::symbols},
      {"GNU screen inside kitty", {{"TERM", "screen.xterm-kitty"}, {"KITTY_WINDOW_ID", "1"}, {"STY", "42.pts-0"}},
       TerminalForm::symbols},
      {"GNU screen inside kitty, screen's TERM generic",
       {{"TERM", "xterm-256color"}, {"KITTY_WINDOW_ID", "1"}, {"STY", "42.pts-0"}}, TerminalForm::symbols},
      {"tmux with a generic TERM inside iTerm2",
       {{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "tmux"}, {"LC_TERMINAL", "iTerm2"}}, TerminalForm::symbols},
      {"kitty started inside tmux", {{"TERM", "xterm-kitty"}, {"KITTY_WINDOW_ID", "1"}, {"TMUX", "/tmp/t,1,0"}},
       TerminalForm::kitty},
      {"foot started inside screen", {{"TERM", "foot"}, {"STY", "42.pts-0"}}, TerminalForm::sixel},
      {"a dumb terminal inside kitty", {{"TERM", "dumb"}, {"KITTY_WINDOW_ID", "1"}}, TerminalForm::symbols},
  };
  for (const auto& c : cases)
    EXPECT_EQ(terminal_form_name(terminal_form_from(environment(c.variables))), terminal_form_name(c.form)) << c.what;
}

TEST(TerminalForm, NamesAndColourDepth) {
  for (const auto form : {TerminalForm::sixel, TerminalForm::kitty, TerminalForm::iterm, TerminalForm::symbols})
    EXPECT_EQ(terminal_form_named(terminal_form_name(form)), form);
  // Names match exactly and with case, so "Sixel" and "iterm2" are refused like the empty string.
  for (const char* name : {"", "Sixel", "iterm2", "ascii"}) EXPECT_FALSE(terminal_form_named(name)) << name;

  // TERM=dumb is checked before COLORTERM, so it gives none even beside truecolor; any other
  // COLORTERM, or none, gives the 256-colour palette.
  const struct {
    Variables variables;
    ColourDepth depth;
  } depths[] = {
      {{}, ColourDepth::palette_256},
      {{{"COLORTERM", "truecolor"}}, ColourDepth::true_colour},
      {{{"COLORTERM", "24bit"}}, ColourDepth::true_colour},
      {{{"COLORTERM", "yes"}}, ColourDepth::palette_256},
      {{{"TERM", "dumb"}}, ColourDepth::none},
      {{{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, ColourDepth::none},
  };
  for (const auto& d : depths) EXPECT_EQ(colour_depth_from(environment(d.variables)), d.depth);
}

}  // namespace
}  // namespace brindle::host
