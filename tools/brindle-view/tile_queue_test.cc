/*
 * Tests that replace drops waiting requests, skips duplicates and keys in flight, and that finish
 * lets a key be asked for again.
 */
#include "tile_queue.h"

#include <gtest/gtest.h>

namespace brindle::view {
namespace {

TEST(TileQueue, AMovedViewDropsWhatItNoLongerNeeds) {
  TileQueue q;
  const std::vector<TileKey> first = {{7, 0, 0}, {7, 1, 0}, {7, 2, 0}, {7, 3, 0}};
  EXPECT_TRUE(q.replace(first).empty());
  ASSERT_EQ(q.take(), (TileKey{7, 0, 0}));  // in flight
  // The view moved right: tiles 2..5 now, best first 4.
  const std::vector<TileKey> moved = {{7, 4, 0}, {7, 3, 0}, {7, 2, 0}, {7, 5, 0}};
  // Only column 1 was waiting and is no longer wanted. Column 0 is in flight, so it is neither
  // dropped nor waiting.
  EXPECT_EQ(q.replace(moved), (std::vector<TileKey>{{7, 1, 0}}));
  EXPECT_EQ(q.waiting(), 4u);
  EXPECT_EQ(q.in_flight(), 1u);
  std::vector<TileKey> order;
  while (auto k = q.take()) order.push_back(*k);
  // take hands out waiting requests in the order replace received them.
  EXPECT_EQ(order, moved);
}

TEST(TileQueue, NeverAsksTwiceForATileInFlight) {
  TileQueue q;
  q.replace(std::vector<TileKey>{{1, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  ASSERT_EQ(q.take(), (TileKey{1, 0, 0}));
  ASSERT_EQ(q.take(), (TileKey{1, 1, 0})) << "a duplicate in the list is asked once";
  q.replace(std::vector<TileKey>{{1, 0, 0}, {1, 1, 0}, {2, 0, 0}});
  // Level 1's columns 0 and 1 are both in flight, so only level 2's tile waits.
  EXPECT_EQ(q.take(), (TileKey{2, 0, 0}));
  EXPECT_EQ(q.take(), std::nullopt);
  q.finish({1, 0, 0});
  // Answered and gone from the cache later: asked again.
  q.replace(std::vector<TileKey>{{1, 0, 0}});
  EXPECT_EQ(q.take(), (TileKey{1, 0, 0}));
}

TEST(TileQueue, AnEmptyViewDropsEverythingWaiting) {
  TileQueue q;
  q.replace(std::vector<TileKey>{{3, 0, 0}, {3, 0, 1}});
  // Both keys were waiting, so both come back as dropped.
  EXPECT_EQ(q.replace({}).size(), 2u);
  EXPECT_EQ(q.take(), std::nullopt);
}

}  // namespace
}  // namespace brindle::view
