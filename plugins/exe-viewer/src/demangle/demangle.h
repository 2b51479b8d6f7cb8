// Symbol-name demangling for the report: the Rust schemes first
// (rust_demangle.h), then the Itanium C++ ABI (cxx_demangle.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "demangle/cxx_demangle.h"
#include "demangle/rust_demangle.h"

namespace brindle::exe {

// The demangled form of `name`, or nothing when no demangler changes it or
// the name or its demangled form would break a bound of demangle_limits.h.
std::optional<std::string> demangle_symbol(std::string_view name);

}  // namespace brindle::exe
