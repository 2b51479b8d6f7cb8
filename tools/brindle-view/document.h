// Opening a file for the window: the first plug-in that reads it (the host
// library's choice, plugin_choice.h) renders it, and the answer is a text
// (the executable report, the install notice) or a level table. For a
// table, the plug-in is asked once for a 1×1 window of its largest level:
// an `unsupported` reply means it serves whole levels only (heif-viewer),
// any answer that it serves windows. Fails with the host library's failure
// (no plug-in, refused, damaged, timed out, ...).
//
// ready_session() starts another process of the same plug-in for the tile
// pool and renders the file in it; for a source deeper than 8 bits it also
// renders `contrast_level`, since a plug-in stretches later windows by the
// contrast of the last level it rendered and every process must paint the
// picture alike.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "plugin_host/fetch.h"
#include "plugin_host/host_session.h"

namespace brindle::view {

struct Opened {
  host::HostSession session;  // the plug-in that answered, the file rendered
  std::string plugin;         // its executable
  std::string text;           // a text answer; empty with levels
  std::vector<LevelSize> levels;
  std::uint8_t channels = 0, bit_depth = 0;
  bool windows = false;
};

std::expected<Opened, host::Failure> open_file(const std::vector<std::string>& plugins, const std::string& path,
                                               const host::HostSession::WaitHook& hook);

std::expected<host::HostSession, host::Failure> ready_session(const std::string& plugin, const std::string& path,
                                                              std::optional<std::uint32_t> contrast_level,
                                                              const host::HostSession::WaitHook& hook);

}  // namespace brindle::view
