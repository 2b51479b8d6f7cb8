// A file name as it goes into a one-line message: control characters (a
// line break in a name splits the line a file manager shows) are written
// as C escapes ("\n", "\t", "\x1b"); everything else as it is.
#pragma once

#include <string>
#include <string_view>

namespace brindle::host {

std::string printable(std::string_view name);

}  // namespace brindle::host
