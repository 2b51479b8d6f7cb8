/*
 * Checks that the decoder's own reading of a file's chunk offset and byte-count arrays agrees with
 * libtiff, byte for byte. `noisy` builds deterministic pixel fixtures. Each case writes one IFD to
 * a temporary file, opens it as a TiffDoc and opens two separate decoders over it. One is driven
 * through libtiff's own calls (`chunk_place`, `TIFFReadEncoded*`) and the other through
 * `listed_arrays`, `listed_place` and `decode_listed`. The chunk count, placement, decoded length
 * and decoded bytes must match for every chunk, and an index one past the arrays must fail.
 */
#include "doc/tiff_decoder.h"

#include <gtest/gtest.h>

#include <random>

#include "doc/tiff_doc.h"
#include "testing/tiff_writer.h"

namespace brindle::tiff {
namespace {

using testing::FileOptions;
using testing::IfdFixture;
using testing::TempDir;

// Fills a w×h fixture of `spp` samples of `bits` bits with bytes that repeat in runs and are
// sometimes random; three or more samples are tagged RGB, fewer min-is-black.
IfdFixture noisy(std::uint32_t w, std::uint32_t h, std::uint16_t spp, std::uint16_t bits) {
  IfdFixture s;
  s.width = w;
  s.height = h;
  s.samples_per_pixel = spp;
  s.bits = bits;
  s.photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  // The seed comes only from the shape, so each fixture writes the same bytes on every run: 40×20
  // at 8 bits seeds 40*31+20+8 = 1268.
  std::mt19937 gen(w * 31 + h + bits);
  // Bytes per row, rounded up to whole bytes: 33 pixels of one 16-bit sample give (528+7)/8 = 66,
  // and 64 one-bit pixels give (64+7)/8 = 8.
  const std::size_t row = (std::size_t{w} * spp * bits + 7) / 8;
  s.data.resize(row * h);
  // Runs of equal bytes, so that every codec has something to compress.
  for (std::size_t i = 0; i < s.data.size(); ++i) s.data[i] = static_cast<std::uint8_t>(gen() % 4 == 0 ? gen() : i / 7);
  return s;
}

// Chunks placed by the file's own arrays and decoded from bytes read here
// are those libtiff places through its arrays and decodes itself, byte for
// byte: every chunk, with the short strip at the bottom of a plane and the
// tiles on the edges.
TEST(TiffDecoderTest, ChunksReadFromTheFilesArraysAreLibtiffs) {
  struct Case {
    const char* name;
    IfdFixture ifd;
    FileOptions options;
  };
  // 20 rows at 3 per strip make 7 strips, and the last holds only 2 rows: the short strip at the
  // bottom.
  IfdFixture strips = noisy(40, 20, 1, 8);
  strips.rows_per_strip = 3;
  // 21 rows at 4 per strip make 6 strips, the last of 1 row, so the predictor runs over a partial
  // strip too.
  IfdFixture lzw = noisy(33, 21, 1, 16);
  lzw.rows_per_strip = 4;
  lzw.compression = COMPRESSION_LZW;
  lzw.predictor = PREDICTOR_HORIZONTAL;
  // 50×40 in 16×16 tiles makes 4×3 = 12 tiles; the right column and bottom row reach past the
  // image edge.
  IfdFixture tiles = noisy(50, 40, 1, 8);
  tiles.tile_width = tiles.tile_height = 16;
  tiles.compression = COMPRESSION_ADOBE_DEFLATE;
  // Three separate planes of 12 rows at 5 per strip make 3 strips each, 9 in all, each plane
  // ending in a 2-row strip.
  IfdFixture planar = noisy(20, 12, 3, 8);
  planar.planar = true;
  planar.rows_per_strip = 5;
  planar.compression = COMPRESSION_PACKBITS;
  IfdFixture jpeg = noisy(64, 48, 3, 8);
  jpeg.tile_width = jpeg.tile_height = 16;
  jpeg.compression = COMPRESSION_JPEG;
  jpeg.jpeg_ycbcr = true;
  // 30 rows at 7 per strip make 5 one-bit strips, the last of 2 rows.
  IfdFixture fax = noisy(64, 30, 1, 1);
  fax.rows_per_strip = 7;
  fax.photometric = PHOTOMETRIC_MINISWHITE;
  fax.compression = COMPRESSION_CCITTFAX4;
  // Byte order and container vary across the cases, so the arrays are read both as classic and
  // BigTIFF, in both byte orders.
  const std::vector<Case> cases = {
      {"8-bit strips, uncompressed", strips, {}},
      {"16-bit strips, LZW with predictor, big-endian", lzw, {.big_endian = true}},
      {"tiles, Deflate, BigTIFF", tiles, {.big_tiff = true}},
      {"planar RGB strips, PackBits", planar, {}},
      {"JPEG YCbCr tiles", jpeg, {}},
      {"1-bit strips, Group 4", fax, {.big_endian = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testing::write_tiff(dir / "a.tif", {c.ifd}, c.options);
    auto doc = open_doc(DocSource::file(dir / "a.tif"), std::nullopt);
    ASSERT_TRUE(doc) << doc.error();
    // Two decoders over one document, so that the libtiff reads on one do not share a stream
    // position with the listed reads on the other.
    auto by_libtiff = open_decoder(*doc, false);
    auto here = open_decoder(*doc, false);
    ASSERT_TRUE(by_libtiff && here);
    TIFF* tif = by_libtiff->handle();
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint64_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // Each fixture above yields at least 5 chunks (7, 6, 12, 9, 12 and 5).
    ASSERT_GT(count, 4u);
    const auto arrays = here->listed_arrays();
    ASSERT_TRUE(arrays);
    EXPECT_EQ(arrays->listed, count);
    // The full chunk size bounds both buffers; a short strip or edge tile can decode fewer bytes,
    // which is why only `want` bytes are compared below.
    const auto size = static_cast<std::size_t>(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    std::vector<std::uint8_t> expected(size), got(size), raw;
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto place = by_libtiff->chunk_place(i);
      const auto listed = here->listed_place(*arrays, i);
      ASSERT_TRUE(place && listed) << "chunk " << i;
      EXPECT_EQ(listed->offset, place->offset) << "chunk " << i;
      EXPECT_EQ(listed->bytes, place->bytes) << "chunk " << i;
      const auto strile = static_cast<std::uint32_t>(i);
      // For the 8-bit strips, the last strip decodes 2 rows × 40 = 80 bytes where the others give
      // 120.
      const tmsize_t want = tiled ? TIFFReadEncodedTile(tif, strile, expected.data(), static_cast<tmsize_t>(size))
                                  : TIFFReadEncodedStrip(tif, strile, expected.data(), static_cast<tmsize_t>(size));
      ASSERT_GT(want, 0) << "chunk " << i;
      // `got` and `raw` are reused from chunk to chunk; the returned count, not the buffer size,
      // says how much is valid.
      const auto decoded = here->decode_listed(i, *listed, got, raw);
      ASSERT_TRUE(decoded) << "chunk " << i << ": " << decoded.error();
      ASSERT_EQ(*decoded, static_cast<std::uint64_t>(want)) << "chunk " << i;
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + want, expected.begin())) << "chunk " << i;
    }
    // Index `count` is one past the arrays, so it must be refused with the text the decoder gives
    // for an unlisted chunk.
    const auto beyond = here->listed_place(*arrays, count);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "the file lists no offset and byte count for it");
  }
}

}  // namespace
}  // namespace brindle::tiff
