// Full-resolution 8-bit pictures written straight into the reply look as
// the same samples summed through the accumulator do: the same data stored
// band-separate (which always goes through the sums) gives the same bytes
// and the same band ranges.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <random>

#include "raster/render_test_util.h"
#include "testing/tiff_writer.h"

namespace brindle::tiff {
namespace {

using testing::IfdFixture;
using testing::render_file;
using testing::TempDir;

// `spp` samples per pixel of noise, pixel-interleaved.
IfdFixture interleaved(std::uint16_t spp, std::uint16_t photometric) {
  IfdFixture s;
  s.width = 45;
  s.height = 38;
  s.samples_per_pixel = spp;
  s.photometric = photometric;
  s.rows_per_strip = 5;
  std::mt19937 gen(spp * 31 + photometric);
  s.data.resize(std::size_t{s.width} * s.height * spp);
  for (auto& b : s.data) b = static_cast<std::uint8_t>(gen() % 7 == 0 ? 0 : gen());
  return s;
}

// The same samples, plane after plane.
IfdFixture separated(IfdFixture s) {
  const std::size_t pixels = std::size_t{s.width} * s.height;
  std::vector<std::uint8_t> planes(s.data.size());
  for (std::size_t p = 0; p < pixels; ++p) {
    for (std::size_t j = 0; j < s.samples_per_pixel; ++j) planes[j * pixels + p] = s.data[p * s.samples_per_pixel + j];
  }
  s.data = std::move(planes);
  s.planar = true;
  return s;
}

TEST(DirectPixelsTest, LookAsTheSumsDo) {
  struct Case {
    const char* name;
    IfdFixture ifd;
  };
  std::vector<Case> cases;
  {
    IfdFixture s = interleaved(2, PHOTOMETRIC_MINISWHITE);  // WhiteIsZero, an unused second sample
    s.extra_samples = {EXTRASAMPLE_UNSPECIFIED};
    cases.push_back({"WhiteIsZero", s});
  }
  {
    IfdFixture s = interleaved(2, PHOTOMETRIC_MINISBLACK);
    s.extra_samples = {EXTRASAMPLE_UNASSALPHA};
    cases.push_back({"grey and alpha", s});
  }
  cases.push_back({"RGB", interleaved(3, PHOTOMETRIC_RGB)});
  {
    IfdFixture s = interleaved(4, PHOTOMETRIC_RGB);
    s.extra_samples = {EXTRASAMPLE_ASSOCALPHA};
    cases.push_back({"RGBA", s});
  }
  {
    IfdFixture s = interleaved(3, PHOTOMETRIC_RGB);
    s.gdal_nodata = std::string("0") + '\0';
    cases.push_back({"RGB with no-data", s});
  }
  {
    IfdFixture s = interleaved(5, PHOTOMETRIC_RGB);  // more samples than the fixed loops take
    s.extra_samples = {EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNASSALPHA};
    cases.push_back({"RGB, a spare sample, alpha", s});
  }
  TempDir dir;
  for (const Case& c : cases) {
    testing::write_tiff(dir / "direct.tif", {c.ifd});
    testing::write_tiff(dir / "sums.tif", {separated(c.ifd)});
    for (std::optional<Window> window : {std::optional<Window>{}, std::optional<Window>{Window{7, 3, 20, 30}}}) {
      RenderStats direct_stats, sums_stats;
      auto direct = render_file(dir / "direct.tif", 1, window, &direct_stats);
      auto sums = render_file(dir / "sums.tif", 1, window, &sums_stats);
      ASSERT_TRUE(direct && sums) << c.name;
      ASSERT_TRUE(direct_stats.direct && !sums_stats.direct) << c.name;
      EXPECT_EQ(direct->image, sums->image) << c.name << (window ? ", window" : "");
      EXPECT_EQ(direct->band_ranges, sums->band_ranges) << c.name << (window ? ", window" : "");
    }
  }
}

}  // namespace
}  // namespace brindle::tiff
