// How much a Rust `_R` (v0) name can print, found before it is printed.
//
// Back-references make a v0 name a graph: every `B` prints again what an
// earlier position prints, so a name of a few hundred bytes whose tuples
// refer twice to the tuple before them prints terabytes. This walks the
// name's grammar once, remembering what each position prints, and adds up
// an upper bound of the printed size without printing anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brindle::exe {

// Punycode identifiers longer than this are refused: decoding one inserts
// every character into the middle of the text decoded so far.
inline constexpr std::size_t MAX_PUNYCODE_BYTES = 4096;

// An upper bound of the bytes the demangled form of `mangled` (a name that
// starts with "_R") takes; nothing when the name does not follow the v0
// grammar far enough to be measured, nests deeper than the demangler
// allows, or holds a punycode identifier longer than MAX_PUNYCODE_BYTES.
std::optional<std::uint64_t> rust_v0_printed_bound(std::string_view mangled);

}  // namespace brindle::exe
