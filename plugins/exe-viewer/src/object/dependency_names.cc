/*
 * Adds names only while the running total (each name's length plus a fixed charge) stays within
 * the bound.
 */
#include "object/dependency_names.h"

namespace brindle::exe {

bool DependencyNames::add(std::string_view name) {
  if (total_ + cost(name) > MAX_DEPENDENCY_NAME_BYTES) return false;
  total_ += cost(name);
  names_.emplace_back(name);
  return true;
}

}  // namespace brindle::exe
