// Files the viewer refuses, and the exact text a user sees for each: small
// files written by libtiff, then damaged or given a layout that cannot be
// shown. A refusal comes from `render` (the document does not open) or from
// the first `render_level`.
#include <gtest/gtest.h>
#include <tiffio.h>

#include "main/tiff_viewer.h"
#include "testing/tiff_writer.h"

namespace brindle::tiff {
namespace {

using testing::IfdFixture;
using testing::TempDir;

// The error of opening the bytes, or else of rendering their largest level
// (a window of it when the level is over the render cap).
std::string first_error(const std::vector<std::uint8_t>& bytes) {
  TiffViewer viewer;
  auto table = viewer.render(RenderSource::from_bytes(bytes));
  if (!table) return table.error().message;
  const auto top = static_cast<std::uint32_t>(viewer.doc()->levels.size() - 1);
  auto level = viewer.render_level(top);
  if (!level && level.error().code == ErrorCode::too_large) level = viewer.render_region(top, 0, 0, 64, 64);
  if (!level) return level.error().message;
  return "(rendered)";
}

IfdFixture grey_strips(std::uint32_t width, std::uint32_t height) {
  IfdFixture s;
  s.width = width;
  s.height = height;
  s.rows_per_strip = 4;
  return s;
}

std::vector<std::uint8_t> written(const std::vector<IfdFixture>& ifds, testing::FileOptions options = {}) {
  TempDir dir;
  testing::write_tiff(dir / "a.tif", ifds, options);
  return testing::read_bytes(dir / "a.tif");
}

TEST(TiffRefusals, EachDamageHasItsText) {
  const auto plain = written({grey_strips(16, 16)});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  std::vector<Case> cases;
  {
    auto b = plain;
    testing::set_inline_tag(b, 0, TIFFTAG_COMPRESSION, 9999);
    cases.push_back({"unknown compression", b, "unsupported error: compression method 9999 is unsupported"});
  }
  {
    auto b = plain;
    testing::set_inline_tag(b, 0, TIFFTAG_SAMPLESPERPIXEL, 0);
    cases.push_back({"no samples per pixel", b, "tiff: format error: samples per pixel is zero"});
  }
  {
    auto b = plain;  // complex samples of 8 bits: half a byte per part
    testing::set_inline_tag(b, 0, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_COMPLEXINT);
    cases.push_back({"complex samples of 8 bits", b, "unsupported error: 8 bits per channel not supported"});
  }
  {
    auto b = plain;  // no sample format has the number 7; libtiff refuses the IFD
    testing::set_inline_tag(b, 0, TIFFTAG_SAMPLEFORMAT, 7);
    cases.push_back({"unknown sample format", b, "tiff: Bad value 7 for \"SampleFormat\" tag"});
  }
  {
    IfdFixture s = grey_strips(16, 16);
    s.bits = 12;
    s.sample_format = SAMPLEFORMAT_INT;
    cases.push_back({"signed 12-bit", written({s}), "unsupported error: 12 bits per channel not supported"});
  }
  {
    // Eight strips; the offsets list four of them. libtiff reads so short an
    // array whole and gives the others offset 0, the file header (which
    // GDAL shows as their pixels).
    auto b = written({grey_strips(16, 32)});
    testing::set_tag_count(b, 0, TIFFTAG_STRIPOFFSETS, 4);
    cases.push_back({"strip offsets shorter than the byte counts", b, "chunk 4: invalid strip offset 0"});
  }
  {
    // Eight strips; the byte counts list five. libtiff has nothing for the
    // strips beyond so long an array, and GDAL refuses them.
    auto b = written({grey_strips(16, 32)});
    testing::set_tag_count(b, 0, TIFFTAG_STRIPBYTECOUNTS, 5);
    cases.push_back({"byte counts shorter than the offsets", b,
                     "chunk 5: the file lists no offset and byte count for it"});
  }
  {
    auto b = plain;
    testing::set_inline_tag(b, 0, TIFFTAG_ROWSPERSTRIP, 0);
    cases.push_back({"no rows per strip", b, "tiff: format error: inconsistent sizes encountered"});
  }
  {
    // One Deflate strip of 16,384 x 16,384 samples of 8 bytes: over the
    // 256 MiB a decoding buffer may take.
    auto b = written({testing::deflate_grey(16, 16)});
    testing::set_inline_tag(b, 0, TIFFTAG_IMAGEWIDTH, 16384);
    testing::set_inline_tag(b, 0, TIFFTAG_IMAGELENGTH, 16384);
    testing::set_inline_tag(b, 0, TIFFTAG_ROWSPERSTRIP, 16384);
    testing::set_inline_tag(b, 0, TIFFTAG_BITSPERSAMPLE, 64);
    cases.push_back({"oversized strip", b, "chunk 0: decoder limits exceeded"});
  }
  {
    auto b = written({grey_strips(16, 16)}, {.big_tiff = true});
    for (int i = 8; i < 16; ++i) b[i] = 0xFF;  // the first IFD lies beyond any file
    cases.push_back({"IFD offset beyond seeking", b, "tiff: Seek error accessing TIFF directory"});
  }
  for (const auto& c : cases) EXPECT_EQ(first_error(c.bytes), c.text) << c.name;
}

}  // namespace
}  // namespace brindle::tiff
