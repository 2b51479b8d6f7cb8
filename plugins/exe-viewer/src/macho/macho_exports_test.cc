#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "macho/macho_exports.h"

namespace brindle::exe {
namespace {

// A terminal node with its name copied out of the walk.
struct Terminal {
  std::string name;
  std::uint64_t flags, address, other;
  std::optional<std::string> imported;
};

std::expected<std::vector<Terminal>, std::string> walk(std::vector<std::uint8_t> bytes) {
  std::vector<Terminal> out;
  auto walked = walk_exports_trie(Bytes(bytes), [&](const TrieExport& e) {
    out.push_back({std::string(e.name), e.flags, e.address, e.other,
                   e.imported ? std::optional<std::string>(*e.imported) : std::nullopt});
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return out;
}

// Root with edges "_a" (terminal, address 0x10) and "_b" (re-export of
// ordinal 2 as "other"); "_a" has a child "x" that is a stub and resolver.
const std::vector<std::uint8_t> TRIE = {
    /* 0 root */ 0x00, 0x02, '_', 'a', 0x00, 12, '_', 'b', 0x00, 20,
    /* 10 pad */ 0x00, 0x00,
    /* 12 _a  */ 0x02, 0x00, 0x10, 0x01, 'x', 0x00, 28, 0x00,
    /* 20 _b  */ 0x08, 0x08, 0x02, 'o', 't', 'h', 'e', 'r', 0x00, 0x00,
    /* 30 _ax */ 0x03, 0x10, 0x20, 0x30, 0x00,
};

TEST(ExportsTrie, DepthFirstWithEveryTerminalKind) {
  auto t = TRIE;
  t[18] = 30;  // child offset of "_ax"
  auto got = walk(t);
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].name, "_a");
  EXPECT_EQ((*got)[0].address, 0x10u);
  EXPECT_EQ((*got)[1].name, "_ax");  // children before the next sibling
  EXPECT_EQ((*got)[1].flags, EXPORT_STUB_AND_RESOLVER);
  EXPECT_EQ((*got)[1].address, 0x20u);
  EXPECT_EQ((*got)[1].other, 0x30u);
  EXPECT_EQ((*got)[2].name, "_b");
  EXPECT_EQ((*got)[2].other, 2u);
  EXPECT_EQ((*got)[2].imported, "other");
}

TEST(ExportsTrie, DamagedTriesGiveErrors) {
  auto loop = TRIE;
  loop[18] = 0;  // "_ax" points back at the root
  auto cut = TRIE;
  cut.resize(16);
  auto past = TRIE;
  past[9] = 120;  // child offset beyond the trie
  std::vector<std::uint8_t> endless_uleb(12, 0x80);
  // A chain of non-terminal nodes one deeper than a walk may go: each node
  // has one edge with an empty label to the next.
  std::vector<std::uint8_t> deep;
  for (std::size_t i = 0; i <= MAX_EXPORT_TRIE_DEPTH; ++i) {
    std::size_t next = (i + 1) * 6;
    deep.insert(deep.end(), {0x00, 0x01, 0x00, static_cast<std::uint8_t>(0x80 | (next & 0x7F)),
                             static_cast<std::uint8_t>(0x80 | ((next >> 7) & 0x7F)), static_cast<std::uint8_t>(next >> 14)});
  }
  deep.insert(deep.end(), {0x00, 0x00});
  for (auto* t : {&loop, &cut, &past, &endless_uleb, &deep}) {
    auto got = walk(*t);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().starts_with("malformed exports trie: ")) << got.error();
  }
  EXPECT_TRUE(walk({}).value().empty());
}

}  // namespace
}  // namespace brindle::exe
