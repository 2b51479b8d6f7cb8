// PageDown / PageUp: the next or previous file, in name order, of the
// folder that holds `current`, among those `claimed` accepts (a plug-in
// claims them). Folders and files that cannot be listed are passed over;
// nothing when there is no such file. Wraps around neither end.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace brindle::view {

std::optional<std::string> neighbour_file(const std::string& current, int direction,
                                          const std::function<bool(const std::string&)>& claimed);

}  // namespace brindle::view
