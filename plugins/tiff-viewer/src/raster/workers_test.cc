// Rendering on several workers gives the reply of one worker, byte for
// byte, for every kind of file; a failing file names the same chunk.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <unistd.h>

#include <cmath>
#include <random>

#include "plugin_host/testing/process_usage.h"
#include "raster/render_test_util.h"
#include "testing/hostile_tiffs.h"
#include "testing/tiff_writer.h"

namespace brindle::tiff {
namespace {

using testing::as_bytes;
using testing::IfdFixture;
using testing::TempDir;

// Renders IFD `ifd` of a file on `workers` workers.
std::expected<RenderedRaster, std::string> render_with(const std::filesystem::path& path, std::uint64_t ifd,
                                                      std::uint32_t factor, std::optional<Window> window,
                                                      unsigned workers, RenderStats* stats = nullptr) {
  // The document is opened once. Each call of `open` below makes a new decoder from it, positioned
  // at `ifd`. render_raster gets that lambda, together with the worker count, through
  // RenderThreads.
  auto doc = open_doc(DocSource::file(path), std::nullopt);
  if (!doc) return std::unexpected(doc.error());
  const TiffDoc& opened = *doc;
  // The lambda refers to `opened`, and so to `doc`, by reference. It must not be called after this
  // function returns.
  auto open = [&opened, ifd]() -> std::expected<TiffDecoder, std::string> {
    auto d = open_decoder(opened, false);
    if (!d) return d;
    // A failed move, such as an ifd past the file's last, becomes the error of the whole open. The
    // render then fails in the same way on any number of workers.
    if (auto moved = d->go_to_ifd(ifd); !moved) return std::unexpected(moved.error());
    return d;
  };
  auto decoder = open();
  if (!decoder) return std::unexpected(decoder.error());
  return render_raster(*decoder, factor, opened.meta, window, nullptr, stats, RenderThreads{open, workers, 0});
}

// Samples that make every sum depend on its order: noise, and for floats
// values of very different magnitudes.
std::vector<std::uint8_t> noise(std::size_t bytes, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failure is reproducible.
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> out(bytes);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

std::vector<std::uint8_t> float_noise(std::size_t count, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::vector<float> v(count);
  // Each value is scaled by 10^(i % 9 - 3), so the factors cycle from 0.001 (i = 0) up to 100000
  // (i = 8). Float sums of such values change with the order they are added in, so a worker split
  // that reordered additions would change the output.
  for (std::size_t i = 0; i < count; ++i) v[i] = unit(gen) * std::pow(10.0f, static_cast<float>(i % 9) - 3.0f);
  return as_bytes(v);
}

IfdFixture image(std::uint16_t spp, std::uint16_t bits, std::uint16_t format = SAMPLEFORMAT_UINT) {
  IfdFixture s;
  // 203 × 157 is not a multiple of any tile or strip size used below, so edge chunks are partial.
  // With 16-pixel tiles that is 12 full tiles and one of 11 columns across, and 9 full tiles and
  // one of 13 rows down.
  s.width = 203;
  s.height = 157;
  s.samples_per_pixel = spp;
  s.bits = bits;
  s.sample_format = format;
  s.photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  // Bytes per row, rounded up to whole bytes. For 1-bit grey, 203 bits give 26 bytes. For 12-bit
  // grey, 2436 bits give 305 bytes.
  const std::size_t row = (std::size_t{s.width} * spp * bits + 7) / 8;
  // Only 32-bit floats get float_noise. Every other kind, 64-bit floats included, gets raw random
  // bytes. The seed is derived from bits and spp, so most families get different data.
  s.data = format == SAMPLEFORMAT_IEEEFP && bits == 32 ? float_noise(std::size_t{s.width} * s.height * spp, bits)
                                                       : noise(row * s.height, bits + spp);
  return s;
}

IfdFixture tiled(IfdFixture s, std::uint32_t size = 16) {
  s.tile_width = s.tile_height = size;
  return s;
}

IfdFixture strips(IfdFixture s, std::uint32_t rows) {
  s.rows_per_strip = rows;
  return s;
}

IfdFixture compressed(IfdFixture s, std::uint16_t compression, std::uint16_t predictor = 1) {
  s.compression = compression;
  s.predictor = predictor;
  return s;
}

struct Family {
  const char* name;
  std::vector<IfdFixture> ifds;
};

// Each family is one file, and together they cover strips and tiles, several compressions and
// predictors, bit depths from 1 to 64, signed, float and planar data, no-data values, palette,
// CMYK, JPEG YCbCr and a second, reduced IFD.
std::vector<Family> families() {
  std::vector<Family> f;
  f.push_back({"8-bit grey, strips of 1 row", {strips(image(1, 8), 1)}});
  f.push_back({"8-bit grey, strips of 7 rows, LZW", {compressed(strips(image(1, 8), 7), COMPRESSION_LZW)}});
  f.push_back({"8-bit grey, tiles, Deflate", {compressed(tiled(image(1, 8)), COMPRESSION_ADOBE_DEFLATE)}});
  f.push_back({"8-bit grey, one strip", {strips(image(1, 8), 157)}});
  f.push_back({"1-bit, PackBits", {compressed(strips(image(1, 1), 5), COMPRESSION_PACKBITS)}});
  {
    IfdFixture s = strips(image(1, 1), 13);
    s.photometric = PHOTOMETRIC_MINISWHITE;
    f.push_back({"1-bit, Group 4", {compressed(s, COMPRESSION_CCITTFAX4)}});
  }
  f.push_back({"4-bit strips", {strips(image(1, 4), 3)}});
  f.push_back({"12-bit strips", {strips(image(1, 12), 9)}});
  f.push_back({"16-bit tiles, Zstandard and predictor", {compressed(tiled(image(1, 16)), COMPRESSION_ZSTD, 2)}});
  f.push_back({"16-bit signed", {strips(image(1, 16, SAMPLEFORMAT_INT), 11)}});
  f.push_back({"32-bit float tiles, floating predictor",
               {compressed(tiled(image(1, 32, SAMPLEFORMAT_IEEEFP)), COMPRESSION_ADOBE_DEFLATE, 3)}});
  f.push_back({"64-bit float strips", {strips(image(1, 64, SAMPLEFORMAT_IEEEFP), 10)}});
  f.push_back({"RGB 8-bit tiles", {tiled(image(3, 8), 32)}});
  f.push_back({"RGB 16-bit strips, LZW", {compressed(strips(image(3, 16), 6), COMPRESSION_LZW)}});
  {
    IfdFixture s = tiled(image(4, 8));
    s.extra_samples = {EXTRASAMPLE_UNASSALPHA};
    f.push_back({"RGBA tiles", {s}});
  }
  {
    IfdFixture s = tiled(image(3, 32, SAMPLEFORMAT_IEEEFP));
    s.planar = true;
    // The no-data text is written with a terminating NUL byte.
    s.gdal_nodata = std::string("0.5") + '\0';
    f.push_back({"planar float RGB with no-data", {s}});
  }
  {
    IfdFixture s = strips(image(3, 8), 4);
    s.planar = true;
    s.gdal_nodata = std::string("7") + '\0';
    // Make no-data common in the first plane.
    for (std::size_t i = 0; i < std::size_t{s.width} * s.height; i += 3) s.data[i] = 7;
    f.push_back({"planar RGB strips with no-data", {s}});
  }
  {
    IfdFixture s = tiled(image(1, 8));
    s.gdal_nodata = std::string("200") + '\0';
    // With one sample per pixel, every fifth pixel is no-data.
    for (std::size_t i = 0; i < s.data.size(); i += 5) s.data[i] = 200;
    f.push_back({"grey with no-data", {s}});
  }
  {
    IfdFixture s = strips(image(1, 8), 8);
    std::vector<std::uint16_t> map(3 * 256);
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>(i * 85);
    s.color_map = map;
    s.photometric = PHOTOMETRIC_PALETTE;
    f.push_back({"palette", {s}});
  }
  {
    IfdFixture s = tiled(image(4, 8));
    s.photometric = PHOTOMETRIC_SEPARATED;
    f.push_back({"CMYK", {s}});
  }
  {
    IfdFixture s = tiled(image(3, 8), 32);
    s.compression = COMPRESSION_JPEG;
    s.jpeg_ycbcr = true;
    f.push_back({"JPEG YCbCr tiles", {s}});
  }
  {
    IfdFixture full = tiled(image(1, 16), 32);
    IfdFixture overview = tiled(image(1, 16), 16);
    overview.width = 102;
    overview.height = 79;
    // Shrinks the noise to 102 × 79 two-byte samples, to match the overview's smaller size.
    overview.data.resize(std::size_t{102} * 79 * 2);
    overview.subfile_type = FILETYPE_REDUCEDIMAGE;
    f.push_back({"overview IFD", {full, overview}});
  }
  return f;
}

TEST(WorkersTest, ManyWorkersGiveTheRepliesOfOne) {
  TempDir dir;
  // Each case is rendered whole and through two windows, one of them tiny. With the factors below,
  // that includes renders far smaller than one chunk.
  const std::vector<std::optional<Window>> windows = {std::nullopt, Window{3, 5, 40, 31}, Window{0, 0, 1, 1}};
  for (const Family& family : families()) {
    const auto path = dir / "f.tif";
    testing::write_tiff(path, family.ifds);
    for (std::uint64_t ifd = 0; ifd < family.ifds.size(); ++ifd) {
      for (std::uint32_t factor : {1u, 2u, 3u, 4u, 8u, 32u}) {
        for (const auto& window : windows) {
          const std::string what = std::string(family.name) + ", ifd " + std::to_string(ifd) + ", factor " +
                                   std::to_string(factor) + (window ? ", window " + debug_text(*window) : "");
          RenderStats many_stats;
          auto one = render_with(path, ifd, factor, window, 1);
          // Only the four-worker render reports stats. It is compared against a one-worker render
          // of the same file, IFD, factor and window.
          auto many = render_with(path, ifd, factor, window, 4, &many_stats);
          ASSERT_EQ(one.has_value(), many.has_value()) << what;
          if (!one) {
            EXPECT_EQ(one.error(), many.error()) << what;  // a window beyond a small level
            continue;
          }
          // Image bytes, band ranges, channels and bit depth must all match exactly, not just
          // approximately.
          EXPECT_EQ(one->image, many->image) << what;
          EXPECT_EQ(one->band_ranges, many->band_ranges) << what;
          EXPECT_EQ(one->channels, many->channels) << what;
          EXPECT_EQ(one->bit_depth, many->bit_depth) << what;
          // The worker count is asserted only for full-size, whole-image renders. The other cases
          // compare output alone.
          if (factor == 1 && !window) {
            EXPECT_EQ(many_stats.workers, 4u) << what;
          }
        }
      }
    }
  }
}

// Several chunks fail: every number of workers names the lowest.
TEST(WorkersTest, TheLowestFailingChunkIsNamed) {
  TempDir dir;
  struct Case {
    const char* name;
    IfdFixture ifd;
    std::vector<std::uint32_t> broken;  // chunks whose data is cut to one byte
    std::string error;
  };
  // 157 rows in strips of 16 rows give 10 strips per plane. So chunk 10 is the first strip of
  // plane 1.
  IfdFixture planar = compressed(strips(image(3, 8), 16), COMPRESSION_LZW);
  planar.planar = true;
  const std::vector<Case> cases = {
      {"strips", compressed(strips(image(1, 8), 4), COMPRESSION_LZW), {31, 9, 22}, "chunk 9: "},
      {"tiles", compressed(tiled(image(1, 16)), COMPRESSION_ADOBE_DEFLATE), {88, 17}, "chunk 17: "},
      // Chunk 10 (plane 1, row 0) comes before chunk 6 (plane 0, row 6) in
      // the order positions are read, but 6 is the lower.
      {"planes", planar, {10, 6}, "chunk 6: "},
  };
  for (const Case& c : cases) {
    const auto path = dir / "f.tif";
    testing::write_tiff(path, {c.ifd});
    auto bytes = testing::read_bytes(path);
    const std::uint16_t counts_tag = c.ifd.tile_width ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS;
    // Sets entry `chunk` of IFD 0's byte-count array to 1 and leaves its offset as it is. The
    // chunk's data is then cut to one byte.
    for (std::uint32_t chunk : c.broken) testing::set_array_value(bytes, 0, counts_tag, chunk, 1);
    testing::write_bytes(path, bytes);
    for (unsigned workers : {1u, 2u, 4u, 8u}) {
      auto r = render_with(path, 0, 1, std::nullopt, workers);
      ASSERT_FALSE(r) << c.name;
      // rfind with position 0 equals 0 only when the error begins with the expected prefix. The
      // text after the prefix is not compared.
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.name << " on " << workers << " workers: " << r.error();
    }
  }
}

// Files that declare a million chunks or more and hold a few: libtiff keeps
// an offset and a byte count for a million chunks in every decoder that
// places one, 16 MiB whatever the file holds. On the most workers a render
// starts, such a file costs what it costs on one: the peak resident size of
// this process grows by no more than a few thread stacks.
TEST(WorkersTest, DeclaredChunksCostNoMoreOnMoreWorkers) {
  using namespace testing;
  // A 4 MiB allowance for the stacks of the extra workers.
  constexpr std::uint64_t THREADS_SLACK = 4 << 20;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t factor;
    std::optional<Window> window;
  };
  auto past_the_end = declared_tiles(60000, 60000, 1, 5, 1, false);
  // Raises both array counts to 60000 × 60000 = 3,600,000,000, which still fits in 32 bits. The
  // arrays then reach past the end of the file.
  declare_chunk_arrays(past_the_end, true, 60000u * 60000u);
  const std::vector<Case> cases = {
      {"one-pixel tiles over 60000×60000, five listed", with_page_room(declared_tiles(60000, 60000, 1, 5, 1, false)),
       256, std::nullopt},
      {"the same, a window", with_page_room(declared_tiles(60000, 60000, 1, 5, 1, false)), 1, Window{0, 0, 64, 64}},
      {"one-pixel tiles over 60000×60000, arrays past the end", past_the_end, 256, std::nullopt},
      {"400,000,000 one-row strips, five listed", with_page_room(declared_strips(400'000'000, 5)), 1 << 16,
       std::nullopt},
      {"4,194,304 one-row strips, arrays past the end", declared_strips(4'194'304, 5, 4'194'304), 1 << 14,
       std::nullopt},
  };
  TempDir dir;
  const pid_t self = ::getpid();
  for (const Case& c : cases) {
    const auto path = dir / "declared.tif";
    write_bytes(path, c.bytes);
    std::uint64_t growth[2] = {};
    std::string replies[2];
    const unsigned workers[2] = {1, MAX_WORKERS};
    for (int i = 0; i < 2; ++i) {
      // The peak is reset before each render, so each growth counts only that render's rise.
      ASSERT_TRUE(host::reset_peak_resident(self).has_value());
      const auto before = host::peak_resident_bytes(self);
      auto r = render_with(path, 0, c.factor, c.window, workers[i]);
      const auto after = host::peak_resident_bytes(self);
      ASSERT_TRUE(before && after) << (before ? after.error() : before.error());
      // The min keeps the unsigned subtraction from wrapping if the peak ever reads lower after
      // the render; growth is then 0.
      growth[i] = *after - std::min(*after, *before);
      // A failed render's message must match across worker counts, like a successful render.
      replies[i] = r ? "(rendered)" : r.error();
    }
    EXPECT_EQ(replies[0], replies[1]) << c.name;
    // The memory bound is checked only when not running under a sanitizer. Reply equality is
    // checked in both cases.
    if (!testing::under_sanitizer()) {
      EXPECT_LE(growth[1], growth[0] + THREADS_SLACK)
          << c.name << ": " << (growth[0] >> 20) << " MiB on 1 worker, " << (growth[1] >> 20) << " MiB on "
          << MAX_WORKERS;
    }
  }
}

}  // namespace
}  // namespace brindle::tiff
