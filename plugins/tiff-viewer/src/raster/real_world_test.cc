// Files as other software writes them (GDAL, cjpeg, and a small numpy writer
// for layouts no tool at hand writes; see testdata/make_real_world.py),
// rendered and checked pixel by pixel against what an independent reader
// sees: GDAL's arrays, box-averaged here by the rules of the picture, or
// libtiff's own RGBA reader.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "raster/render_test_util.h"
#include "testing/tiff_writer.h"

namespace brindle::tiff {
namespace {

using testing::pixels_of;
using testing::render_file;
using testing::Rgba;
namespace fs = std::filesystem;

// GDAL's reading of a file: bands x height x width samples.
struct GdalArray {
  std::size_t bands = 0, height = 0, width = 0;
  std::vector<double> samples;
  double at(std::size_t band, std::size_t y, std::size_t x) const { return samples[(band * height + y) * width + x]; }
};

GdalArray read_gdal(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  GdalArray a;
  in >> a.bands >> a.height >> a.width;
  in.get();
  a.samples.resize(a.bands * a.height * a.width);
  in.read(reinterpret_cast<char*>(a.samples.data()), static_cast<std::streamsize>(a.samples.size() * 8));
  EXPECT_TRUE(in) << path;
  return a;
}

// libtiff's RGBA reading of a whole file, rows from the top.
std::vector<Rgba> libtiff_rgba(const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(tif, nullptr) << path;
  if (tif == nullptr) return {};
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  EXPECT_EQ(TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0), 1) << path;
  TIFFClose(tif);
  std::vector<Rgba> out(raster.size());
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t v = raster[i];
    out[i] = {static_cast<std::uint8_t>(TIFFGetR(v)), static_cast<std::uint8_t>(TIFFGetG(v)),
              static_cast<std::uint8_t>(TIFFGetB(v)), static_cast<std::uint8_t>(TIFFGetA(v))};
  }
  return out;
}

std::uint8_t round_byte(float x) {
  if (!(x > 0.0f)) return 0;
  if (x >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::floor(static_cast<double>(x) + 0.5));
}

// The picture of full-resolution samples at factor t, written out plainly:
// every output pixel averages the accepted samples of its t x t block;
// values map linearly (8-bit) or are stretched between the smallest and
// largest average of each band; alpha is the share of accepted samples.
struct Reference {
  std::size_t width = 0, height = 0, bands = 1;
  std::vector<double> values;  // bands per full-resolution pixel
  std::vector<bool> accepted;  // per full-resolution pixel
  bool stretch = false;

  std::vector<Rgba> render(std::size_t t) const {
    const std::size_t ow = (width + t - 1) / t, oh = (height + t - 1) / t;
    std::vector<std::array<float, 3>> avg(ow * oh);
    std::vector<std::size_t> count(ow * oh), area(ow * oh);
    for (std::size_t oy = 0; oy < oh; ++oy) {
      for (std::size_t ox = 0; ox < ow; ++ox) {
        std::array<float, 3> sum{};
        const std::size_t o = oy * ow + ox;
        for (std::size_t y = oy * t; y < std::min(height, (oy + 1) * t); ++y) {
          for (std::size_t x = ox * t; x < std::min(width, (ox + 1) * t); ++x) {
            ++area[o];
            if (!accepted[y * width + x]) continue;
            ++count[o];
            for (std::size_t b = 0; b < bands; ++b) sum[b] += static_cast<float>(values[(y * width + x) * bands + b]);
          }
        }
        for (std::size_t b = 0; b < bands; ++b) avg[o][b] = count[o] ? sum[b] / static_cast<float>(count[o]) : 0;
      }
    }
    std::array<float, 3> lo{}, hi{};
    lo.fill(std::numeric_limits<float>::infinity());
    hi.fill(-std::numeric_limits<float>::infinity());
    for (std::size_t o = 0; o < avg.size(); ++o) {
      for (std::size_t b = 0; b < bands && count[o]; ++b) {
        lo[b] = std::min(lo[b], avg[o][b]);
        hi[b] = std::max(hi[b], avg[o][b]);
      }
    }
    std::vector<Rgba> out(avg.size());
    for (std::size_t o = 0; o < avg.size(); ++o) {
      if (count[o] == 0) continue;  // (0, 0, 0, 0)
      std::array<std::uint8_t, 3> c{};
      for (std::size_t b = 0; b < bands; ++b) {
        c[b] = !stretch ? round_byte(avg[o][b])
               : hi[b] > lo[b] ? round_byte((avg[o][b] - lo[b]) / (hi[b] - lo[b]) * 255.0f)
                               : 128;
      }
      if (bands == 1) c[1] = c[2] = c[0];
      out[o] = {c[0], c[1], c[2],
                round_byte(static_cast<float>(count[o]) / static_cast<float>(area[o]) * 255.0f)};
    }
    return out;
  }
};

