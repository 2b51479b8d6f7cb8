/*
 * Tries the Rust demangler, then the C++ one, on names that look mangled and fit
 * MAX_MANGLED_NAME_BYTES; a result equal to the input counts as no demangling.
 */
#include "demangle/demangle.h"

#include "demangle/cxx_demangle.h"
#include "demangle/demangle_limits.h"
#include "demangle/rust_demangle.h"

namespace brindle::exe {

std::optional<std::string_view> Demangler::demangle(std::string_view name) {
  if (!maybe_mangled(name) || name.size() > MAX_MANGLED_NAME_BYTES) return std::nullopt;
  if (auto rust = demangle_rust(name); rust && *rust != name) {
    // Kept in rust_ so that the returned view stays valid until the next call.
    rust_ = std::move(*rust);
    return rust_;
  }
  auto cxx = cxx_.demangle(name);
  if (!cxx || *cxx == name) return std::nullopt;
  return cxx;
}

std::optional<std::string> demangle_symbol(std::string_view name) {
  Demangler demangler;  // the text lives in it
  auto text = demangler.demangle(name);
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace brindle::exe
