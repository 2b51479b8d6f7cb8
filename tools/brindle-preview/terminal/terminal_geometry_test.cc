/*
 * Feeds geometry_of hand-made window sizes and checks the cells and cell pixels it derives, the
 * sizes it refuses and those that keep DEFAULT_CELL, then TerminalGeometry::pixels on one box.
 */
#include "terminal/terminal_geometry.h"

#include <gtest/gtest.h>

namespace brindle::host {
namespace {

TEST(TerminalGeometry, CellsAndCellPixelsFromTheWindowSize) {
  const struct Case {
    const char* what;
    // winsize's fields run rows, columns, x pixels, y pixels, so {30, 100, 900, 540} is 100
    // columns by 30 rows.
    winsize size;
    std::optional<Box> cells, cell;
  } cases[] = {
      {"xterm with a 9×18 font", {30, 100, 900, 540}, Box{100, 30}, Box{9, 18}},
      {"a remainder of pixels is left out", {30, 100, 905, 545}, Box{100, 30}, Box{9, 18}},
      {"no pixel size (tmux)", {24, 80, 0, 0}, Box{80, 24}, DEFAULT_CELL},
      {"pixels fewer than the cells", {24, 80, 40, 600}, Box{80, 24}, DEFAULT_CELL},
      {"no columns", {24, 0, 800, 480}, std::nullopt, std::nullopt},
      {"no rows", {0, 80, 800, 480}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto g = geometry_of(c.size);
    ASSERT_EQ(g.has_value(), c.cells.has_value()) << c.what;
    if (!g) continue;
    EXPECT_EQ(g->cells, *c.cells) << c.what;
    EXPECT_EQ(g->cell, *c.cell) << c.what;
  }
  const TerminalGeometry g{{80, 24}, {9, 18}};
  EXPECT_EQ(g.pixels({40, 10}), (Box{360, 180}));
}

}  // namespace
}  // namespace brindle::host
