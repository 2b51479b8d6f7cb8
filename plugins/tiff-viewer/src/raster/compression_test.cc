// Every compression the viewer reads gives the pixels of the uncompressed
// file (lossy codecs within their loss).
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <random>

#include "raster/render_test_util.h"
#include "testing/tiff_writer.h"

namespace brindle::tiff {
namespace {

using testing::as_bytes;
using testing::IfdFixture;
using testing::render_file;
using testing::TempDir;

// The 64-pixel width divides by 8, so bilevel rows pack into whole bytes.
constexpr std::uint32_t W = 64, H = 48;

IfdFixture grey8() {
  IfdFixture s;
  s.width = W;
  s.height = H;
  for (std::uint32_t y = 0; y < H; ++y) {
    // The ramp wraps at 256. At x=63 and y=47, 189 + 94 = 283, which is stored as 27; that wrap is
    // where JPEG rings.
    for (std::uint32_t x = 0; x < W; ++x) s.data.push_back(static_cast<std::uint8_t>(x * 3 + y * 2));
  }
  return s;
}

IfdFixture grey16() {
  // Only the width and height are kept; the data is replaced below.
  IfdFixture s = grey8();
  std::vector<std::uint16_t> v;
  // The largest value is 1000 + 3071 * 13 = 40923, which fits 16 bits without wrapping.
  for (std::uint32_t i = 0; i < W * H; ++i) v.push_back(static_cast<std::uint16_t>(1000 + i * 13));
  s.bits = 16;
  s.data = as_bytes(v);
  return s;
}

IfdFixture float32() {
  IfdFixture s = grey8();
  std::vector<float> v;
  // Values lie within plus or minus 100, so exact float bits must survive the floating-point
  // predictor.
  for (std::uint32_t i = 0; i < W * H; ++i) v.push_back(std::sin(static_cast<float>(i) * 0.01f) * 100.0f);
  s.bits = 32;
  s.sample_format = SAMPLEFORMAT_IEEEFP;
  s.data = as_bytes(v);
  return s;
}

IfdFixture rgb8() {
  IfdFixture s = grey8();
  s.samples_per_pixel = 3;
  s.photometric = PHOTOMETRIC_RGB;
  s.data.clear();
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      // The blue sample, 128 + x - y, stays between 81 and 191.
      s.data.insert(s.data.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
                                   static_cast<std::uint8_t>(128 + x - y)});
    }
  }
  return s;
}

IfdFixture bilevel() {
  IfdFixture s = grey8();
  s.bits = 1;
  s.photometric = PHOTOMETRIC_MINISWHITE;
  // Each row packs 64 pixels into 8 bytes, for 384 bytes in all.
  s.data.assign(W / 8 * H, 0);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      // Bits fill from the most significant end, making a checkerboard of 5 by 3 blocks.
      if ((x / 5 + y / 3) % 2) s.data[y * (W / 8) + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return s;
}

// A predictor of 1 means none. Tiling uses 16 by 16 tiles, which split the 64 by 48 image evenly.
IfdFixture with(IfdFixture s, std::uint16_t compression, std::uint16_t predictor = 1, bool tiled = false) {
  s.compression = compression;
  s.predictor = predictor;
  if (tiled) s.tile_width = s.tile_height = 16;
  return s;
}

// Indexes b by a's size; the caller asserts equal sizes first.
int max_difference(const RenderedRaster& a, const RenderedRaster& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels().size(); ++i) worst = std::max(worst, std::abs(a.pixels()[i] - b.pixels()[i]));
  return worst;
}

