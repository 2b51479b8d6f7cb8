#include "raster/chunk_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace brindle::tiff {
namespace {

using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The rule said plainly: walk every chunk, and cut before one that begins
// on an output pixel edge once the run is long enough.
Runs reference_runs(std::uint64_t first, std::uint64_t last, std::uint64_t size, std::uint64_t factor,
                    std::uint64_t target) {
  const std::uint64_t count = last - first + 1;
  const std::uint64_t want = std::max<std::uint64_t>(1, (count + target - 1) / target);
  Runs out;
  std::uint64_t start = first;
  for (std::uint64_t k = first + 1; k <= last; ++k) {
    if (k - start >= want && (k * size) % factor == 0) {
      out.emplace_back(start, k - 1);
      start = k;
    }
  }
  out.emplace_back(start, last);
  return out;
}

TEST(ChunkRunsTest, CutWhereEveryChunkWalkedWouldCut) {
  struct Case {
    std::uint64_t first, last, size, factor, target;
  };
  const Case cases[] = {
      {0, 0, 16, 1, 8},         // one chunk
      {0, 99, 16, 1, 8},        // every chunk on an edge
      {0, 99, 16, 1, 1},        // one run asked for
      {3, 97, 16, 1, 200},      // more runs asked for than chunks
      {0, 99, 1, 2, 8},         // one-row strips, every other one on an edge
      {0, 99, 1, 7, 8},         // every seventh
      {5, 120, 3, 4, 6},        // size and factor share nothing
      {0, 1000, 6, 4, 10},      // they share 2: every second chunk
      {17, 1000, 16, 64, 9},    // every fourth, from an odd start
      {0, 50, 1, 1000, 8},      // fewer edges than runs asked for
      {0, 4095, 1, 2048, 8},    // two edges in all
      {40, 40, 1, 2048, 8},     // one chunk, off every edge
  };
  for (const auto& c : cases) {
    const std::string name = "[" + std::to_string(c.first) + ", " + std::to_string(c.last) + "] of " +
                             std::to_string(c.size) + " by " + std::to_string(c.factor) + " in " +
                             std::to_string(c.target);
    EXPECT_EQ(chunk_runs(c.first, c.last, c.size, c.factor, c.target),
              reference_runs(c.first, c.last, c.size, c.factor, c.target))
        << name;
  }
}

TEST(ChunkRunsTest, TheWorkIsThatOfTheRunsNotOfTheChunks) {
  // A tall image of one-row strips at a factor of 2^21 (a level of 362 rows
  // from 759,169,024): 2^40 chunks walked one by one would take hours.
  const auto start = std::chrono::steady_clock::now();
  const Runs runs = chunk_runs(0, (std::uint64_t{1} << 40) - 1, 1, std::uint64_t{1} << 21, 8);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  ASSERT_EQ(runs.size(), 8u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].first, std::uint64_t{i} << 37) << "run " << i;
    EXPECT_EQ(runs[i].second, (std::uint64_t{i + 1} << 37) - 1) << "run " << i;
  }
}

}  // namespace
}  // namespace brindle::tiff
