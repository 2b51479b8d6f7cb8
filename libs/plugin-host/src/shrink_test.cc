#include "plugin_host/shrink.h"

#include <gtest/gtest.h>

#include "plugin_host/testing/reference_shrink.h"

namespace brindle::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture with smooth and busy parts and alpha that varies, including
// fully transparent pixels whose colour must not show.
Bytes pattern(std::uint32_t w, std::uint32_t h) {
  Bytes out(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &out[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, w - 1));
      p[1] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
      p[2] = static_cast<std::uint8_t>(y * 255 / std::max(1u, h - 1));
      p[3] = (x + y) % 5 == 0 ? 0 : static_cast<std::uint8_t>(128 + (x * y) % 128);
      if (p[3] == 0) p[0] = p[1] = p[2] = 255;  // what no-data often carries
    }
  }
  return out;
}

TEST(ShrinkRgba, MatchesTheAreaAverage) {
  struct Case {
    std::uint32_t sw, sh, tw, th;
  } cases[] = {
      {7, 5, 3, 2},        {313, 250, 256, 204}, {1001, 3, 7, 1},  {3, 1001, 1, 7},
      {64, 64, 64, 64},    {10, 6, 5, 3},        {9, 9, 4, 4},     {512, 384, 200, 150},
      {1024, 768, 1000, 750},  // a shrink by less than a pixel in 40
  };
  for (const auto& c : cases) {
    const Bytes src = pattern(c.sw, c.sh);
    auto out = shrink_rgba(src, c.sw, c.sh, c.tw, c.th);
    ASSERT_TRUE(out) << out.error();
    const Bytes want = testing::reference_shrink(src, c.sw, c.sh, c.tw, c.th);
    ASSERT_EQ(out->size(), want.size());
    // Exact integer sums against doubles: at most a tie rounded the other way.
    EXPECT_LE(testing::largest_difference(*out, want), 1) << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
  }
}

TEST(ShrinkRgba, TransparentPixelsLendNoColour) {
  // Opaque red beside transparent white: the average is red, half covered.
  const Bytes src = {255, 0, 0, 255, 255, 255, 255, 0};
  auto out = shrink_rgba(src, 2, 1, 1, 1);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (Bytes{255, 0, 0, 128}));
  // All transparent: alpha 0, and no colour to speak of.
  auto clear = shrink_rgba(Bytes{9, 9, 9, 0, 7, 7, 7, 0}, 2, 1, 1, 1);
  ASSERT_TRUE(clear);
  EXPECT_EQ(*clear, (Bytes{0, 0, 0, 0}));
}

TEST(ShrinkRgba, SameSizeIsACopy) {
  const Bytes src = pattern(33, 17);
  auto out = shrink_rgba(src, 33, 17, 33, 17);
  ASSERT_TRUE(out);
  for (std::size_t i = 0; i < src.size(); i += 4) {
    if (src[i + 3] == 0) continue;  // transparent colour is not kept
    EXPECT_EQ(Bytes(out->begin() + i, out->begin() + i + 4), Bytes(src.begin() + i, src.begin() + i + 4)) << i / 4;
  }
}

TEST(ShrinkRgba, RefusesWhatIsNotAShrink) {
  struct Case {
    const char* name;
    std::uint32_t sw, sh, tw, th;
    std::size_t bytes;
    const char* error;
  } cases[] = {
      {"wider", 4, 4, 5, 2, 64, "cannot enlarge 4×4 to 5×2"},
      {"taller", 4, 4, 2, 5, 64, "cannot enlarge 4×4 to 2×5"},
      {"empty target", 4, 4, 0, 2, 64, "cannot shrink to or from an empty picture"},
      {"empty source", 0, 4, 0, 2, 0, "cannot shrink to or from an empty picture"},
      {"short source", 4, 4, 2, 2, 63, "too few pixel bytes"},
  };
  for (const auto& c : cases) {
    auto out = shrink_rgba(Bytes(c.bytes, 1), c.sw, c.sh, c.tw, c.th);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.error) << c.name;
  }
}

TEST(ShrinkRgba, BandByBandGivesTheSameBytes) {
  const struct {
    std::uint32_t w, h, tw, th, band_targets;  // target rows a band
  } cases[] = {
      {300, 217, 64, 47, 1}, {300, 217, 64, 47, 5}, {301, 301, 301, 301, 7}, {97, 1000, 13, 33, 4}, {50, 40, 49, 39, 3},
  };
  for (const auto& c : cases) {
    const Bytes source = pattern(c.w, c.h);
    const auto whole = shrink_rgba(source, c.w, c.h, c.tw, c.th);
    ASSERT_TRUE(whole) << whole.error();
    Bytes banded(std::size_t{c.tw} * c.th * 4, 0xAB);
    for (std::uint32_t t = 0; t < c.th; t += c.band_targets) {
      const std::uint32_t n = std::min(c.band_targets, c.th - t);
      const auto first = source_rows_for(c.h, c.th, t).first, end = source_rows_for(c.h, c.th, t + n - 1).end;
      const std::span<const std::uint8_t> band(source.data() + std::size_t{first} * c.w * 4,
                                               std::size_t{end - first} * c.w * 4);
      auto done = shrink_rgba_rows(band, c.w, c.h, first, end - first, c.tw, c.th, t, n,
                                   std::span(banded).subspan(std::size_t{t} * c.tw * 4));
      ASSERT_TRUE(done) << done.error();
    }
    EXPECT_TRUE(banded == *whole) << c.w << "x" << c.h << " to " << c.tw << "x" << c.th;
    // A band that lacks a row the target rows cover is refused.
    Bytes out(std::size_t{c.tw} * 4);
    const auto rows = source_rows_for(c.h, c.th, 0);
    EXPECT_FALSE(shrink_rgba_rows(std::span(source).subspan(0, std::size_t{rows.end - 1} * c.w * 4), c.w, c.h, 0,
                                  rows.end - 1, c.tw, c.th, 0, 1, out));
  }
}

}  // namespace
}  // namespace brindle::host