TEST(CompressionTest, EveryCodecGivesTheUncompressedPixels) {
  struct Case {
    const char* name;
    IfdFixture compressed;
    int tolerance;
  };
  // The tolerance is the largest allowed per-byte difference: 0 for lossless codecs, and the
  // codec's loss for JPEG and WebP.
  const std::vector<Case> cases = {
      {"LZW", with(grey8(), COMPRESSION_LZW), 0},
      {"LZW horizontal predictor", with(grey8(), COMPRESSION_LZW, PREDICTOR_HORIZONTAL), 0},
      {"Deflate", with(grey8(), COMPRESSION_ADOBE_DEFLATE), 0},
      {"Deflate tiled", with(grey8(), COMPRESSION_ADOBE_DEFLATE, 1, true), 0},
      {"PackBits", with(grey8(), COMPRESSION_PACKBITS), 0},
      {"Zstandard", with(grey8(), COMPRESSION_ZSTD), 0},
      {"JPEG grey", with(grey8(), COMPRESSION_JPEG), 16},  // ringing at the wrap of the ramp
      {"16-bit LZW horizontal predictor", with(grey16(), COMPRESSION_LZW, PREDICTOR_HORIZONTAL), 0},
      {"16-bit Deflate horizontal predictor tiled", with(grey16(), COMPRESSION_ADOBE_DEFLATE, 2, true), 0},
      {"16-bit Zstandard horizontal predictor", with(grey16(), COMPRESSION_ZSTD, PREDICTOR_HORIZONTAL), 0},
      {"float Deflate floating-point predictor", with(float32(), COMPRESSION_ADOBE_DEFLATE, 3), 0},
      {"float LZW floating-point predictor tiled", with(float32(), COMPRESSION_LZW, 3, true), 0},
      {"float Zstandard floating-point predictor", with(float32(), COMPRESSION_ZSTD, 3), 0},
      {"RGB WebP", with(rgb8(), COMPRESSION_WEBP), 16},
      {"RGB WebP tiled", with(rgb8(), COMPRESSION_WEBP, 1, true), 16},
      {"RGB JPEG", with(rgb8(), COMPRESSION_JPEG), 8},
      {"RGB Deflate horizontal predictor", with(rgb8(), COMPRESSION_ADOBE_DEFLATE, 2), 0},
      {"CCITT G3", with(bilevel(), COMPRESSION_CCITTFAX3), 0},
      {"CCITT G4", with(bilevel(), COMPRESSION_CCITTFAX4), 0},
      {"CCITT RLE", with(bilevel(), COMPRESSION_CCITTRLE), 0},
  };
  for (const auto& c : cases) {
    // Fails early when the libtiff build lacks the codec, rather than comparing against an error.
    ASSERT_TRUE(TIFFIsCODECConfigured(c.compressed.compression)) << c.name;
    TempDir dir;
    // The reference is the same fixture without compression or predictor, rendered by the same
    // viewer, so only the decode path differs.
    IfdFixture plain = c.compressed;
    plain.compression = COMPRESSION_NONE;
    plain.predictor = 1;
    testing::write_tiff(dir / "plain.tif", {plain});
    testing::write_tiff(dir / "packed.tif", {c.compressed});
    auto expected = render_file(dir / "plain.tif");
    auto got = render_file(dir / "packed.tif");
    ASSERT_TRUE(expected) << c.name << ": " << expected.error();
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    ASSERT_EQ(got->pixels().size(), expected->pixels().size()) << c.name;
    EXPECT_LE(max_difference(*got, *expected), c.tolerance) << c.name;
  }
}

// Horizontal differencing is undone by the viewer, not by libtiff: every
// sample width, one or three samples per pixel, planes, both byte orders,
// strips and tiles give the samples of the file without a predictor.
TEST(CompressionTest, HorizontalPredictorOfEveryWidth) {
  // A fixed seed keeps the random samples the same on each run.
  std::mt19937 gen(7);
  for (std::uint16_t bits : {8, 16, 32, 64}) {
    for (std::uint16_t spp : {1, 3}) {
      for (bool planar : {false, true}) {
        // One sample per pixel has no separate planes to test.
        if (planar && spp == 1) continue;
        for (bool big_endian : {false, true}) {
          for (bool tiled : {false, true}) {
            IfdFixture s;
            // Sizes that do not divide evenly give partial chunks. 35 rows in strips of 6 end with
            // a strip of 5, and 37 columns in 16-wide tiles end with a tile 5 wide.
            s.width = 37;
            s.height = 35;
            s.samples_per_pixel = spp;
            s.photometric = spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
            s.bits = bits;
            s.planar = planar;
            s.rows_per_strip = 6;
            if (tiled) s.tile_width = s.tile_height = 16;
            // For example, 64-bit RGB needs 37 * 35 * 3 * 8 = 31080 bytes.
            s.data.resize(std::size_t{s.width} * s.height * spp * bits / 8);
            for (auto& b : s.data) b = static_cast<std::uint8_t>(gen());  // sums wrap
            const std::string name = std::to_string(bits) + "-bit, " + std::to_string(spp) + " samples" +
                                     (planar ? ", planes" : "") + (big_endian ? ", big-endian" : "") +
                                     (tiled ? ", tiles" : ", strips");
            TempDir dir;
            testing::write_tiff(dir / "plain.tif", {s}, {.big_endian = big_endian});
            testing::write_tiff(dir / "predicted.tif", {with(s, COMPRESSION_ADOBE_DEFLATE, PREDICTOR_HORIZONTAL)},
                                {.big_endian = big_endian});
            testing::write_tiff(dir / "lzw.tif", {with(s, COMPRESSION_LZW, PREDICTOR_HORIZONTAL)},
                                {.big_endian = big_endian});
            // Factor 1 may write pixels directly, while factor 3 always goes through the sums, so
            // both paths must see restored samples.
            for (std::uint32_t factor : {1u, 3u}) {
              auto expected = render_file(dir / "plain.tif", factor);
              auto got = render_file(dir / "predicted.tif", factor);
              ASSERT_TRUE(expected && got) << name;
              EXPECT_EQ(got->image, expected->image) << name << ", factor " << factor;
              auto lzw = render_file(dir / "lzw.tif", factor);
              ASSERT_TRUE(lzw) << name;
              EXPECT_EQ(lzw->image, expected->image) << name << ", LZW, factor " << factor;
            }
          }
        }
      }
    }
  }
}

