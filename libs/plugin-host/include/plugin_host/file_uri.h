// The file a thumbnailer is handed: a path, or a file:// URI as desktop
// thumbnail factories pass it (%u): "file://", an empty host or
// "localhost", then the absolute path with bytes other than unreserved
// characters written as %XX.
//
// Returns the local path. A URI of another scheme fails with "only local
// files can be read: URI"; a file URI naming another host, with no path,
// with a query or fragment, or with a malformed or NUL escape fails with
// "not a local file URI: URI".
// Anything that does not begin with a scheme and "://" is a path already.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace brindle::host {

std::expected<std::string, std::string> local_path(std::string_view input);

}  // namespace brindle::host
