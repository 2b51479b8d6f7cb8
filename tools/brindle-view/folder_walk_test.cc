#include "folder_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plugin_host/testing/scratch_dir.h"

namespace brindle::view {
namespace {

TEST(NeighbourFile, StepsThroughClaimedFilesInNameOrder) {
  host::testing::ScratchDir dir;
  for (const char* name : {"a.tif", "b.txt", "c.heic", "d.tif", "e.txt"}) std::ofstream(dir.path() / name) << "x";
  std::filesystem::create_directory(dir.path() / "c2.tif");  // a folder, never a step
  const auto claimed = [](const std::string& p) { return !p.ends_with(".txt"); };
  const auto at = [&](const char* name) { return (dir.path() / name).string(); };
  struct Case {
    const char* from;
    int direction;
    std::optional<std::string> to;
  } cases[] = {
      {"a.tif", 1, at("c.heic")},  {"c.heic", 1, at("d.tif")}, {"d.tif", 1, std::nullopt},
      {"d.tif", -1, at("c.heic")}, {"c.heic", -1, at("a.tif")}, {"a.tif", -1, std::nullopt},
      // A file that is gone by now still has a place in the order.
      {"b.txt", 1, at("c.heic")},  {"bb.tif", -1, at("a.tif")},
  };
  for (const auto& c : cases) EXPECT_EQ(neighbour_file(at(c.from), c.direction, claimed), c.to) << c.from << " " << c.direction;
}

}  // namespace
}  // namespace brindle::view
