// The host tool's command line (USAGE below). parse_options reads the
// arguments after the program name and fails with a one-line reason for
// anything it cannot take: an unknown option, a missing or malformed value,
// options that exclude each other.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "plugin_host/level_choice.h"
#include "terminal/terminal_preview.h"

namespace brindle::host {

// Printed text only: parse_options never reads it, so an option has to be added both here and in
// the parser's loop. It shows the four forms that match the modes parse_options picks after its
// loop.
inline constexpr char USAGE[] =
    "usage: brindle-preview [--plugin EXE] [--plugin-dir DIR] [--time-limit S] [--shm] [--] FILE\n"
    "                       [--level N | --region N X Y W H | --fit WxH]\n"
    "                       [--out IMAGE.png | --out -] [--raw PAYLOAD]\n"
    "       brindle-preview [--plugin EXE] [--plugin-dir DIR] [--time-limit S]\n"
    "                       --thumbnail SIZE INPUT OUTPUT.png\n"
    "       brindle-preview [--plugin EXE] [--plugin-dir DIR] [--time-limit S]\n"
    "                       [--terminal-format sixel|kitty|iterm|symbols]\n"
    "                       --terminal [--] FILE [COLSxROWS]\n"
    "       brindle-preview --desktop prefer|restore\n"
    "  Renders FILE with the plug-in that claims its type (or EXE) and prints\n"
    "  the level table or the text report. --level / --region fetch one level or\n"
    "  one window of a level; --fit fetches the level that best fits a box of\n"
    "  W×H pixels, shrunk to fit inside it; --out saves the picture as PNG (- for\n"
    "  standard output). --shm passes the file's bytes through shared memory\n"
    "  instead of its path. --raw saves the last payload. Everything after --\n"
    "  is a file, even a name that starts with -.\n"
    "  --thumbnail writes a PNG whose longer side is at most SIZE (exactly SIZE\n"
    "  for a larger picture) for INPUT, a path or a file:// URI, as desktop\n"
    "  thumbnailers do, into OUTPUT in place when it exists; on failure it leaves\n"
    "  OUTPUT as it was and says why in one line.\n"
    "  --terminal writes what a terminal shows for FILE in a box of COLS×ROWS\n"
    "  cells (default: the terminal's size): the text report cut to the box, or\n"
    "  the picture that fits, as sixels, kitty or iTerm2 images or coloured\n"
    "  symbols, as the terminal calls for or --terminal-format says.\n"
    "  --desktop prefer makes the desktops choose our thumbnailers for the current\n"
    "  user and says what it did; --desktop restore undoes exactly that.\n"
    "  --time-limit gives up after S seconds, the plug-in's start and the tool's\n"
    "  own reading included (default: 60; thumbnails: 30; terminal previews: 10).\n";

// The whole run's time limit in plain mode unless --time-limit is given.
inline constexpr std::uint32_t PREVIEW_TIME_LIMIT_S = 60;

// Filled only by --thumbnail: size is at least 1, and input and output are the words as given,
// with no check on either.
struct Thumbnail {
  std::uint32_t size = 0;
  std::string input, output;
};

// Which --desktop word was given; parse_options accepts exactly "prefer" or "restore".
enum class DesktopAction { prefer, restore };

// One struct for every mode: the fields a mode does not take stay empty, because parse_options
// refuses them when given. An empty string means the option was not given.
struct Options {
  // file is empty in thumbnail and desktop modes; plugin and plugin_dir are accepted in every mode
  // except desktop.
  std::string plugin, plugin_dir, file, out, raw;
  bool shm = false;
  bool help = false;
  // Any 32-bit value, 0 included; after parsing, at most one of level, region and fit is set.
  std::optional<std::uint32_t> level;
  // N X Y W H in that order, each any 32-bit value.
  std::optional<std::array<std::uint32_t, 5>> region;
  // Both sides are at least 1.
  std::optional<Box> fit;
  std::optional<Thumbnail> thumbnail;
  // Present means terminal mode; an empty cells or form inside it means that word was not given.
  std::optional<TerminalRequest> terminal;
  // Never 0 when set; empty when --time-limit was absent, which leaves the default to the caller.
  std::optional<std::uint32_t> time_limit_s;
  std::optional<DesktopAction> desktop;
};

// Takes the arguments without the program name. When help is set, the mode checks were skipped, so
// the other fields hold whatever was given.
std::expected<Options, std::string> parse_options(const std::vector<std::string>& args);

}  // namespace brindle::host
