// Symbol-name demangling for the report: the Rust schemes first
// (rust_demangle.h), then the Itanium C++ ABI (cxx_demangle.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "demangle/cxx_demangle.h"
#include "demangle/rust_demangle.h"

namespace brindle::exe {

// True when `name` starts the way a name some demangler reads does
// ("_Z", "__Z", "ZN", "_R"); no other name is ever demangled.
inline bool maybe_mangled(std::string_view name) {
  return name.starts_with("_Z") || name.starts_with("__Z") || name.starts_with("ZN") || name.starts_with("_R");
}

// Demangles name after name, reusing its buffers.
class Demangler {
 public:
  // The demangled form of `name`, valid until the next call, or nothing when
  // no demangler changes it or the name or its demangled form would break a
  // bound of demangle_limits.h.
  std::optional<std::string_view> demangle(std::string_view name);

 private:
  CxxDemangler cxx_;
  std::string rust_;
};

// The same for one name.
std::optional<std::string> demangle_symbol(std::string_view name);

}  // namespace brindle::exe
