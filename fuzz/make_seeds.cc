// Writes the seed corpora of the fuzz targets into the directory given:
// encoded protocol messages, small TIFF files of the kinds the viewer
// handles (written by libtiff), GDAL metadata texts and symbol names. The
// executable fixtures of the exe-viewer tests seed build_report directly;
// universal Mach-O files made of them are added here.
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plugin_protocol/messages.h"
#include "testing/hostile_tiffs.h"
#include "testing/tiff_writer.h"
#ifdef EXE_SOURCE_DIR
#include "testing/universal_writer.h"
#endif

namespace fs = std::filesystem;
using namespace brindle;
using brindle::tiff::testing::IfdFixture;
using brindle::tiff::testing::write_tiff;

namespace {

// Creates the directory on each call, and writes the bytes with their length, so embedded NULs
// survive. Failures are not reported.
void put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Encodes a set of protocol messages (requests of several kinds, responses, and an Extra) and
// writes each one as message-N, N being its place in the list.
void messages(const fs::path& dir) {
  const std::vector<Message> seeds{
      Hello{1, "tiff"},
      Request{1, RequestBody(std::in_place_index<REQUEST_RENDER>, RenderRequest{"/in", 10, "/out", 64, "a.tif"})},
      Request{2, RequestBody(std::in_place_index<REQUEST_RENDER_LEVEL>, RenderLevelRequest{3, 64, "/out"})},
      Request{3, RequestBody(std::in_place_index<REQUEST_RENDER_REGION>, RenderRegionRequest{1, 2, 3, 4, 5, 6, "/o"})},
      Request{4, RequestBody(std::in_place_index<11>, Other11{"t", {{"k", "v"}, {"a", "b"}}, "u", 1, true, false, 2})},
      Request{5, RequestBody(std::in_place_index<20>, BoolPairs{true, {{"x", "y"}}})},
      Request{6, RequestBody(std::in_place_index<10>, TextU64Data{"t", 7, {1, 2, 3}})},
      Response{7, ResponseBody(std::in_place_index<RESPONSE_ERROR>, ErrorReply{ErrorCode::too_large, "big"})},
      Response{8, ResponseBody(std::in_place_index<2>, std::vector<Record>{Record{"r", true, true, true, 1, 2, 3}})},
      Extra{1, 2, "extra"},
  };
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const Bytes b = encode_message(seeds[i]);
    put(dir, "message-" + std::to_string(i), std::string(b.begin(), b.end()));
  }
}