TEST(CompressionTest, FaxDataHoldsOneSamplePerPixel) {
  for (std::uint16_t compression : {COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4, COMPRESSION_CCITTRLE}) {
    TempDir dir;
    testing::write_tiff(dir / "a.tif", {with(bilevel(), compression)});
    auto bytes = testing::read_bytes(dir / "a.tif");
    // Rewriting SamplesPerPixel to 3 leaves fax data that read_raster_layout's fax check must
    // refuse.
    testing::set_inline_tag(bytes, 0, TIFFTAG_SAMPLESPERPIXEL, 3);
    testing::write_bytes(dir / "three.tif", bytes);
    ASSERT_TRUE(render_file(dir / "a.tif")) << compression;
    // The message is the one check_decodable builds for fax data with more than one sample per
    // pixel.
    EXPECT_EQ(render_file(dir / "three.tif").error(), "unsupported error: 3 samples per pixel is unsupported")
        << compression;
  }
}

// JPEG data stored as YCbCr comes back from libtiff as RGB: its colours
// match libtiff's own RGBA reader and the source within the JPEG loss.
TEST(CompressionTest, JpegYCbCrShowsTheRightColours) {
  for (bool tiled : {false, true}) {
    TempDir dir;
    IfdFixture s = with(rgb8(), COMPRESSION_JPEG, 1, tiled);
    // The fixture is stored as YCbCr, which read_raster_layout hands to libtiff's JPEG codec for
    // conversion to RGB.
    s.jpeg_ycbcr = true;
    testing::write_tiff(dir / "y.tif", {s});
    auto got = render_file(dir / "y.tif");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->channels, 3);

    TIFF* tif = TIFFOpen((dir / "y.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::vector<std::uint32_t> reference(W * H);
    // TIFFReadRGBAImageOriented returns 1 on success and fills top-down rows of packed pixels as
    // the reference.
    ASSERT_EQ(TIFFReadRGBAImageOriented(tif, W, H, reference.data(), ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(tif);
    int vs_reference = 0, vs_source = 0;
    for (std::uint32_t i = 0; i < W * H; ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        const int ours = got->pixels()[4 * i + ch];
        // libtiff's packed pixel holds red in the low byte, then green, then blue, so channel ch
        // sits 8 * ch bits up.
        vs_reference = std::max(vs_reference, std::abs(ours - static_cast<int>((reference[i] >> (8 * ch)) & 0xFF)));
        // The source keeps 3 bytes per pixel, while the render keeps 4.
        vs_source = std::max(vs_source, std::abs(ours - static_cast<int>(s.data[3 * i + ch])));
      }
    }
    // Within 1 of libtiff's reader, while the source may differ by the JPEG loss.
    EXPECT_LE(vs_reference, 1) << "tiled " << tiled;
    EXPECT_LE(vs_source, 24) << "tiled " << tiled;
  }
}

}  // namespace
}  // namespace brindle::tiff
