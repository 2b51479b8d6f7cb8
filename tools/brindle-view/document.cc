/*
 * Opens a file for the viewer by rendering it with the first plug-in that reads it, keeping that
 * session and the name of its executable. A text answer is returned as it is; a picture answer
 * yields the level sizes, channels and bit depth, and a 1×1 probe of the last level decides
 * whether the plug-in serves windows. ready_session starts another process of one named plug-in
 * and renders the same file in it, plus one level when asked, so both processes share the contrast
 * set by the last level rendered.
 */
#include "document.h"

#include "plugin_host/image_reader.h"
#include "plugin_host/plugin_choice.h"
#include "plugin_protocol/image_payload.h"

namespace brindle::view {

namespace {

// Room for the answer to the 1×1 probe: the headers and one pixel.
constexpr std::uint64_t PROBE_OUTPUT_BYTES = IMAGE_HEADER_SIZE + IMAGE_FRAME_HEADER_SIZE + 4;

// The hook is passed to start() and then set again on the started session with set_wait_hook.
std::expected<host::HostSession, std::string> start(const std::string& exe, const host::HostSession::WaitHook& hook) {
  auto session = host::HostSession::start(exe, {}, hook);
  if (session) session->set_wait_hook(hook);
  return session;
}

}  // namespace

std::expected<Opened, host::Failure> open_file(const std::vector<std::string>& plugins, const std::string& path,
                                               const host::HostSession::WaitHook& hook) {
  std::string answered;
  auto read = host::render_with_first_that_reads(
      plugins,
      [&](const std::string& exe) {
        // Overwritten at each start, so once a plug-in reads the file it names the last one
        // started.
        answered = exe;
        return start(exe, hook);
      },
      [&](host::HostSession& s) { return host::Fetcher(s, false).render(path, false); });
  if (!read) return std::unexpected(read.error());
  // The fields in order: session, plugin, text, levels, channels, bit_depth, windows.
  Opened opened{std::move(read->session), answered, {}, {}, 0, 0, false};
  // A text answer leaves `levels` empty, which is how callers tell it apart from a picture.
  if (!host::is_image_payload(read->payload)) {
    opened.text.assign(read->payload.begin(), read->payload.end());
    return opened;
  }
  auto table = host::read_image(read->payload);
  if (!table) return std::unexpected(host::Failure{host::FailureKind::plugin_failed, "the level table is broken: " + table.error()});
  opened.levels = host::level_sizes(*table);
  if (opened.levels.empty())
    return std::unexpected(host::Failure{host::FailureKind::plugin_failed, "the level table is empty"});
  opened.channels = table->channels;
  opened.bit_depth = table->bit_depth;
  // The last entry of the level sizes is probed as the largest.
  const auto largest = std::uint32_t(opened.levels.size() - 1);
  auto probe = opened.session.render_region(largest, 0, 0, 1, 1, PROBE_OUTPUT_BYTES);
  // Only a failure to get any reply fails the open; an error reply is judged below.
  if (!probe) return std::unexpected(host::Failure{host::FailureKind::plugin_failed, probe.error()});
  // Any reply except `unsupported` counts as serving windows, including an error about the region
  // itself.
  opened.windows = probe->ok() || probe->error_code != ErrorCode::unsupported;
  return opened;
}

std::expected<host::HostSession, host::Failure> ready_session(const std::string& plugin, const std::string& path,
                                                              std::optional<std::uint32_t> contrast_level,
                                                              const host::HostSession::WaitHook& hook) {
  auto session = start(plugin, hook);
  if (!session) return std::unexpected(host::Failure{host::FailureKind::plugin_failed, "cannot start " + plugin + ": " + session.error()});
  host::Fetcher fetch(*session, false);
  // The table is discarded; rendering is done only to set the process's state.
  if (auto table = fetch.render(path, false); !table) return std::unexpected(table.error());
  if (contrast_level)
    if (auto level = fetch.level(nullptr, *contrast_level); !level) return std::unexpected(level.error());
  return std::move(*session);
}

}  // namespace brindle::view
