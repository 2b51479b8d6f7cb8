// Where a host finds the viewer plug-ins, and which of them to try for a
// file. By default the plug-ins are those whose manifests lie beside the
// host's own executable (a build folder) or in the installed plug-in folder
// relative to it (`dir_from_bin`, fixed when the host is built); a caller
// may name one folder instead, or one plug-in for every file.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "plugin_host/outcome.h"

namespace brindle::host {

struct PluginSearch {
  std::string plugin;             // this plug-in for every file, when set
  std::vector<std::string> dirs;  // the folders whose manifests are read
};

// The default search of a host whose executable lies in the folder that
// /proc/self/exe names: that folder, then `dir_from_bin` relative to it.
PluginSearch default_plugin_search(const std::string& dir_from_bin);

// The plug-ins to try for `file`, best first (plugins_for_file;
// `mime_type` is the caller's, when it has one). Fails with no_plugin "no
// plug-in claims the file type of FILE" when none does.
std::expected<std::vector<std::string>, Failure> find_plugins(const PluginSearch& search, const std::string& file,
                                                              const std::string& mime_type = {});

}  // namespace brindle::host