Reference from_gdal(const GdalArray& a, std::size_t bands, bool stretch) {
  Reference r;
  r.width = a.width;
  r.height = a.height;
  r.bands = bands;
  r.stretch = stretch;
  r.values.resize(a.width * a.height * bands);
  r.accepted.assign(a.width * a.height, true);
  for (std::size_t y = 0; y < a.height; ++y) {
    for (std::size_t x = 0; x < a.width; ++x) {
      for (std::size_t b = 0; b < bands; ++b) r.values[(y * a.width + x) * bands + b] = a.at(b, y, x);
    }
  }
  return r;
}

Reference from_rgba(const std::vector<Rgba>& px, std::size_t width, std::size_t height) {
  Reference r;
  r.width = width;
  r.height = height;
  r.bands = 3;
  r.accepted.assign(px.size(), true);
  for (const Rgba& p : px) r.values.insert(r.values.end(), {double(p[0]), double(p[1]), double(p[2])});
  return r;
}

class RealWorldFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const std::string command = std::string("/usr/bin/python3 ") + TIFF_TESTDATA_DIR + "/make_real_world.py " +
                                dir_->path().string();
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path file(const std::string& name) { return dir_->path() / name; }

  static void expect_render(const std::string& name, std::uint32_t factor, const std::vector<Rgba>& expected) {
    auto r = render_file(file(name), factor);
    ASSERT_TRUE(r) << name << " factor " << factor << ": " << r.error();
    const auto got = pixels_of(*r);
    ASSERT_EQ(got.size(), expected.size()) << name << " factor " << factor;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (got[i] != expected[i] && wrong++ < 3) {
        ADD_FAILURE() << name << " factor " << factor << " pixel " << i << " (" << i % r->width << ", "
                      << i / r->width << "): got " << int(got[i][0]) << "," << int(got[i][1]) << ","
                      << int(got[i][2]) << "," << int(got[i][3]) << " expected " << int(expected[i][0]) << ","
                      << int(expected[i][1]) << "," << int(expected[i][2]) << "," << int(expected[i][3]);
      }
    }
    EXPECT_EQ(wrong, 0u) << name << " factor " << factor;
  }

 private:
  static testing::TempDir* dir_;
};

testing::TempDir* RealWorldFiles::dir_ = nullptr;

// Blocks GDAL finds no data in hold no samples: their pixels are
// transparent, and output pixels that reach into them are as opaque as
// their share of written samples. Blocks never written (offset and byte
// count 0), blocks of byte count 0 at a real offset in a cloud-optimised
// file with a mask, and strips beyond a byte-count array of three values.
TEST_F(RealWorldFiles, NeverWrittenBlocksAreTransparent) {
  for (const auto& [name, bands] : {std::pair{"sparse-tiles", 1}, std::pair{"sparse-strips", 3},
                                    std::pair{"cog-empty-blocks", 1}, std::pair{"short-byte-counts", 1}}) {
    const GdalArray a = read_gdal(file(std::string(name) + ".gdal"));
    Reference ref = from_gdal(a, bands, false);
    for (std::size_t y = 0; y < a.height; ++y) {
      for (std::size_t x = 0; x < a.width; ++x) ref.accepted[y * a.width + x] = a.at(bands, y, x) != 0;
    }
    for (std::uint32_t t : {1u, 2u, 3u, 4u}) expect_render(std::string(name) + ".tif", t, ref.render(t));
  }
}

