// What the host tool asks of a plug-in, one call per request kind, on top of
// a HostSession: the render (a level table or a text), one level, one
// window, and the picture that best fits a box (level_choice.h, shrink.h).
//
// Every failure is a Failure (outcome.h) of one line of text: an error reply
// of the plug-in ("error (CODE): MESSAGE", of the kind its code gives), a
// request given up by the session's wait hook (timed_out, "the plug-in
// failed: no answer after N ms ..."), a plug-in that died or broke the
// protocol (plugin_failed, with its exit status and, when `details` is set,
// what it wrote on standard error), or an input that cannot be read
// (bad_input).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_host/host_session.h"
#include "plugin_host/image_reader.h"
#include "plugin_host/level_choice.h"
#include "plugin_host/outcome.h"

namespace brindle::host {

// One rendered picture: straight-alpha RGBA, rows from the top, kept where
// it arrived (inside the reply's payload) rather than copied out.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> bytes;
  std::size_t pixels_at = 0;

  std::span<const std::uint8_t> rgba() const {
    return std::span(bytes).subspan(pixels_at, std::size_t{width} * height * 4);
  }
};

// The first line of a text payload (all of it when it has one line), for
// one-line messages about a text answer.
std::string first_line(std::span<const std::uint8_t> text);

class Fetcher {
 public:
  // `details`: plug-in failures carry the plug-in's standard error too
  // (several lines) instead of one line.
  Fetcher(HostSession& session, bool details) : session_(session), details_(details) {}

  // The answer to `render` (a text starting with exe-viewer's
  // signatures::NOT_AN_EXECUTABLE is a refusal, which leaves the file to
  // the plug-in its content names, a TIFF named .exe; "the plug-in cannot read the file: TEXT"): by path, or with the file's bytes in shared
  // memory (read_input_file: a regular file, bounded, under the session's
  // wait hook). Grows the output segment while a payload fills it.
  std::expected<std::vector<std::uint8_t>, Failure> render(const std::string& file, bool through_shm);

  // A level (its size from `table` when the table lists it) or a window.
  std::expected<Picture, Failure> level(const ImageView* table, std::uint32_t level);
  std::expected<Picture, Failure> region(std::uint32_t level, std::uint32_t x, std::uint32_t y,
                                         std::uint32_t width, std::uint32_t height);

  // The level of `table` that best fits `box` (level_for_box), shrunk to
  // fit inside it; a level above the render cap is fetched in bands of
  // rows (render_region), each shrunk as it comes, so no more than the cap
  // is held at once besides the result.
  std::expected<Picture, Failure> fitted(const ImageView& table, Box box);

 private:
  std::expected<std::vector<std::uint8_t>, Failure> payload(std::expected<Reply, std::string> reply);
  std::expected<Picture, Failure> picture(std::expected<Reply, std::string> reply);
  Failure plugin_failed(const std::string& what);
  std::expected<Picture, Failure> fitted_in_windows(std::uint32_t level_index, LevelSize size, Box box);

  HostSession& session_;
  bool details_;
};

// The level sizes of a level table, in table order.
std::vector<LevelSize> level_sizes(const ImageView& table);

}  // namespace brindle::host
