#include "terminal/terminal_geometry.h"

#include <fcntl.h>
#include <unistd.h>

namespace brindle::host {
namespace {

std::optional<winsize> window_size(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return std::nullopt;
  return size;
}

// The controlling terminal, opened only long enough to ask.
std::optional<winsize> controlling_terminal_size() {
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto size = window_size(fd);
  ::close(fd);
  return size;
}

}  // namespace

std::optional<TerminalGeometry> geometry_of(const winsize& size) {
  if (size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
  TerminalGeometry g;
  g.cells = {size.ws_col, size.ws_row};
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
  return {};
}

}  // namespace brindle::host