// Chroma-subsampled YCbCr in strips, tiles and Deflate, and old-style JPEG:
// as libtiff's RGBA reader shows them at full size, box-averaged below it.
TEST_F(RealWorldFiles, SubsampledYCbCrAndOldJpegLookAsLibtiffShowsThem) {
  for (const char* name : {"ycbcr-420-strips", "ycbcr-422-deflate", "ycbcr-420-tiles", "old-jpeg"}) {
    std::uint32_t w = 0, h = 0;
    const auto rgba = libtiff_rgba(file(std::string(name) + ".tif"), w, h);
    const Reference ref = from_rgba(rgba, w, h);
    for (std::uint32_t t : {1u, 2u, 3u}) expect_render(std::string(name) + ".tif", t, ref.render(t));
  }
  // And the JPEG is the picture it was made from, up to its losses.
  auto r = render_file(file("old-jpeg.tif"));
  ASSERT_TRUE(r) << r.error();
  std::ifstream ppm(file("old-jpeg.ppm"), std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  ppm >> magic >> w >> h >> max;
  ppm.get();
  std::vector<std::uint8_t> source(static_cast<std::size_t>(w * h * 3));
  ppm.read(reinterpret_cast<char*>(source.data()), static_cast<std::streamsize>(source.size()));
  const auto got = pixels_of(*r);
  double diff = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    for (int c = 0; c < 3; ++c) diff += std::abs(int(got[i][c]) - int(source[i * 3 + c]));
  }
  EXPECT_LT(diff / static_cast<double>(source.size()), 3.0) << "mean difference from the source picture";
}

// GDAL's UInt24 (both byte orders, tiles), the same marked signed, and
// 24-bit floats are stretched between their smallest and largest averages
// like other wide samples; signed ones keep their sign.
TEST_F(RealWorldFiles, TwentyFourBitSamplesAreStretchedLikeOtherWideSamples) {
  for (const char* name : {"uint24-le", "uint24-be", "uint24-tiles", "int24-le", "int24-be", "int24-tiles",
                           "float24-le", "float24-be"}) {
    const Reference ref = from_gdal(read_gdal(file(std::string(name) + ".gdal")), 1, true);
    for (std::uint32_t t : {1u, 2u, 5u}) expect_render(std::string(name) + ".tif", t, ref.render(t));
  }
}

// Complex samples (CInt16, CInt32, CFloat32, CFloat64; both byte orders,
// strips and tiles) show their magnitude, stretched like other wide
// samples; with a no-data value, the pixels whose real part equals it are
// transparent, as GDAL's mask has them, even where another pixel's
// magnitude equals it.
TEST_F(RealWorldFiles, ComplexSamplesShowTheirMagnitude) {
  for (const char* name : {"cint16-le-strips", "cint16-be-tiles-nodata", "cint32-le-tiles", "cint32-be-strips-nodata",
                           "cfloat32-le-strips-nodata", "cfloat32-be-tiles", "cfloat64-le-tiles-nodata",
                           "cfloat64-be-strips"}) {
    const GdalArray a = read_gdal(file(std::string(name) + ".gdal"));
    Reference ref = from_gdal(a, 1, true);
    if (a.bands == 2) {  // GDAL's mask
      for (std::size_t y = 0; y < a.height; ++y) {
        for (std::size_t x = 0; x < a.width; ++x) ref.accepted[y * a.width + x] = a.at(1, y, x) != 0;
      }
    }
    for (std::uint32_t t : {1u, 2u, 3u}) expect_render(std::string(name) + ".tif", t, ref.render(t));
  }
}

// A Deflate tile on the bottom edge stored with only the image's rows is
// read as GDAL reads it.
TEST_F(RealWorldFiles, ShortLastTileIsRead) {
  const Reference ref = from_gdal(read_gdal(file("short-last-tile.gdal")), 1, false);
  for (std::uint32_t t : {1u, 2u, 3u}) expect_render("short-last-tile.tif", t, ref.render(t));
}

// Files GDAL cannot read are refused with the chunk that fails: a tile
// array of byte counts shorter than its offsets, and a last tile stored
// without the columns beyond the image.
TEST_F(RealWorldFiles, WhatGdalRefusesIsRefused) {
  for (const auto& [name, text] : {std::pair{"short-tile-byte-counts", "chunk 5: the file lists no offset and byte "
                                                                       "count for it"},
                                   std::pair{"short-last-tile-columns", "chunk 11: "}}) {
    ASSERT_TRUE(fs::exists(file(std::string(name) + ".refused"))) << name;
    auto r = render_file(file(std::string(name) + ".tif"));
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().starts_with(text)) << name << ": " << r.error();
  }
}

