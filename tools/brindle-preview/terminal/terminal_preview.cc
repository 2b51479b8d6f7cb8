#include "terminal/terminal_preview.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "terminal/terminal_form.h"
#include "terminal/terminal_geometry.h"
#include "terminal/terminal_picture.h"
#include "thumbnail.h"

namespace brindle::host {
namespace {

// All of `text` to standard output; false when it cannot be written (the
// file manager went away).
bool write_out(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int show_in_terminal(const Options& o, const std::vector<std::string>& plugins) {
  const std::string name = std::filesystem::path(o.file).filename().string();
  const auto failed = [&](const Failure& f) {
    write_out("brindle-preview: cannot preview " + name + ": " + one_line(f.message) + "\n");
    return f.exit_status;
  };
  const TerminalGeometry geometry = terminal_geometry();
  const Box cells = o.terminal->cells.value_or(geometry.cells);
  const auto limit = o.time_limit_s ? std::chrono::seconds(*o.time_limit_s) : TERMINAL_TIME_LIMIT;
  auto preview = preview_in_box(plugins, o.file, geometry.pixels(cells), limit);
  if (!preview) return failed(preview.error());
  if (const auto* text = std::get_if<std::string>(&*preview)) return write_out(*text) ? 0 : EXIT_USAGE;

  const auto& picture = std::get<Picture>(*preview);
  const TerminalForm form = o.terminal->form.value_or(terminal_form_from(std::getenv));
  auto encoded = encode_for_terminal(picture.rgba(), {picture.width, picture.height}, geometry.cell, form,
                                     colour_depth_from(std::getenv));
  if (!encoded) return failed({EXIT_USAGE, encoded.error()});
  return write_out(*encoded) ? 0 : EXIT_USAGE;
}

}  // namespace brindle::host
