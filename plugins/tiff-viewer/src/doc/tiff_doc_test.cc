/*
 * Exercises open_doc end to end on files written by the test writer and then edited byte by byte.
 * The cases cover level tables, containers and layouts, sidecars, IFD chains that loop or run off
 * the end, zero-sized and repeated entries, failure texts and palette patching. `image` builds
 * tiled Deflate IFDs with an optional NewSubfileType. The small helpers read and write
 * little-endian words and follow the next-IFD links of a classic little-endian file, so a test can
 * rewrite one entry or link in place.
 */
#include "doc/tiff_doc.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>

#include "testing/tiff_writer.h"

namespace brindle::tiff {
namespace {

using testing::FileOptions;
using testing::IfdFixture;
using testing::TempDir;

// A tile size of 512 with Deflate; `subfile` is written as NewSubfileType when given (1 reduced, 2
// page, 4 mask).
IfdFixture image(std::uint32_t w, std::uint32_t h, std::optional<std::uint32_t> subfile = std::nullopt) {
  IfdFixture s;
  s.width = w;
  s.height = h;
  s.compression = COMPRESSION_ADOBE_DEFLATE;
  s.tile_width = s.tile_height = 512;
  s.subfile_type = subfile;
  return s;
}

// Opens the file together with whatever sidecar `find_sidecar` reports for it, the way the viewer
// opens a path.
std::expected<TiffDoc, std::string> open_file(const std::filesystem::path& path) {
  return open_doc(DocSource::file(path), find_sidecar(path));
}

using Table = std::vector<TiffLevel>;

// Expected levels run coarsest first as {ifd, width, height, factor}, with each size rounded up:
// 10000×8000 at factor 32 is 312.5 → 313 by 250. Stored reduced IFDs stand in for synthesized
// levels, and IFDs that are neither the first nor marked reduced never appear. Masks (4, and 5 =
// reduced | mask) never appear either.
TEST(TiffDocTest, LevelTablesOfRealFiles) {
  struct Case {
    const char* name;
    std::vector<IfdFixture> ifds;
    Table expected;
  };
  const std::vector<Case> cases = {
      {"single 10000x8000",
       {image(10000, 8000)},
       {{0, 313, 250, 32}, {0, 625, 500, 16}, {0, 1250, 1000, 8}, {0, 2500, 2000, 4}, {0, 5000, 4000, 2},
        {0, 10000, 8000, 1}}},
      {"300x200", {image(300, 200)}, {{0, 300, 200, 1}}},
      {"512x512", {image(512, 512)}, {{0, 256, 256, 2}, {0, 512, 512, 1}}},
      {"1001x1001", {image(1001, 1001)}, {{0, 501, 501, 2}, {0, 1001, 1001, 1}}},
      {"4096 with a reduced 2048",
       {image(4096, 4096), image(2048, 2048, 1)},
       {{1, 256, 256, 8}, {1, 512, 512, 4}, {1, 1024, 1024, 2}, {1, 2048, 2048, 1}, {0, 4096, 4096, 1}}},
      {"stored 1000 suppresses a synthesized 1100",
       {image(2200, 2200), image(1000, 1000, 1)},
       {{0, 275, 275, 8}, {1, 500, 500, 2}, {1, 1000, 1000, 1}, {0, 2200, 2200, 1}}},
      {"stored 1000 leaves a synthesized 1200",
       {image(2400, 2400), image(1000, 1000, 1)},
       {{0, 300, 300, 8}, {1, 500, 500, 2}, {0, 600, 600, 4}, {1, 1000, 1000, 1}, {0, 1200, 1200, 2},
        {0, 2400, 2400, 1}}},
      {"second page without NewSubfileType is not shown", {image(600, 400), image(600, 400)}, {{0, 300, 200, 2}, {0, 600, 400, 1}}},
      {"page marked as page (2) is not shown", {image(300, 300), image(300, 300, 2)}, {{0, 300, 300, 1}}},
      {"masks of the image (4) and of its overview (5) are not shown",
       {image(600, 400), image(600, 400, 4), image(300, 200, 1), image(300, 200, 5)},
       {{2, 300, 200, 1}, {0, 600, 400, 1}}},
  };
  // A fresh directory per case keeps a sidecar or file from one case away from the next.
  for (const auto& c : cases) {
    TempDir dir;
    testing::write_tiff(dir / "a.tif", c.ifds);
    auto doc = open_file(dir / "a.tif");
    ASSERT_TRUE(doc) << c.name << ": " << doc.error();
    EXPECT_EQ(doc->levels, c.expected) << c.name;
  }
}

// Every combination of classic/BigTIFF, byte order and strips/tiles, each opened both from the
// file and from the same bytes in memory, must give the same two-level table.
TEST(TiffDocTest, OpensEveryContainerAndLayout) {
  for (bool big_tiff : {false, true}) {
    for (bool big_endian : {false, true}) {
      for (bool tiled : {false, true}) {
        TempDir dir;
        IfdFixture s = image(700, 300);
        // A tile size of 0 makes the writer store strips.
        if (!tiled) s.tile_width = s.tile_height = 0;
        // The brace options are positional here: big_tiff, then big_endian.
        testing::write_tiff(dir / "a.tif", {s, image(350, 150, 1)}, {big_tiff, big_endian});
        const auto bytes = testing::read_bytes(dir / "a.tif");
        for (bool memory : {false, true}) {
          auto doc = memory ? open_doc(DocSource::memory(bytes), std::nullopt) : open_file(dir / "a.tif");
          ASSERT_TRUE(doc) << doc.error();
          EXPECT_EQ(doc->levels, (Table{{1, 350, 150, 1}, {0, 700, 300, 1}}))
              << big_tiff << big_endian << tiled << memory;
        }
      }
    }
  }
}

// Without a sidecar, 4000×2000 alone gives four levels. With a sidecar, every one of its IFDs is a
// level flagged as sidecar, since it is collected with all_ifds. A sidecar that is not a TIFF is
// skipped without failing the open.
TEST(TiffDocTest, SidecarImagesAllCount) {
  TempDir dir;
  testing::write_tiff(dir / "a.tif", {image(4000, 2000)});
  auto alone = open_file(dir / "a.tif");
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_FALSE(alone->sidecar);
  EXPECT_EQ(alone->levels.size(), 4u);

  // Every IFD of a sidecar counts, page or not.
  testing::write_tiff(dir / "a.tif.ovr", {image(2000, 1000), image(1000, 500), image(500, 250)});
  auto doc = open_file(dir / "a.tif");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->sidecar, (dir / "a.tif.ovr").string());
  // IFD indices of sidecar levels count within the sidecar's own chain, so index 0 appears twice:
  // once for each file.
  EXPECT_EQ(doc->levels, (Table{{2, 500, 250, 1, true},
                                {1, 1000, 500, 1, true},
                                {0, 2000, 1000, 1, true},
                                {0, 4000, 2000, 1, false}}));

