/*
 * Finds the plug-in executables to try for a file: the one the caller named, or those claimed by
 * the manifests of all search folders taken together, earlier folders first.
 */
#include "plugin_host/plugin_lookup.h"

#include <filesystem>

#include "plugin_host/manifest_index.h"
#include "plugin_host/plugin_choice.h"
#include "plugin_host/printable.h"

namespace brindle::host {

PluginSearch default_plugin_search(const std::string& dir_from_bin) {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  // Searches the program's own folder and dir_from_bin resolved from it; if /proc/self/exe cannot
  // be read, these become an empty path and dir_from_bin as given.
  return {{}, {self.string(), (self / dir_from_bin).lexically_normal().string()}};
}

std::expected<std::vector<std::string>, Failure> find_plugins(const PluginSearch& search, const std::string& file,
                                                              const std::string& mime_type) {
  // A named plug-in is used as it is, with no manifest or type check.
  if (!search.plugin.empty()) return std::vector{search.plugin};
  std::vector<PluginEntry> manifests;
  for (const auto& dir : search.dirs)
    for (auto& entry : read_manifests(dir)) manifests.push_back(std::move(entry));
  auto plugins = plugins_for_file(manifests, file, mime_type);
  if (plugins.empty()) return std::unexpected(Failure{FailureKind::no_plugin, "no plug-in claims the file type of " + printable(file)});
  return plugins;
}

}  // namespace brindle::host