// A cloud-optimised file with an internal mask has GDAL's levels: the image
// and its overviews, none of the masks of either; an overview shows what
// GDAL reads of it.
TEST_F(RealWorldFiles, MasksAreNoLevels) {
  std::ifstream sizes(file("cog-empty-blocks.levels"));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> gdal_levels;
  for (std::uint32_t w = 0, h = 0; sizes >> w >> h;) gdal_levels.emplace_back(w, h);
  ASSERT_EQ(gdal_levels.size(), 4u);
  auto doc = open_doc(DocSource::file(file("cog-empty-blocks.tif")), std::nullopt);
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;
  for (const TiffLevel& l : doc->levels) levels.emplace_back(l.width, l.height);
  std::reverse(levels.begin(), levels.end());
  EXPECT_EQ(levels, gdal_levels);

  const TiffLevel& overview = doc->levels[doc->levels.size() - 2];
  ASSERT_EQ(overview.factor, 1u);
  auto decoder = open_decoder(*doc, false);
  ASSERT_TRUE(decoder && decoder->go_to_ifd(overview.ifd));
  auto r = render_raster(*decoder, 1, doc->meta, std::nullopt, nullptr);
  ASSERT_TRUE(r) << r.error();
  const Reference ref = from_gdal(read_gdal(file("cog-empty-blocks-overview.gdal")), 1, false);
  EXPECT_EQ(pixels_of(*r), ref.render(1));
}

// SampleFormat 4 (void) is read as unsigned integers of its width.
TEST_F(RealWorldFiles, VoidSamplesAreUnsignedIntegers) {
  const Reference ref = from_gdal(read_gdal(file("void16.gdal")), 1, true);
  for (std::uint32_t t : {1u, 2u}) expect_render("void16.tif", t, ref.render(t));
}

// A Predictor tag on uncompressed data is ignored, as libtiff and GDAL do.
TEST_F(RealWorldFiles, PredictorTagOfUncompressedDataIsIgnored) {
  const Reference ref = from_gdal(read_gdal(file("predictor-uncompressed.gdal")), 1, false);
  for (std::uint32_t t : {1u, 2u}) expect_render("predictor-uncompressed.tif", t, ref.render(t));
}

// L*a*b* becomes sRGB exactly as libtiff's RGBA reader shows CIELab (the
// files name D65 as their white): CIELab in 8 and 16 bits, and ICCLab and
// ITULab holding the same colours their way (ITULab cannot hold the white
// and black of the first two pixels exactly). White is white, black black.
TEST_F(RealWorldFiles, LabColoursBecomeSrgb) {
  std::uint32_t w = 0, h = 0;
  const auto expected = libtiff_rgba(file("cielab.tif"), w, h);
  struct Case {
    const char* name;
    std::vector<Rgba> expected;
    std::size_t exact_from;  // earlier pixels within 2
  };
  std::uint32_t w16 = 0, h16 = 0;
  const std::vector<Case> cases = {{"cielab.tif", expected, 0},
                                   {"icclab.tif", expected, 0},
                                   {"itulab.tif", expected, 2},
                                   {"cielab16.tif", libtiff_rgba(file("cielab16.tif"), w16, h16), 0}};
  for (const Case& c : cases) {
    auto r = render_file(file(c.name));
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->channels, 3) << c.name;
    const auto got = pixels_of(*r);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(got[i][k], c.expected[i][k], i < c.exact_from ? 2 : 0) << c.name << " pixel " << i;
      }
    }
    EXPECT_EQ(c.expected[0], (Rgba{255, 255, 255, 255})) << c.name << " white";
    EXPECT_EQ(c.expected[1], (Rgba{0, 0, 0, 255})) << c.name << " black";
  }
}

// The same RGB with no-data 0, band-separate and pixel-interleaved: one
// picture at every factor and window, and that picture is GDAL's samples
// averaged over the pixels whose first band is not no-data.
TEST_F(RealWorldFiles, BandSeparateNoDataMatchesPixelInterleaved) {
  for (std::uint32_t t : {1u, 2u, 3u, 4u}) {
    for (std::optional<Window> window : {std::optional<Window>{}, std::optional<Window>{Window{1, 2, 5, 4}}}) {
      auto band = render_file(file("nodata-band.tif"), t, window);
      auto pixel = render_file(file("nodata-pixel.tif"), t, window);
      ASSERT_TRUE(band && pixel);
      EXPECT_EQ(band->image, pixel->image) << "factor " << t << (window ? " window" : "");
    }
  }
  const GdalArray a = read_gdal(file("nodata-band.gdal"));
  Reference ref = from_gdal(a, 3, false);
  for (std::size_t y = 0; y < a.height; ++y) {
    for (std::size_t x = 0; x < a.width; ++x) ref.accepted[y * a.width + x] = a.at(0, y, x) != 0;
  }
  for (std::uint32_t t : {1u, 2u, 4u}) expect_render("nodata-band.tif", t, ref.render(t));
}

}  // namespace
}  // namespace brindle::tiff
