// Symbol demangling on hostile names: deep nesting and long inputs must
// neither crash nor run away, and nothing demangled is longer than the
// bound. Rust v0 names are also printed by LLVM's
// demangler directly whenever their measured bound allows it, and the bound
// must hold: it is what keeps back-references from printing terabytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "demangle/demangle.h"
#include "demangle/demangle_limits.h"
#include "demangle/llvm_demangle_api.h"
#include "demangle/rust_v0_bound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  auto demangled = brindle::exe::demangle_symbol(name);
  if (demangled && demangled->size() > brindle::exe::MAX_DEMANGLED_BYTES) __builtin_trap();
  if (!name.starts_with("_R") || name.find('\0') != std::string_view::npos) return 0;
  auto bound = brindle::exe::rust_v0_printed_bound(name);
  if (!bound || *bound > brindle::exe::MAX_DEMANGLED_BYTES) return 0;
  auto printed = brindle::exe::llvm_api::rust_demangle(std::string(name));
  if (printed && std::strlen(printed.get()) > *bound) __builtin_trap();
  return 0;
}
