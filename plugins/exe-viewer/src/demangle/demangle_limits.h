// Bounds every demangler keeps to, so that a hostile name costs no more
// than a megabyte or so to demangle. Real names stay far below both: the
// longest in the LLVM 14 library is 554 bytes mangled and 4,283 demangled.
#pragma once

#include <cstddef>

namespace brindle::exe {

// Longer names are not demangled: the parsers' work and memory grow with
// the name.
inline constexpr std::size_t MAX_MANGLED_NAME_BYTES = 256 * 1024;
// Names that would print more are not demangled: back-references let a
// short name print exponentially much.
inline constexpr std::size_t MAX_DEMANGLED_BYTES = 1024 * 1024;

}  // namespace brindle::exe
