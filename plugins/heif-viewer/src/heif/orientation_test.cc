#include "heif/orientation.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace brindle::heif {
namespace {

// A picture of distinct values, turned and mirrored pixel by pixel: the
// model the orientations are checked against.
using Grid = std::vector<std::vector<int>>;

Grid turned_anticlockwise(const Grid& g) {
  const std::size_t height = g.size(), width = g[0].size();
  Grid out(width, std::vector<int>(height));
  // The top row becomes the left column, read from the bottom up.
  for (std::size_t y = 0; y < width; ++y) {
    for (std::size_t x = 0; x < height; ++x) out[y][x] = g[x][width - 1 - y];
  }
  return out;
}

Grid mirrored(const Grid& g, unsigned axis) {
  Grid out = g;
  const std::size_t height = g.size(), width = g[0].size();
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      out[y][x] = axis == MIRROR_ABOUT_VERTICAL_AXIS ? g[y][width - 1 - x] : g[height - 1 - y][x];
    }
  }
  return out;
}

struct Step {
  char kind;  // 'r': quarter turns, 'm': mirror axis
  unsigned value;
};

// Every sequence of up to three steps: what it does to a 3 × 2 picture
// and the orientation it gives agree on which sequences show the picture
// the same way, and they come to eight results in all.
TEST(Orientation, AgreesWithTurningAndMirroringPixels) {
  const std::vector<Step> steps = {{'r', 1}, {'r', 2}, {'r', 3}, {'m', 0}, {'m', 1}};
  struct Outcome {
    std::string sequence;
    Grid grid;
    Orientation orientation;
  };
  std::vector<Outcome> outcomes = {{"", Grid{{1, 2, 3}, {4, 5, 6}}, Orientation()}};
  for (std::size_t begin = 0, length = 0; length < 3; ++length) {
    const std::size_t end = outcomes.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const Step& s : steps) {
        Outcome next = outcomes[i];
        next.sequence += std::string(" ") + s.kind + std::to_string(s.value);
        if (s.kind == 'r') {
          for (unsigned t = 0; t < s.value; ++t) next.grid = turned_anticlockwise(next.grid);
          next.orientation = next.orientation.then_rotated(s.value);
        } else {
          next.grid = mirrored(next.grid, s.value);
          next.orientation = next.orientation.then_mirrored(s.value);
        }
        outcomes.push_back(std::move(next));
      }
    }
    begin = end;
  }
  ASSERT_EQ(outcomes.size(), 1u + 5 + 25 + 125);
  std::set<Grid> distinct;
  for (const Outcome& a : outcomes) {
    distinct.insert(a.grid);
    for (const Outcome& b : outcomes) {
      ASSERT_EQ(a.grid == b.grid, a.orientation == b.orientation) << "[" << a.sequence << " ] and [" << b.sequence
                                                                  << " ]";
    }
  }
  EXPECT_EQ(distinct.size(), 8u);
}

}  // namespace
}  // namespace brindle::heif
