// Itanium C++ ABI names (`_Z`, and `__Z` as on Mach-O) through LLVM's
// parser, with two bounds that keep hostile names harmless: a nesting depth
// for the recursive parser, and a limit on how much a name may print
// (MAX_DEMANGLED_BYTES), since back-references let a few hundred bytes
// spell out terabytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindle::exe {

// Nesting limit of the parser, counted over its recursive productions.
inline constexpr unsigned CXX_DEMANGLE_MAX_DEPTH = 256;

// Demangles name after name, keeping its parser's memory and its output
// buffer from one to the next.
class CxxDemangler {
 public:
  CxxDemangler();
  ~CxxDemangler();
  CxxDemangler(const CxxDemangler&) = delete;
  CxxDemangler& operator=(const CxxDemangler&) = delete;

  // The rendering, valid until the next call, or nothing when the name does
  // not parse or breaks a bound.
  std::optional<std::string_view> demangle(std::string_view name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brindle::exe
