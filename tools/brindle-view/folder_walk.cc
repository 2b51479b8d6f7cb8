/*
 * Lists the regular files of the folder holding `current`, sorts their names, and walks from the
 * place `current`'s name takes in that order, forward or back, returning the first full path that
 * `claimed` accepts.
 */
#include "folder_walk.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace brindle::view {

std::optional<std::string> neighbour_file(const std::string& current, int direction,
                                          const std::function<bool(const std::string&)>& claimed) {
  namespace fs = std::filesystem;
  const fs::path here(current);
  std::error_code ec;
  std::vector<std::string> names;
  // A bare file name has an empty parent, so the current folder is listed. A listing error ends
  // the loop with the names read so far.
  for (fs::directory_iterator it(here.parent_path().empty() ? "." : here.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const std::string name = here.filename().string();
  if (direction > 0) {
    // upper_bound starts after `current`'s name, and lower_bound starts at it before the loop
    // steps back. Either way `current` is never returned, and a name no longer in the folder still
    // finds its place.
    for (auto it = std::upper_bound(names.begin(), names.end(), name); it != names.end(); ++it)
      if (const auto path = (here.parent_path() / *it).string(); claimed(path)) return path;
  } else {
    for (auto it = std::lower_bound(names.begin(), names.end(), name); it != names.begin();)
      if (const auto path = (here.parent_path() / *--it).string(); claimed(path)) return path;
  }
  return std::nullopt;
}

}  // namespace brindle::view