  // The path is still recorded as the sidecar, but open_doc ignores a sidecar decoder that fails
  // to open, so the levels fall back to the main file's.
  std::ofstream(dir / "a.tif.ovr", std::ios::trunc) << "not a tiff at all";
  doc = open_file(dir / "a.tif");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->levels, alone->levels);
  EXPECT_EQ(open_decoder(*doc, true).error(), "tiff: format error: TIFF signature not found");
  // With no sidecar recorded, asking for one fails before any stream is opened.
  EXPECT_EQ(open_decoder(*alone, true).error(), "no overview sidecar");
}

// The top byte is widened before the shift so that a value of 0x80 or more does not shift into the
// sign bit of an int.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Writes `v` least significant byte first, the order of a classic "II" file.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// IFD offsets of a classic little-endian file.
std::vector<std::size_t> ifd_offsets(const std::vector<std::uint8_t>& b) {
  std::vector<std::size_t> out;
  // The first IFD offset sits at byte 4, and each IFD's next link follows its 2-byte count and
  // 12-byte entries. An IFD at 8 with 15 entries links at 8+2+180 = 190. The 16-IFD cap ends a
  // chain that loops.
  for (std::size_t at = u32_at(b, 4); at != 0 && out.size() < 16; at = u32_at(b, at + 2 + 12 * (b[at] | b[at + 1] << 8))) {
    out.push_back(at);
  }
  return out;
}