void tiffs(const fs::path& dir) {
  fs::create_directories(dir);
  const std::string meta =
      "<GDALMetadata><Item name=\"STATISTICS_MINIMUM\" sample=\"0\">10</Item>"
      "<Item name=\"STATISTICS_MAXIMUM\" sample=\"0\">900</Item></GDALMetadata>";
  // The grey image and its half-size reduced copy (subfile type 1) become one file with an
  // overview.
  IfdFixture grey{.width = 300, .height = 200};
  IfdFixture sixteen{.width = 40, .height = 30, .bits = 16, .tile_width = 16, .tile_height = 16};
  // The NUL is appended because a string built from a literal alone would not contain it; it ends
  // the ASCII tag value.
  sixteen.gdal_nodata = std::string("-9999") + '\0';
  sixteen.gdal_metadata = meta + '\0';
  // In TIFF terms these are IEEE float samples, Deflate compression and the floating-point
  // predictor.
  IfdFixture floats{.width = 20, .height = 10, .bits = 32, .sample_format = 3, .compression = 8, .predictor = 3};
  IfdFixture palette{.width = 16, .height = 16, .bits = 4, .photometric = 3};
  // A 4-bit palette has 16 entries per channel, so the colour map holds 3 x 16 = 48 values.
  palette.color_map = std::vector<std::uint16_t>(48, 0x8000);
  // Photometric 2 is RGB; compression 5 is LZW, 32773 PackBits and 4 CCITT Group 4; photometric 0
  // is white-is-zero.
  IfdFixture rgb{.width = 33, .height = 17, .samples_per_pixel = 3, .photometric = 2, .planar = true, .compression = 5};
  IfdFixture rgba{.width = 8, .height = 8, .samples_per_pixel = 4, .photometric = 2, .compression = 32773};
  // Extra sample 2 marks the fourth sample as unassociated alpha.
  rgba.extra_samples = {2};
  IfdFixture bilevel{.width = 64, .height = 8, .bits = 1, .photometric = 0, .compression = 4};
  IfdFixture reduced{.width = 150, .height = 100, .subfile_type = 1};
  write_tiff(dir / "grey-with-overview.tif", {grey, reduced});
  write_tiff(dir / "sixteen-tiled-gdal.tif", {sixteen});
  // Options here choose BigTIFF, or big-endian byte order, so both header forms are seeded.
  write_tiff(dir / "float-deflate-predictor.tif", {floats}, {.big_tiff = true});
  write_tiff(dir / "palette.tif", {palette}, {.big_endian = true});
  write_tiff(dir / "rgb-planar-lzw.tif", {rgb});
  write_tiff(dir / "rgba-packbits.tif", {rgba});
  write_tiff(dir / "bilevel-g4.tif", {bilevel});

  // Tiny files that declare millions of chunks or huge ones: each must be
  // answered at once (scripts/fuzz.sh gives an input 2 s).
  using namespace brindle::tiff::testing;
  auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    put(dir, name, std::string(bytes.begin(), bytes.end()));
  };
  write("one-pixel-tiles-one-listed.tif", declared_tiles(60000, 60000, 1, 1, 1, false));
  write("one-pixel-tiles-five-listed.tif", with_page_room(declared_tiles(60000, 60000, 1, 5, 1, false)));
  write("band-separate-one-pixel-tiles.tif", with_page_room(declared_tiles(32767, 65535, 1, 5, 2, false)));
  write("one-row-strips-five-listed.tif", with_page_room(declared_strips(400'000'000, 5)));
  write("one-row-strips-past-the-end.tif", declared_strips(4'194'304, 5, 4'194'304));
  write("band-separate-huge-tiles-nodata.tif", declared_tiles(16384, 16384, 16384, 1, 3, true));
  // Directories that cost the square of their size to read one by one.
  write("overlapping-ifds.tif", overlapping_ifds(24'000));
  // Reuses the grey fixture with 200 extra tags the reader does not know.
  write("hundreds-of-unknown-tags.tif", with_unknown_tags(grey, 200));
}

void texts(const fs::path& dir) {
  // First byte: the sample count the text is read against.
  put(dir, "nodata", std::string("\x01") + " -9999\0\0");
  // Read against three samples, this text tests sample 1, spaces around a number, an extra
  // attribute, an item with no sample and a nan value.
  put(dir, "stats", "\x03<Item name=\"STATISTICS_MAXIMUM\" sample=\"1\">250</Item>"
                    "<Item role=\"x\" name=\"STATISTICS_MINIMUM\" sample=\"1\"> 1e1 </Item><Item name=\"A\">nan</Item>");
}

void symbols(const fs::path& dir) {
  // A mix of Itanium, Rust legacy and Rust v0 names, a name with an extra leading underscore and a
  // .llvm suffix, a template method, one missing its leading underscore, and a plain C name.
  const char* names[] = {"_ZN3foo3barEv", "_ZN4core3fmt5write17h0123456789abcdefE", "_RNvCs1234_7mycrate3foo",
                         "__ZN3std2io5stdio6_print17h1234567890abcdefE.llvm.123", "_ZNSt6vectorIiSaIiEE9push_backERKi",
                         "ZN8$LT$T$GT$3fooE", "printf"};
  int i = 0;
  for (const char* n : names) put(dir, "symbol-" + std::to_string(i++), n);
}

#ifdef EXE_SOURCE_DIR
// Returns an empty vector when the fixture cannot be opened.
std::vector<std::uint8_t> macho_fixture(const std::string& name) {
  std::ifstream in(std::string(EXE_SOURCE_DIR) + "/macho/testdata/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Universal files in both forms, of objects and of linked files, and one
// whose second entry names the first slice again.
void universals(const fs::path& dir) {
  using brindle::exe::test::make_universal;
  using brindle::exe::test::ThinSlice;
  const std::vector<ThinSlice> objects{
      {macho_fixture("macho-x86_64.o"), 12}, {macho_fixture("macho-arm64.o"), 14}, {macho_fixture("macho-i386.o"), 12}};
  const std::vector<ThinSlice> linked{{macho_fixture("macho-x86_64.dylib"), 12},
                                      {macho_fixture("macho-arm64-unixthread"), 14}};
  auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    put(dir, name, std::string(bytes.begin(), bytes.end()));
  };
  write("universal-objects", make_universal(objects, false));
  write("universal-objects-fat64", make_universal(objects, true));
  write("universal-linked", make_universal(linked, false));
  auto twice = make_universal(linked, false);
  // A 32-bit universal header is 8 bytes and each entry 20, so bytes 16..23 are the offset and
  // size of entry 0 and bytes 36..43 those of entry 1; after the copy both entries point at the
  // same slice.
  std::copy(twice.begin() + 8 + 8, twice.begin() + 8 + 16, twice.begin() + 28 + 8);  // offset and size of entry 0
  write("universal-slice-twice", twice);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // Without a target directory nothing is written.
  if (argc < 2) return 2;
  const fs::path root = argv[1];
  messages(root / "decode_message_fuzz");
  tiffs(root / "tiff_document_fuzz");
  fs::create_directories(root / "palette_scan_fuzz");
  // The palette scan target starts from the same TIFF seeds; overwriting lets the tool run again
  // on an existing tree.
  for (const auto& e : fs::directory_iterator(root / "tiff_document_fuzz"))
    fs::copy_file(e.path(), root / "palette_scan_fuzz" / e.path().filename(), fs::copy_options::overwrite_existing);
  texts(root / "raster_meta_fuzz");
  symbols(root / "demangle_fuzz");
#ifdef EXE_SOURCE_DIR
  // The Mach-O seeds need the exe-viewer fixtures, so they are only written when EXE_SOURCE_DIR is
  // defined.
  universals(root / "build_report_fuzz");
#endif
  return 0;
}
