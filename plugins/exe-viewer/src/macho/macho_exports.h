// The Mach-O exports trie: a prefix tree of exported names whose terminal
// nodes carry flags and an address, a re-export or a stub and resolver.
//
// The walk is iterative, visits every node at most once and reads a node's
// edges only as it descends them, so a trie whose child offsets loop back,
// or that is cut short, ends in an error text instead of a hang or a read
// outside the trie. What it holds while walking is bounded too: the name
// being spelled out (MAX_EXPORT_NAME_BYTES) and one frame per level
// (MAX_EXPORT_TRIE_DEPTH); a trie that needs more is an error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "object/bytes.h"
#include "object/function_ref.h"

namespace brindle::exe {

inline constexpr std::uint64_t EXPORT_KIND_MASK = 0x03;
inline constexpr std::uint64_t EXPORT_KIND_THREAD_LOCAL = 0x01;
inline constexpr std::uint64_t EXPORT_KIND_ABSOLUTE = 0x02;
inline constexpr std::uint64_t EXPORT_REEXPORT = 0x08;
inline constexpr std::uint64_t EXPORT_STUB_AND_RESOLVER = 0x10;
// The longest name a trie may spell out; real symbol names stay far below.
inline constexpr std::size_t MAX_EXPORT_NAME_BYTES = 16u << 20;
// The deepest a trie may nest; every level adds at least one character to
// real names, which never come near this length.
inline constexpr std::size_t MAX_EXPORT_TRIE_DEPTH = 1u << 16;

// One terminal node. The views are valid during the visitor's call only.
struct TrieExport {
  std::string_view name;
  std::uint64_t flags = 0;
  std::uint64_t address = 0;                 // or the stub address
  std::uint64_t other = 0;                   // library ordinal of a re-export, or the resolver
  std::optional<std::string_view> imported;  // re-exports: the name in that library, when it differs
};

// Visits the terminal nodes in depth-first order, a node before its
// children and children in the order they are stored, until `visit`
// returns false. Fails with a text starting "malformed exports trie: ";
// nodes visited before the fault have been seen by `visit`.
std::expected<void, std::string> walk_exports_trie(Bytes trie, FunctionRef<bool(const TrieExport&)> visit);

}  // namespace brindle::exe