// Offset of an IFD's next-IFD link, by the same arithmetic as in `ifd_offsets`.
std::size_t next_field(const std::vector<std::uint8_t>& b, std::size_t ifd) { return ifd + 2 + 12 * (b[ifd] | b[ifd + 1] << 8); }

TEST(TiffDocTest, HostileChains) {
  TempDir dir;
  testing::write_tiff(dir / "a.tif", {image(600, 600), image(300, 300, 1), image(280, 280, 1)});
  const auto raw = testing::read_bytes(dir / "a.tif");
  const auto ifds = ifd_offsets(raw);
  ASSERT_EQ(ifds.size(), 3u);

  // IFD 2 loops back to IFD 0: walked once, no hang.
  auto looping = raw;
  // The last IFD now links back to the first, so a walk that did not stop at a revisited offset
  // would never end.
  put_u32(looping, next_field(raw, ifds[2]), static_cast<std::uint32_t>(ifds[0]));
  auto doc = open_doc(DocSource::memory(looping), std::nullopt);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->levels.size(), 3u);  // 280, 300, 600: factor 2 of 600 duplicates 300

  // IFD 0 points past the end: the later IFDs are ignored.
  auto past_end = raw;
  // Cutting the chain after IFD 0 leaves only 600×600, from which a 300×300 level is synthesized
  // at factor 2.
  put_u32(past_end, next_field(raw, ifds[0]), static_cast<std::uint32_t>(raw.size() + 4096));
  doc = open_doc(DocSource::memory(past_end), std::nullopt);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->levels, (Table{{0, 300, 300, 2}, {0, 600, 600, 1}}));
}

// An IFD of zero width in the middle of the chain is skipped as an image but keeps its place. The
// 280×280 IFD after it keeps index 2, because images are numbered by chain position.
TEST(TiffDocTest, ZeroSizedIfdStillCountsInTheChain) {
  TempDir dir;
  testing::write_tiff(dir / "a.tif", {image(600, 600), image(300, 300, 1), image(280, 280, 1)});
  auto raw = testing::read_bytes(dir / "a.tif");
  const std::size_t ifd1 = ifd_offsets(raw)[1];
  for (std::size_t e = 0; e < raw[ifd1]; ++e) {
    const std::size_t entry = ifd1 + 2 + 12 * e;
    // Tags are compared in little-endian form, matching the file the writer produced.
    if ((raw[entry] | raw[entry + 1] << 8) == TIFFTAG_IMAGEWIDTH) {
      // ImageWidth is stored as SHORT or LONG in place; zero both forms.
      put_u32(raw, entry + 8, 0);
    }
  }
  auto doc = open_doc(DocSource::memory(raw), std::nullopt);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_FALSE(doc->levels.empty());
  EXPECT_EQ(doc->levels.front(), (TiffLevel{2, 280, 280, 1}));
  EXPECT_EQ(doc->levels.back(), (TiffLevel{0, 600, 600, 1}));
  // No level may point at the zero-width IFD.
  for (const auto& l : doc->levels) EXPECT_NE(l.ifd, 1u);
}

