// Each form read back by a decoder of its own (testing/terminal_decode.h)
// and compared with the picture that went in.
#include "terminal/terminal_picture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/terminal_decode.h"

namespace brindle::host {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::NO_COLOUR;

constexpr Box CELL{10, 20};
constexpr int ALPHA_TOLERANCE = 16;

// 25 × 31 pixels: a colour ramp whose five left columns are transparent
// (no-data) and whose rows 10 to 14 are half transparent (its rim).
constexpr Box PICTURE{25, 31};
Bytes ramp() {
  Bytes rgba;
  for (std::uint32_t y = 0; y < PICTURE.height; ++y)
    for (std::uint32_t x = 0; x < PICTURE.width; ++x) {
      const std::uint8_t alpha = x < 5 ? 0 : (y >= 10 && y < 15) ? 128 : 255;
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 8), 120, alpha});
    }
  return rgba;
}

// The input pixel under decoded pixel (x, y), or transparent black in the
// padding.
std::array<int, 4> source_at(const Bytes& rgba, std::uint32_t x, std::uint32_t y) {
  if (x >= PICTURE.width || y >= PICTURE.height) return {0, 0, 0, 0};
  const auto* p = &rgba[(std::size_t{y} * PICTURE.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

std::string encode(const Bytes& rgba, Box picture, TerminalForm form, ColourDepth depth = ColourDepth::true_colour) {
  auto text = encode_for_terminal(rgba, picture, CELL, form, depth);
  EXPECT_TRUE(text) << text.error();
  return text.value_or("");
}

// 25 × 31 pixels take 3 × 2 cells of 10 × 20: the image is padded to
// 30 × 40. True when the pixel size is right, so that the caller may walk it.
bool padded_to_whole_cells(const testing::TerminalImage& image) {
  EXPECT_EQ(image.cols, 3u);
  EXPECT_EQ(image.rows, 2u);
  EXPECT_EQ(image.width, 30u);
  EXPECT_EQ(image.height, 40u);
  return image.width == 30 && image.height == 40;
}

TEST(TerminalPicture, KittyCarriesThePixelsOverWholeCellsAlphaKept) {
  const Bytes rgba = ramp();
  const std::string text = encode(rgba, PICTURE, TerminalForm::kitty);
  const auto image = testing::decode_kitty(text);
  ASSERT_TRUE(image) << "no kitty image";
  ASSERT_TRUE(padded_to_whole_cells(*image));
  for (std::uint32_t y = 0; y < image->height; ++y)
    for (std::uint32_t x = 0; x < image->width; ++x) {
      const auto want = source_at(rgba, x, y);
      const auto* got = &image->rgba[(std::size_t{y} * image->width + x) * 4];
      // libchafa's scaler, although asked for the same size, takes a few
      // opaque pixels down to 243.
      if (want[3] == 0) {
        ASSERT_EQ(got[3], 0) << "alpha at " << x << "," << y;
        continue;
      }
      ASSERT_NEAR(got[3], want[3], ALPHA_TOLERANCE) << "alpha at " << x << "," << y;
      // Half-transparent pixels keep their colour: kitty takes straight
      // alpha.
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[c], want[c], 1) << "channel " << c << " at " << x << "," << y;
    }
  EXPECT_EQ(text.back(), '\n');
}

TEST(TerminalPicture, ITermCarriesAPictureOfWholeCells) {
  const Bytes rgba = ramp();
  const auto image = testing::decode_iterm(encode(rgba, PICTURE, TerminalForm::iterm));
  ASSERT_TRUE(image) << "no iTerm2 image";
  ASSERT_TRUE(padded_to_whole_cells(*image));
  for (std::uint32_t y = 0; y < image->height; ++y)
    for (std::uint32_t x = 0; x < image->width; ++x) {
      const auto want = source_at(rgba, x, y);
      const auto* got = &image->rgba[(std::size_t{y} * image->width + x) * 4];
      ASSERT_EQ(got[3], want[3]) << "alpha at " << x << "," << y;
      if (want[3] == 0) continue;
      // Half-transparent colours went through premultiplication once.
      const int tolerance = want[3] == 255 ? 0 : 2;
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(got[c], want[c], tolerance) << "channel " << c << " at " << x << "," << y;
    }
}

TEST(TerminalPicture, SixelsAreThePictureAtItsOwnSizeNoDataUndrawn) {
  const Bytes rgba = ramp();
  const std::string text = encode(rgba, PICTURE, TerminalForm::sixel);
  ASSERT_EQ(text.rfind("\033P", 0), 0u) << "not a sixel sequence";
  // Background select 1: pixels not drawn stay as they were.
  EXPECT_EQ(text.substr(0, 7), "\033P0;1;0");
  // 31 rows take six sixel bands: 36 rows, the last five transparent.
  EXPECT_NE(text.find("\"1;1;25;36"), std::string::npos) << text.substr(0, 40);

  const auto image = testing::decode_sixel(text);
  ASSERT_TRUE(image) << "the sixels do not parse";
  ASSERT_EQ(image->width, 25u);
  ASSERT_EQ(image->height, 36u);
  double error = 0;
  int opaque = 0;
  for (std::uint32_t y = 0; y < image->height; ++y)
    for (std::uint32_t x = 0; x < image->width; ++x) {
      const auto want = source_at(rgba, x, y);
      const auto* got = &image->rgba[(std::size_t{y} * image->width + x) * 4];
      if (want[3] == 0) {
        ASSERT_EQ(got[3], 0) << "drawn at " << x << "," << y;
      }
      if (want[3] != 255) continue;
      ASSERT_EQ(got[3], 255) << "not drawn at " << x << "," << y;
      for (int c = 0; c < 3; ++c) {
        // A palette of at most 256 colours for the 500 of the ramp.
        ASSERT_NEAR(got[c], want[c], 24) << "channel " << c << " at " << x << "," << y;
        error += std::abs(got[c] - want[c]);
      }
      ++opaque;
    }
  EXPECT_LT(error / (opaque * 3), 6.0);
}

TEST(TerminalPicture, SymbolsFillTheCellsTheyCover) {
  const auto solid = [](Box size, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    Bytes rgba;
    for (std::size_t i = 0; i < std::size_t{size.width} * size.height; ++i) rgba.insert(rgba.end(), {r, g, b, a});
    return rgba;
  };
  const struct Case {
    const char* what;
    Box picture;
    Bytes rgba;
    ColourDepth depth;
    std::uint32_t cols, rows;
    std::uint32_t colour;  // what every cell shows, or NO_COLOUR: blank
    int tolerance;
  } cases[] = {
      {"opaque orange, 24-bit", {40, 60}, solid({40, 60}, 230, 120, 20, 255), ColourDepth::true_colour, 4, 3, 0xE67814, 2},
      // The palette's nearest: (215, 135, 0).
      {"opaque orange, 256 colours", {40, 60}, solid({40, 60}, 230, 120, 20, 255), ColourDepth::palette_256, 4, 3,
       0xE67814, 30},
      {"a part cell is a whole one", {41, 61}, solid({41, 61}, 30, 60, 200, 255), ColourDepth::true_colour, 5, 4,
       NO_COLOUR, 0},
      {"no-data leaves the terminal's background", {30, 40}, solid({30, 40}, 200, 0, 0, 0), ColourDepth::true_colour,
       3, 2, NO_COLOUR, 0},
      {"a single pixel", {1, 1}, solid({1, 1}, 255, 255, 255, 255), ColourDepth::true_colour, 1, 1, NO_COLOUR, 0},
  };
  for (const auto& c : cases) {
    const auto rows = testing::decode_symbols(encode(c.rgba, c.picture, TerminalForm::symbols, c.depth));
    ASSERT_EQ(rows.size(), c.rows) << c.what;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      ASSERT_EQ(rows[r].symbols.size(), c.cols) << c.what << ", row " << r;
      if (c.colour == NO_COLOUR && c.rgba[3] == 0) {
        for (std::size_t k = 0; k < c.cols; ++k) {
          EXPECT_EQ(rows[r].symbols[k], U' ') << c.what;
          EXPECT_EQ(rows[r].background[k], NO_COLOUR) << c.what;
        }
      }
      if (c.colour == NO_COLOUR) continue;
      for (std::size_t k = 0; k < c.cols; ++k) {
        // A blank shows its background, a full block its foreground.
        const std::uint32_t shown = rows[r].symbols[k] == U' ' ? rows[r].background[k] : rows[r].foreground[k];
        ASSERT_NE(shown, NO_COLOUR) << c.what;
        for (int shift : {16, 8, 0})
          EXPECT_NEAR(int(shown >> shift & 0xFF), int(c.colour >> shift & 0xFF), c.tolerance) << c.what;
      }
    }
  }
}

TEST(TerminalPicture, RefusesWhatCannotBeShown) {
  const Bytes four(4 * 4, 255);
  EXPECT_FALSE(encode_for_terminal(four, {0, 4}, CELL, TerminalForm::sixel));
  EXPECT_FALSE(encode_for_terminal(four, {2, 2}, {0, 20}, TerminalForm::kitty));
  EXPECT_FALSE(encode_for_terminal(four, {3, 3}, CELL, TerminalForm::symbols));  // 9 pixels, 4 given
}

}  // namespace
}  // namespace brindle::host
