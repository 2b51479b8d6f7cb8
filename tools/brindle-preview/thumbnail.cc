/*
 * Makes a thumbnail: plug-ins are tried in turn until one renders the file, its answer must be a
 * picture payload, the payload's level table is read, and the same session fits a picture into
 * `box`. The session must then end with status 0, or the thumbnail fails even though a picture was
 * made. The public entry folds every failure message onto one line.
 */
#include "thumbnail.h"

#include "image_reader.h"
#include "plugin_choice.h"

namespace brindle::host {
namespace {

std::expected<Picture, Failure> thumbnail_of(const std::vector<std::string>& plugins, const std::string& path,
                                             Box box, std::chrono::seconds time_limit,
                                             const std::function<void(std::chrono::milliseconds)>& on_wait) {
  const auto start = std::chrono::steady_clock::now();
  // Each wait is reported to `on_wait`, and the plug-in may go on only while the time since
  // `start` is under `time_limit`, so the limit covers the whole thumbnail rather than each wait.
  const HostSession::WaitHook in_time = [&](std::chrono::milliseconds waited) {
    if (on_wait) on_wait(waited);
    return std::chrono::steady_clock::now() - start < time_limit;
  };
  auto read = render_with_first_that_reads(
      plugins, [&](const std::string& exe) { return HostSession::start(exe, {}, in_time); },
      [&](HostSession& session) -> std::expected<std::vector<std::uint8_t>, Failure> {
        auto payload = Fetcher(session, false).render(path, false);
        // A text answer becomes a failure quoting only its first line: "no decoder\nsee log" gives
        // "...: no decoder".
        if (payload && !is_image_payload(*payload)) {
          const std::string text(payload->begin(), payload->end());
          return std::unexpected(Failure{EXIT_PLUGIN_ERROR, "the plug-in answered with text, not a picture: " +
                                                                text.substr(0, text.find('\n'))});
        }
        return payload;
      });
  if (!read) return std::unexpected(read.error());
  auto table = read_image(read->payload);
  if (!table) return std::unexpected(Failure{EXIT_PLUGIN_FAILED, "the level table is broken: " + table.error()});
  HostSession& session = read->session;
  auto picture = Fetcher(session, false).fitted(*table, box);
  if (!picture) return picture;
  // The hook captures this frame's `start` and `on_wait` by reference; it is replaced before the
  // session is finished.
  session.set_wait_hook({});
  auto exit = session.finish();
  // When the process did not exit normally, the message still shows `exit.status`.
  if (!exit.exited || exit.status != 0)
    return std::unexpected(Failure{EXIT_PLUGIN_FAILED, "the plug-in ended with status " + std::to_string(exit.status)});
  return picture;
}

}  // namespace

// Drops trailing newlines, then turns each remaining CR or LF into a space: "a\r\nb\n" becomes "a
// b".
std::string one_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (auto& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

std::expected<Picture, Failure> make_thumbnail(const std::vector<std::string>& plugins, const std::string& path,
                                               Box box, std::chrono::seconds time_limit,
                                               std::function<void(std::chrono::milliseconds)> on_wait) {
  auto picture = thumbnail_of(plugins, path, box, time_limit, on_wait);
  // Only the message is rewritten; the failure's kind is kept.
  if (!picture) picture.error().message = one_line(std::move(picture.error().message));
  return picture;
}

}  // namespace brindle::host
