/*
 * Produces a preview of a file that fits a box. The plug-ins are tried in turn until one renders
 * the file. A text answer is kept as it is; a level table leads to a picture fitted to the box,
 * fetched through the same session. One RunClock hook covers every plug-in's start-up and
 * requests, so the whole run shares one limit. Failure messages are folded to one line for
 * callers.
 */
#include "plugin_host/box_preview.h"

#include "plugin_host/image_reader.h"
#include "plugin_host/plugin_choice.h"
#include "plugin_host/run_clock.h"

namespace brindle::host {
namespace {

// `pictures_only`: a text answer is a refusal, which hands the file to the
// next plug-in, as an error reply does.
std::expected<BoxPreview, Failure> box_preview_of(const std::vector<std::string>& plugins, const std::string& path,
                                                  Box box, std::chrono::seconds time_limit,
                                                  const std::function<void(std::chrono::milliseconds)>& on_wait,
                                                  bool pictures_only) {
  // Built once, outside the start lambda, so every plug-in tried and every request counts against
  // the same start time.
  const HostSession::WaitHook in_time = RunClock(time_limit).hook(on_wait);
  auto read = render_with_first_that_reads(
      plugins, [&](const std::string& exe) { return HostSession::start(exe, {}, in_time); },
      [&](HostSession& session) -> std::expected<std::vector<std::uint8_t>, Failure> {
        auto payload = Fetcher(session, false).render(path, false);
        // Turning text into a refusal makes render_with_first_that_reads close this plug-in and
        // try the next, as it would after an error reply.
        if (pictures_only && payload && !is_image_payload(*payload))
          return std::unexpected(
              Failure{FailureKind::refused, "the plug-in answered with text, not a picture: " + first_line(*payload)});
        return payload;
      });
  if (!read) return std::unexpected(read.error());
  HostSession& session = read->session;
  BoxPreview preview;
  // Only reachable with text when pictures_only is false, since a text answer was refused
  // otherwise.
  if (!is_image_payload(read->payload)) {
    preview = std::string(read->payload.begin(), read->payload.end());
  } else {
    auto table = read_image(read->payload);
    if (!table) return std::unexpected(Failure{FailureKind::plugin_failed, "the level table is broken: " + table.error()});
    auto picture = Fetcher(session, false).fitted(*table, box);
    if (!picture) return std::unexpected(picture.error());
    preview = std::move(*picture);
  }
  session.set_wait_hook({});
  auto exit = session.finish();
  // A plug-in that answered but then did not exit with status 0 still fails the whole preview.
  if (!exit.exited || exit.status != 0)
    return std::unexpected(Failure{FailureKind::plugin_failed, "the plug-in ended with status " + std::to_string(exit.status)});
  return preview;
}

}  // namespace

// Trailing line breaks are dropped first so they do not become trailing spaces: "bad\nfile\n"
// gives "bad file".
std::string one_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (auto& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::expected<Picture, Failure> make_thumbnail(const std::vector<std::string>& plugins, const std::string& path,
                                               Box box, std::chrono::seconds time_limit,
                                               std::function<void(std::chrono::milliseconds)> on_wait) {
  auto preview = box_preview_of(plugins, path, box, time_limit, on_wait, true);
  if (!preview) {
    preview.error().message = one_line(std::move(preview.error().message));
    return std::unexpected(preview.error());
  }
  // With pictures_only set, text never gets this far, so a successful preview holds the fitted
  // picture.
  return std::get<Picture>(std::move(*preview));
}

std::expected<BoxPreview, Failure> preview_in_box(const std::vector<std::string>& plugins, const std::string& path,
                                                  Box box, std::chrono::seconds time_limit,
                                                  std::function<void(std::chrono::milliseconds)> on_wait) {
  auto preview = box_preview_of(plugins, path, box, time_limit, on_wait, false);
  if (!preview) preview.error().message = one_line(std::move(preview.error().message));
  return preview;
}

}  // namespace brindle::host
