/*
 * Finds the terminal's size by asking TIOCGWINSZ of one candidate descriptor after another and
 * keeping the first answer that has columns and rows. The candidates are its own standard streams,
 * then /dev/tty, then the standard descriptors of its ancestors, found by reading each parent from
 * /proc. geometry_of rejects a size with no cells, so a terminal that reports zero size does not
 * end the search.
 */
#include "terminal/terminal_geometry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "plugin_protocol/fd.h"

namespace brindle::host {
namespace {

std::optional<winsize> window_size(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return std::nullopt;
  return size;
}

// The controlling terminal, opened only long enough to ask.
std::optional<winsize> controlling_terminal_size() {
  const Fd tty(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid()) return std::nullopt;
  return window_size(tty.get());
}

// The parent of process `pid`, from the fourth field of /proc/PID/stat
// (after the command name, which may hold blanks and parentheses).
std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // rfind, not find: the command name may itself hold ')', and the state and parent follow the
  // last one.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  long parent = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || parent <= 0) return std::nullopt;
  return static_cast<pid_t>(parent);
}

// A terminal that process `pid` has open as its descriptor `fd`. Only
// terminal devices are opened, without waiting and without becoming ours.
std::optional<winsize> terminal_of(pid_t pid, int fd) {
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  char target[64] = {};
  // readlink does not terminate its result and returns -1 on failure; a failed read gives an empty
  // device, which matches neither prefix.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  const std::string_view device(target, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!device.starts_with("/dev/pts/") && !device.starts_with("/dev/tty")) return std::nullopt;
  const Fd opened(::open(link.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!opened.valid()) return std::nullopt;
  return window_size(opened.get());
}

std::optional<TerminalGeometry> ancestors_terminal() {
  auto pid = std::optional<pid_t>(::getppid());
  // The walk stops at pid 1, after ANCESTORS_ASKED levels, or when a stat file cannot be parsed.
  for (int level = 0; level < ANCESTORS_ASKED && pid && *pid > 1; ++level, pid = parent_of(*pid))
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
      if (auto size = terminal_of(*pid, fd))
        if (auto g = geometry_of(*size)) return g;
  return std::nullopt;
}

}  // namespace

std::optional<TerminalGeometry> geometry_of(const winsize& size) {
  if (size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
  TerminalGeometry g;
  g.cells = {size.ws_col, size.ws_row};
  // Example: 905 × 545 pixels over 100 × 30 cells gives 9 × 18, the remainder dropped; fewer
  // pixels than cells would give a cell 0 wide, so DEFAULT_CELL stays.
  if (size.ws_xpixel >= size.ws_col && size.ws_ypixel >= size.ws_row)
    g.cell = {static_cast<std::uint32_t>(size.ws_xpixel / size.ws_col),
              static_cast<std::uint32_t>(size.ws_ypixel / size.ws_row)};
  return g;
}

TerminalGeometry terminal_geometry() {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO})
    if (auto size = window_size(fd))
      if (auto g = geometry_of(*size)) return *g;
  if (auto size = controlling_terminal_size())
    if (auto g = geometry_of(*size)) return *g;
  if (auto g = ancestors_terminal()) return *g;
  return {};
}

}  // namespace brindle::host
