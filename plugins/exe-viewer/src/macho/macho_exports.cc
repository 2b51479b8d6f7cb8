#include "macho/macho_exports.h"

#include <vector>

namespace brindle::exe {

namespace {

constexpr std::size_t MAX_ULEB_BYTES = 10;

// Reads an unsigned LEB128 number at `pos`, advancing it.
std::optional<std::uint64_t> uleb(Bytes b, std::size_t& pos) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < MAX_ULEB_BYTES; ++i) {
    if (pos >= b.size()) return std::nullopt;
    std::uint8_t byte = b[pos++];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> c_string(Bytes b, std::size_t& pos) {
  auto s = ByteReader(b, false).c_string(pos);
  if (!s || pos + s->size() >= b.size()) return std::nullopt;  // needs its terminator
  pos += s->size() + 1;
  return as_chars(*s);
}

std::unexpected<std::string> malformed(const std::string& what) {
  return std::unexpected("malformed exports trie: " + what);
}

// A node whose edges are being descended.
struct Level {
  std::size_t next_edge;    // trie offset of the next edge to read
  std::uint8_t edges_left;  // edges not yet read
  std::size_t name_length;  // length of the node's own name
};

// Reads the terminal information of the node at `offset` into `e` (when it
// has any) and returns the offset of its child count.
std::expected<std::size_t, std::string> read_node(Bytes trie, std::size_t offset, TrieExport& e, bool& terminal) {
  std::size_t pos = offset;
  auto terminal_size = uleb(trie, pos);
  if (!terminal_size) return malformed("unreadable terminal size");
  if (*terminal_size > trie.size() - pos) return malformed("terminal information past the end");
  std::size_t children_at = pos + static_cast<std::size_t>(*terminal_size);
  terminal = *terminal_size != 0;
  if (!terminal) return children_at;
  auto flags = uleb(trie, pos);
  if (!flags) return malformed("unreadable flags");
  e.flags = *flags;
  if (e.flags & EXPORT_REEXPORT) {
    auto ordinal = uleb(trie, pos);
    auto imported = ordinal ? c_string(trie, pos) : std::nullopt;
    if (!imported) return malformed("unreadable re-export");
    e.other = *ordinal;
    if (!imported->empty()) e.imported = *imported;
  } else {
    auto address = uleb(trie, pos);
    if (!address) return malformed("unreadable address");
    e.address = *address;
    if (e.flags & EXPORT_STUB_AND_RESOLVER) {
      auto resolver = uleb(trie, pos);
      if (!resolver) return malformed("unreadable resolver");
      e.other = *resolver;
    }
  }
  if (pos > children_at) return malformed("terminal information longer than its size");
  return children_at;
}

}  // namespace

std::expected<void, std::string> walk_exports_trie(Bytes trie, FunctionRef<bool(const TrieExport&)> visit) {
  if (trie.empty()) return {};
  std::vector<bool> visited(trie.size(), false);
  std::vector<Level> levels;
  // The name of the node being visited: each node cuts it back to its
  // parent's length and appends its own edge label.
  std::string name;

  std::size_t node = 0;
  while (true) {
    if (visited[node]) return malformed("a node is reached twice");
    visited[node] = true;
    TrieExport e;
    bool terminal = false;
    auto children_at = read_node(trie, node, e, terminal);
    if (!children_at) return std::unexpected(children_at.error());
    if (terminal) {
      e.name = name;
      if (!visit(e)) return {};
    }
    if (*children_at >= trie.size()) return malformed("child count past the end");
    if (levels.size() == MAX_EXPORT_TRIE_DEPTH) return malformed("nested too deeply");
    levels.push_back({*children_at + 1, trie[*children_at], name.size()});

    // Down the next edge not yet taken, climbing while a level has none.
    while (!levels.empty() && levels.back().edges_left == 0) levels.pop_back();
    if (levels.empty()) return {};
    Level& level = levels.back();
    --level.edges_left;
    auto label = c_string(trie, level.next_edge);
    if (!label) return malformed("unreadable edge label");
    auto child = uleb(trie, level.next_edge);
    if (!child) return malformed("unreadable child offset");
    if (*child >= trie.size()) return malformed("child offset past the end");
    if (level.name_length + label->size() > MAX_EXPORT_NAME_BYTES) return malformed("a name longer than 16 MiB");
    name.resize(level.name_length);
    name += *label;
    node = static_cast<std::size_t>(*child);
  }
}

}  // namespace brindle::exe
