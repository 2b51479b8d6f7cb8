#include "demangle/demangle.h"

#include "demangle/cxx_demangle.h"
#include "demangle/demangle_limits.h"
#include "demangle/rust_demangle.h"

namespace brindle::exe {

std::optional<std::string> demangle_symbol(std::string_view name) {
  if (name.size() > MAX_MANGLED_NAME_BYTES) return std::nullopt;
  if (auto rust = demangle_rust(name); rust && *rust != name) return rust;
  auto cxx = demangle_cxx(name);
  if (!cxx || *cxx == name) return std::nullopt;
  return cxx;
}

}  // namespace brindle::exe
