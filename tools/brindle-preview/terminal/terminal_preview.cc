/*
 * Turns one file into what a terminal previewer prints. The plug-ins answer for a box of cells,
 * taken from the request or else the whole terminal. A text answer is cut to that box, and a
 * picture is encoded for the terminal. Either result goes to standard output. Each failure becomes
 * a single line on that same output, and its kind is returned; a written preview returns nothing.
 */
#include "terminal/terminal_preview.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "terminal/terminal_form.h"
#include "terminal/terminal_geometry.h"
#include "terminal/terminal_picture.h"
#include "terminal/text_box.h"
#include "plugin_host/box_preview.h"
#include "plugin_host/printable.h"
#include "plugin_protocol/os_io.h"

namespace brindle::host {
namespace {

// All of `text` to standard output; false when it cannot be written (the
// file manager went away).
bool write_out(std::string_view text) { return write_all(STDOUT_FILENO, text).has_value(); }

}  // namespace

std::optional<FailureKind> show_in_terminal(const std::string& file, const TerminalRequest& request,
                                            std::optional<std::chrono::seconds> time_limit,
                                            const std::vector<std::string>& plugins) {
  // Only the last path component is named in a failure line, and it goes through printable.
  const std::string name = std::filesystem::path(file).filename().string();
  // The failure line is written without checking the write, so the returned kind is always the
  // original failure's.
  const auto failed = [&](const Failure& f) {
    write_out("brindle-preview: " + one_line(f.message) + " (cannot preview " + printable(name) + ")\n");
    return f.kind;
  };
  const auto written = [](bool ok) { return ok ? std::nullopt : std::optional(FailureKind::output_failed); };
  const TerminalGeometry geometry = terminal_geometry();
  const Box cells = request.cells.value_or(geometry.cells);
  // Plug-ins answer for pixels, not cells: e.g. 40 × 12 cells of 8 × 20 pixels ask for 320 × 240.
  auto preview = preview_in_box(plugins, file, geometry.pixels(cells), time_limit.value_or(TERMINAL_TIME_LIMIT));
  if (!preview) return failed(preview.error());
  // A text answer skips the form and colour depth entirely; only the box's columns and rows
  // matter.
  if (const auto* text = std::get_if<std::string>(&*preview)) return written(write_out(fit_text_to_box(*text, cells)));

  const auto& picture = std::get<Picture>(*preview);
  // A form given in the request wins over the environment's choice.
  const TerminalForm form = request.form.value_or(terminal_form_from(std::getenv));
  auto encoded = encode_for_terminal(picture.rgba(), {picture.width, picture.height}, geometry.cell, form,
                                     colour_depth_from(std::getenv));
  if (!encoded) return failed({FailureKind::output_failed, encoded.error()});
  return written(write_out(*encoded));
}

}  // namespace brindle::host
