// The dependency list a reader builds from the file itself (DT_NEEDED
// entries, dylib load commands, imported DLL names): names in order, as
// long as they stay within a size bound.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brindle::exe {

// Total bytes the dependency names may take, counting a fixed cost for each
// one as well. Real files name a few hundred bytes; a hostile one can point
// thousands of entries at one long string, and the list stops growing once
// it reaches this size.
inline constexpr std::size_t MAX_DEPENDENCY_NAME_BYTES = 16u << 20;

class DependencyNames {
 public:
  // Appends `name`; false (and nothing added) once the bound is reached.
  bool add(std::string_view name);
  std::vector<std::string> take() { return std::move(names_); }

  // The cost `add` charges for one name.
  static std::size_t cost(std::string_view name) { return name.size() + PER_NAME_COST; }

 private:
  static constexpr std::size_t PER_NAME_COST = 64;
  std::vector<std::string> names_;
  std::size_t total_ = 0;
};

}  // namespace brindle::exe
