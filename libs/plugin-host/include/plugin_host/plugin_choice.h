// How a file finds its plug-in. The plug-in whose manifest claims the
// file's extension comes first; then, for a file whose extension no
// manifest claims (a TIFF named scan0001) or whose plug-in refuses it (a
// HEIC photo named .tif), the plug-in that claims its content's MIME type:
// the type the caller was handed (KIO hands the one the desktop's MIME
// database gives), then the type the file's own signature shows
// (content_type.h).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "plugin_host/fetch.h"
#include "plugin_host/host_session.h"
#include "plugin_host/manifest_index.h"

namespace brindle::host {

// The plug-ins to try for the file at `path`, best first, each once; empty
// when none claims the file. `mime_type` is the caller's, when it has one.
std::vector<std::string> plugins_for_file(const std::vector<PluginEntry>& plugins, const std::string& path,
                                          const std::string& mime_type = {});

// The plug-in that answered, and its answer to `render`.
struct Reading {
  HostSession session;
  std::vector<std::uint8_t> payload;
};

using StartPlugin = std::function<std::expected<HostSession, std::string>(const std::string& exe)>;
using RenderFile = std::function<std::expected<std::vector<std::uint8_t>, Failure>(HostSession& session)>;

// Starts the plug-ins in turn (`start`) and has each render the file
// (`render`) until one answers. One that refuses the file (`render` fails
// with a kind that leaves_file_to_next: an error reply, or what the caller
// counts as one) is closed and leaves the file to the next; the failure of the last
// is returned when every one refuses. A plug-in that cannot be started
// ("cannot start EXE: reason"), dies, breaks the protocol or runs out of
// time ends the search with its failure.
std::expected<Reading, Failure> render_with_first_that_reads(const std::vector<std::string>& plugins,
                                                             const StartPlugin& start, const RenderFile& render);

}  // namespace brindle::host
