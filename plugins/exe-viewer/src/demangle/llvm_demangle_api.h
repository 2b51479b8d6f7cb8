// How LLVM's demangling API differs between the LLVM releases the tree is
// built with, in one place. BRINDLE_LLVM_VERSION is the build's (the
// release's LLVM, cmake/Release.cmake); the headers must be that LLVM's.
//  - LLVM 17 changed rustDemangle to take the name as a std::string_view and
//    to answer null on failure, without the buffer, size and status
//    arguments: rust_demangle() below spells both.
//  - LLVM 17 replaced itanium_demangle::StringView, the type of the nodes'
//    name fields, by std::string_view: NodeText is the one in use.
//  - LLVM 19 gave parseEncoding a `bool ParseParams` parameter, which
//    parse() passes on; a parser that wraps parseEncoding forwards whatever
//    arguments it is called with (cxx_demangle.cc), so that its wrapper is
//    the one called under either signature.
#pragma once

#include <llvm/Config/llvm-config.h>
#include <llvm/Demangle/Demangle.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#if BRINDLE_LLVM_VERSION < 17
#include <llvm/Demangle/StringView.h>
#endif

static_assert(LLVM_VERSION_MAJOR == BRINDLE_LLVM_VERSION,
              "LLVM's headers are not those of the LLVM the build was configured with");

namespace brindle::exe::llvm_api {

#if BRINDLE_LLVM_VERSION >= 17
using NodeText = std::string_view;
#else
using NodeText = llvm::itanium_demangle::StringView;
#endif

struct FreeText {
  void operator()(char* text) const { std::free(text); }
};
// A text LLVM allocated with malloc.
using DemangledText = std::unique_ptr<char, FreeText>;

// LLVM's rendering of the Rust `_R` name `name`, or null when it does not
// demangle. The name is read up to its first NUL under either API.
inline DemangledText rust_demangle(const std::string& name) {
#if BRINDLE_LLVM_VERSION >= 17
  return DemangledText(llvm::rustDemangle(std::string_view(name.c_str())));
#else
  int status = 0;
  DemangledText text(llvm::rustDemangle(name.c_str(), nullptr, nullptr, &status));
  if (status != llvm::demangle_success) text.reset();
  return text;
#endif
}

}  // namespace brindle::exe::llvm_api
