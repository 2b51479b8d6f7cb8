/*
 * Chooses the plug-ins to try for a file and tries them in turn until one renders it. The list
 * puts the extension's claim first, then the caller's type, then the type file_content_type gives
 * for the path, each executable kept once at its first place.
 */
#include "plugin_host/plugin_choice.h"

#include <algorithm>
#include <optional>

#include "plugin_host/content_type.h"

namespace brindle::host {

std::vector<std::string> plugins_for_file(const std::vector<PluginEntry>& plugins, const std::string& path,
                                          const std::string& mime_type) {
  std::vector<std::string> out;
  const auto add = [&](const std::optional<std::string>& exe) {
    if (exe && std::find(out.begin(), out.end(), *exe) == out.end()) out.push_back(*exe);
  };
  add(plugin_for(plugins, path));
  if (!mime_type.empty()) add(plugin_for_type(plugins, mime_type));
  if (const auto type = file_content_type(path)) add(plugin_for_type(plugins, *type));
  return out;
}

std::expected<Reading, Failure> render_with_first_that_reads(const std::vector<std::string>& plugins,
                                                             const StartPlugin& start, const RenderFile& render) {
  Failure refused{FailureKind::no_plugin, "no plug-in to try"};
  for (const auto& exe : plugins) {
    auto session = start(exe);
    // A plug-in that cannot start ends the whole search instead of handing the file on.
    if (!session) return std::unexpected(Failure{FailureKind::plugin_failed, "cannot start " + exe + ": " + session.error()});
    auto payload = render(*session);
    if (payload) return Reading{std::move(*session), std::move(*payload)};
    // The last passed-on failure is what the caller gets if no plug-in reads the file; an empty
    // list gives the no_plugin failure.
    if (!leaves_file_to_next(payload.error().kind)) return std::unexpected(payload.error());
    refused = std::move(payload.error());
  }
  return std::unexpected(refused);
}

}  // namespace brindle::host
