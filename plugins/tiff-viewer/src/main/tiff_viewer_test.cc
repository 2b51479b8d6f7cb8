/*
 * Checks the level table that render replies with, and when render keeps or replaces the document.
 * Replies are parsed as bytes: a 19-byte header holding flags, width, height, channels, bit depth
 * and frame count, then 12 bytes per level. The cases cover a sidecar found by path but not from
 * bytes, and the channels and depth reported for several layouts. They also cover refusals that
 * leave the earlier document, and IFDs padded with thousands of unknown tags that must give the
 * same replies as the plain image.
 */
#include "main/tiff_viewer.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include "testing/hostile_tiffs.h"
#include "testing/tiff_writer.h"

namespace brindle::tiff {
namespace {

using testing::deflate_grey;
using testing::IfdFixture;
using testing::TempDir;

// Little-endian; the top byte is cast so values of 128 and more do not overflow int when shifted
// by 24.
std::uint32_t u32(const Payload& p, std::size_t at) {
  return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

struct Header {
  std::uint8_t flags, channels, bit_depth;
  std::uint32_t width, height, frames;
};

// Offsets: flags at 4, width at 5, height at 9, channels at 13, bit depth at 14, frame count at
// 15; bytes 0 and 1 are checked as the reply's signature.
Header header(const Payload& p) {
  EXPECT_GE(p.size(), 19u);
  EXPECT_EQ(p[0], 0xFF);
  EXPECT_EQ(p[1], 'I');
  return {p[4], p[13], p[14], u32(p, 5), u32(p, 9), u32(p, 15)};
}


TEST(TiffViewerRenderTest, AnswersTheLevelTableByPathAndFromBytes) {
  TempDir dir;
  testing::write_tiff(dir / "a.tif", {deflate_grey(1000, 300, 16)});
  // The sidecar's image is taller than any level of the main file.
  testing::write_tiff(dir / "a.tif.ovr", {deflate_grey(400, 900, 16)});

  TiffViewer viewer;
  auto table = viewer.render(RenderSource::from_path(dir / "a.tif"));
  ASSERT_TRUE(table) << table.error().message;
  Header h = header(*table);
  EXPECT_EQ(h.flags, 12);
  // The header's width and height are the largest of any level: 1000 from the main file and 900
  // from the sidecar.
  EXPECT_EQ(h.width, 1000u);
  EXPECT_EQ(h.height, 900u);
  EXPECT_EQ(h.channels, 1);
  EXPECT_EQ(h.bit_depth, 16);
  // Two levels from each file: the main 1000×300 and its half 500×150, the sidecar 400×900 and its
  // half 200×450.
  ASSERT_EQ(h.frames, 4u);
  ASSERT_EQ(table->size(), 19u + 12u * h.frames);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;
  for (std::uint32_t i = 0; i < h.frames; ++i) {
    // Each entry starts with a zero word, then width at +4 and height at +8.
    EXPECT_EQ(u32(*table, 19 + 12 * i), 0u);
    frames.emplace_back(u32(*table, 23 + 12 * i), u32(*table, 27 + 12 * i));
  }
  EXPECT_EQ(frames, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                        {500, 150}, {200, 450}, {1000, 300}, {400, 900}}));

  // From an input segment: no sidecar.
  auto bytes = testing::read_bytes(dir / "a.tif");
  table = viewer.render(RenderSource::from_bytes(bytes));
  ASSERT_TRUE(table) << table.error().message;
  h = header(*table);
  // Bytes have no path, so no sidecar: only the main file's two levels, with height 300.
  EXPECT_EQ(h.frames, 2u);
  EXPECT_EQ(h.height, 300u);
}

TEST(TiffViewerRenderTest, SourceDescription) {
  struct Case {
    IfdFixture ifd;
    std::uint8_t channels, bit_depth;
  };
  IfdFixture rgba = deflate_grey(4, 4);
  rgba.samples_per_pixel = 4;
  rgba.photometric = PHOTOMETRIC_RGB;
  rgba.extra_samples = {EXTRASAMPLE_UNASSALPHA};
  IfdFixture grey_alpha = deflate_grey(4, 4, 16);
  grey_alpha.samples_per_pixel = 2;
  grey_alpha.extra_samples = {EXTRASAMPLE_ASSOCALPHA};
  IfdFixture palette = deflate_grey(4, 4, 4);
  palette.compression = COMPRESSION_NONE;
  palette.photometric = PHOTOMETRIC_PALETTE;
  // 16 colour entries for 4 bits, times three for red, green and blue.
  palette.color_map = std::vector<std::uint16_t>(48, 0);
  IfdFixture complex = deflate_grey(4, 4, 32);
  complex.sample_format = SAMPLEFORMAT_COMPLEXINT;
  // Grey stays 1 channel, RGB with alpha is 4 and grey with alpha is 2; a palette is reported as 3
  // channels at its index depth of 4, and complex 32-bit samples as 1 channel of 32.
  const std::vector<Case> cases = {{deflate_grey(4, 4, 16), 1, 16}, {rgba, 4, 8},    {grey_alpha, 2, 16},
                                   {palette, 3, 4},                 {complex, 1, 32}};
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_tiff(dir / "a.tif", {c.ifd});
    TiffViewer viewer;
    auto table = viewer.render(RenderSource::from_path(dir / "a.tif"));
    ASSERT_TRUE(table) << table.error().message;
    const Header h = header(*table);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.bit_depth, c.bit_depth);
  }
}

