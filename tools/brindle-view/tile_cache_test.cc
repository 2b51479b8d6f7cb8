/*
 * Tests the byte bound, the least-recently-used eviction order, replacing a key, refusing a tile
 * larger than the bound, and a shared tile outliving its eviction.
 */
#include "tile_cache.h"

#include <gtest/gtest.h>

namespace brindle::view {
namespace {

// A square tile of edge² RGBA pixels at 4 bytes each: 512 gives 1 MiB (1048576 bytes), 300 gives
// 360000 bytes.
std::shared_ptr<const Tile> tile_of(std::uint32_t edge) {
  return std::make_shared<const Tile>(Tile{edge, edge, std::vector<std::uint8_t>(std::size_t{edge} * edge * 4), {}});
}

TEST(TileCache, NeverHoldsMoreThanItsBoundAndEvictsTheLeastRecentlyUsed) {
  // Room for three 512² tiles (1 MiB each) and a bit.
  TileCache cache((std::size_t{3} << 20) + 1000);
  for (std::uint32_t c = 0; c < 3; ++c) cache.insert({0, c, 0}, tile_of(512));
  EXPECT_EQ(cache.size(), 3u);
  ASSERT_NE(cache.find({0, 0, 0}), nullptr);  // 0 is now the most recent; 1 the least
  // A fourth 1 MiB tile passes the 3 MiB + 1000 bound, so exactly one tile is evicted: the least
  // recent, column 1.
  cache.insert({0, 3, 0}, tile_of(512));
  EXPECT_TRUE(cache.contains({0, 0, 0}));
  EXPECT_FALSE(cache.contains({0, 1, 0}));
  EXPECT_TRUE(cache.contains({0, 2, 0}));
  EXPECT_TRUE(cache.contains({0, 3, 0}));
  for (std::uint32_t c = 10; c < 200; ++c) {
    cache.insert({1, c, c}, tile_of(c % 2 ? 512 : 300));
    ASSERT_LE(cache.bytes(), cache.max_bytes()) << "after tile " << c;
  }
  // Tiles 199 and 197 (1048576 bytes each) and 198 and 196 (360000 bytes each) total 2817152
  // bytes. Adding 195 as a fifth tile would make 3865728 bytes, past the 3146728-byte bound.
  EXPECT_EQ(cache.size(), 4u);  // the last three 300² and 512² tiles mixed fit
}

TEST(TileCache, ReplacingATileCountsItOnceAndATooLargeTileIsNotKept) {
  TileCache cache(std::size_t{2} << 20);
  cache.insert({0, 0, 0}, tile_of(512));
  cache.insert({0, 0, 0}, tile_of(256));
  // The 512² tile's 1 MiB was subtracted on replacement, so only the 262144 bytes of the 256² tile
  // count.
  EXPECT_EQ(cache.bytes(), std::size_t{256} * 256 * 4);
  EXPECT_EQ(cache.size(), 1u);
  cache.insert({0, 1, 0}, tile_of(1024));  // 4 MiB > the whole bound
  EXPECT_FALSE(cache.contains({0, 1, 0}));
  EXPECT_TRUE(cache.contains({0, 0, 0}));
}

TEST(TileCache, ATileBeingPaintedOutlivesItsEviction) {
  TileCache cache(std::size_t{1} << 20);
  cache.insert({0, 0, 0}, tile_of(512));
  auto painting = cache.find({0, 0, 0});
  // The 1 MiB bound holds a single 512² tile, so this insert evicts column 0 while `painting`
  // still shares it.
  cache.insert({0, 1, 0}, tile_of(512));
  EXPECT_FALSE(cache.contains({0, 0, 0}));
  EXPECT_EQ(painting->rgba.size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace brindle::view