// An IFD with two ImageWidth entries: libtiff reads the first and ignores
// the other, and the level table lists the size the IFD renders at.
TEST(TiffDocTest, RepeatedEntryCountsOnceAsLibtiffReadsIt) {
  // A duplicate ImageWidth is made by renaming the PlanarConfig entry; its value 1 stays. The
  // table must show the 300 that libtiff reads, not the later 1.
  TempDir dir;
  testing::write_tiff(dir / "a.tif", {image(600, 400), image(300, 200, 1)});
  auto raw = testing::read_bytes(dir / "a.tif");
  const std::size_t ifd1 = ifd_offsets(raw)[1];
  bool renamed = false;
  for (std::size_t e = 0; e < raw[ifd1] && !renamed; ++e) {
    const std::size_t entry = ifd1 + 2 + 12 * e;
    if ((raw[entry] | raw[entry + 1] << 8) == TIFFTAG_PLANARCONFIG) {
      // A second ImageWidth, of 1 (chunky, the default), after the first.
      raw[entry] = TIFFTAG_IMAGEWIDTH & 0xFF;
      raw[entry + 1] = TIFFTAG_IMAGEWIDTH >> 8;
      renamed = true;
    }
  }
  // Without a PlanarConfig entry to rename, the file would have no duplicate and the case would
  // check nothing.
  ASSERT_TRUE(renamed);
  auto doc = open_doc(DocSource::memory(raw), std::nullopt);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->levels, (Table{{1, 300, 200, 1}, {0, 600, 400, 1}}));
  auto decoder = open_decoder(*doc, false);
  // The decoder on IFD 1 reports the same width as the level table.
  ASSERT_TRUE(decoder && decoder->go_to_ifd(1));
  EXPECT_EQ(decoder->width(), 300u);
}

// libtiff refuses a first IFD of height 0. open_doc then walks the raw chain itself to tell this
// case apart and report "no image levels" instead of libtiff's text.
TEST(TiffDocTest, NoImageOfNonZeroSize) {
  TempDir dir;
  testing::write_tiff(dir / "a.tif", {image(64, 64)});
  auto raw = testing::read_bytes(dir / "a.tif");
  testing::set_inline_tag(raw, 0, TIFFTAG_IMAGELENGTH, 0);
  EXPECT_EQ(open_doc(DocSource::memory(raw), std::nullopt).error(), "no image levels");
}

TEST(TiffDocTest, FailureTexts) {
  TempDir dir;
  // Each error must start with its expected prefix. The truncated header only fixes "tiff: ", and
  // the size check ensures some reason follows those 6 characters.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{'I', 'I', 42, 0, 8, 0, 0}, "tiff: "},
      {{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, "tiff: format error: TIFF signature not found"},
      {{'M', 'M', 0, 41, 0, 0, 0, 8}, "tiff: format error: TIFF signature invalid"},
      {{'I', 'I', 42, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "tiff: format error: image file directory not found"},
      {{}, "tiff: format error: TIFF signature not found"},
  };
  for (const auto& [bytes, text] : cases) {
    auto doc = open_doc(DocSource::memory(bytes), std::nullopt);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().starts_with(text)) << doc.error();
    EXPECT_GT(doc.error().size(), 6u) << "a reason follows the prefix";
  }
  // A missing file fails at the stream, before the decoder, so the text carries no "tiff: "
  // prefix.
  const std::string missing = (dir / "missing.tif").string();
  EXPECT_EQ(open_doc(DocSource::file(missing), std::nullopt).error(),
            "open " + missing + ": No such file or directory");
}

// A palette image with a 256-entry map of all 65535 is given one byte patch by open_doc. The
// decoder over the patched stream then reads its photometric as min-is-black, in either byte
// order.
TEST(TiffDocTest, PaletteFilesReachTheDecoderAsGrey) {
  TempDir dir;
  IfdFixture s;
  s.width = s.height = 4;
  s.photometric = PHOTOMETRIC_PALETTE;
  s.color_map = std::vector<std::uint16_t>(3 * 256, 65535);
  for (bool big_endian : {false, true}) {
    testing::write_tiff(dir / "p.tif", {s}, {false, big_endian});
    auto doc = open_file(dir / "p.tif");
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->main_patches.size(), 1u);
    auto decoder = open_decoder(*doc, false);
    ASSERT_TRUE(decoder) << decoder.error();
    std::uint16_t photometric = 0;
    // TIFFGetField returns 1 when the tag was found.
    ASSERT_EQ(TIFFGetField(decoder->handle(), TIFFTAG_PHOTOMETRIC, &photometric), 1);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISBLACK);
  }
}

}  // namespace
}  // namespace brindle::tiff