TEST(TiffViewerRenderTest, FailedRenderKeepsTheEarlierDocument) {
  TempDir dir;
  testing::write_tiff(dir / "a.tif", {deflate_grey(600, 600)});
  TiffViewer viewer;
  // Before any render, both level calls refuse rather than reach into an empty document.
  EXPECT_EQ(viewer.render_level(0).error(), (PluginError{ErrorCode::failed, "render_level before render"}));
  EXPECT_EQ(viewer.render_region(0, 0, 0, 1, 1).error(),
            (PluginError{ErrorCode::failed, "render_region before render"}));

  ASSERT_TRUE(viewer.render(RenderSource::from_path(dir / "a.tif")));
  const auto levels = viewer.doc()->levels;

  auto failed = viewer.render(RenderSource::from_bytes({'n', 'o', 't', ' ', 't', 'i', 'f', 'f'}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (PluginError{ErrorCode::failed, "tiff: format error: TIFF signature not found"}));
  failed = viewer.render(RenderSource::from_path(dir / "gone.tif"));
  ASSERT_FALSE(failed);
  // The missing file's error carries the system's message after the path.
  EXPECT_EQ(failed.error().message, "open " + (dir / "gone.tif").string() + ": No such file or directory");
  // Neither failure replaced the document opened before them.
  ASSERT_TRUE(viewer.doc());
  EXPECT_EQ(viewer.doc()->levels, levels);
}

// libtiff learns the tags of an IFD with thousands of tags it does not know
// all at once; the tags its codecs define (the predictor, JPEG tables, fax
// options) still reach the codecs, and GDAL's tags the metadata: the
// replies are those of the same image without the unknown tags.
TEST(TiffViewerRenderTest, ThousandsOfUnknownTagsChangeNothing) {
  auto gradient = [](IfdFixture s) {
    // Data size in bytes; for the 1-bit fax image, 64×48 samples take 384.
    const std::size_t bytes = std::size_t{s.width} * s.height * s.samples_per_pixel * s.bits / 8;
    s.data.resize(bytes);
    for (std::size_t i = 0; i < bytes; ++i) s.data[i] = static_cast<std::uint8_t>(i * 7 + i / 64);
    return s;
  };
  IfdFixture lzw = gradient(deflate_grey(64, 48, 16));
  lzw.compression = COMPRESSION_LZW;
  lzw.predictor = PREDICTOR_HORIZONTAL;
  // GDAL's ASCII tags are written with their terminating NUL.
  lzw.gdal_nodata = std::string("0") + '\0';
  lzw.gdal_metadata = std::string("<GDALMetadata><Item name=\"STATISTICS_MINIMUM\" sample=\"0\">100</Item>"
                                  "<Item name=\"STATISTICS_MAXIMUM\" sample=\"0\">60000</Item></GDALMetadata>") +
                      '\0';
  IfdFixture floats = gradient(deflate_grey(64, 48, 32));
  floats.sample_format = SAMPLEFORMAT_IEEEFP;
  floats.predictor = PREDICTOR_FLOATINGPOINT;
  IfdFixture jpeg = gradient(deflate_grey(64, 48));
  jpeg.samples_per_pixel = 3;
  jpeg.photometric = PHOTOMETRIC_RGB;
  jpeg.compression = COMPRESSION_JPEG;
  jpeg.jpeg_ycbcr = true;
  // Filled again after the change to three samples per pixel, so the data covers all three.
  jpeg = gradient(jpeg);
  IfdFixture fax = gradient(deflate_grey(64, 48, 1));
  fax.photometric = PHOTOMETRIC_MINISWHITE;
  fax.compression = COMPRESSION_CCITTFAX4;
  for (const auto& [name, ifd] : {std::pair{"16-bit LZW with predictor and GDAL tags", lzw},
                                  {"float Deflate with predictor", floats}, {"JPEG YCbCr", jpeg},
                                  {"Group 4 fax", fax}}) {
    SCOPED_TRACE(name);
    TempDir dir;
    testing::write_tiff(dir / "plain.tif", {ifd});
    const auto plain = testing::read_bytes(dir / "plain.tif");
    TiffViewer expected, viewer;
    auto expected_table = expected.render(RenderSource::from_bytes(plain));
    // The same IFD with 4000 unknown tags added; both viewers read from bytes, so neither finds a
    // sidecar.
    auto table = viewer.render(RenderSource::from_bytes(testing::with_unknown_tags(ifd, 4000)));
    ASSERT_TRUE(expected_table) << expected_table.error().message;
    ASSERT_TRUE(table) << table.error().message;
    EXPECT_EQ(*table, *expected_table);
    EXPECT_EQ(viewer.doc()->meta.nodata, expected.doc()->meta.nodata);
    EXPECT_EQ(viewer.doc()->meta.band_stats, expected.doc()->meta.band_stats);
    auto expected_level = expected.render_level(0);
    auto level = viewer.render_level(0);
    ASSERT_TRUE(expected_level) << expected_level.error().message;
    ASSERT_TRUE(level) << level.error().message;
    // The decoded level must match byte for byte, which only holds if predictor, JPEG tables and
    // fax options still reached their codecs.
    EXPECT_EQ(*level, *expected_level);
  }
}

}  // namespace
}  // namespace brindle::tiff
