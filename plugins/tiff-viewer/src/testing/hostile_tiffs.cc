#include "testing/hostile_tiffs.h"

#include <tiffio.h>

#include <string>

#include "testing/tiff_writer.h"

namespace brindle::tiff::testing {

std::vector<std::uint8_t> declared_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t tile,
                                         std::uint32_t listed, std::uint16_t planes, bool nodata) {
  IfdFixture s;
  s.width = 16 * listed;
  s.height = s.tile_width = s.tile_height = 16;
  s.samples_per_pixel = planes;
  s.planar = planes > 1;
  if (nodata) s.gdal_nodata = std::string("0") + '\0';
  TempDir dir;
  write_tiff(dir / "small.tif", {s});
  auto bytes = read_bytes(dir / "small.tif");
  set_inline_tag(bytes, 0, TIFFTAG_IMAGEWIDTH, width);
  set_inline_tag(bytes, 0, TIFFTAG_IMAGELENGTH, height);
  set_inline_tag(bytes, 0, TIFFTAG_TILEWIDTH, tile);
  set_inline_tag(bytes, 0, TIFFTAG_TILELENGTH, tile);
  return bytes;
}

std::vector<std::uint8_t> declared_strips(std::uint32_t height, std::uint32_t listed,
                                          std::optional<std::uint32_t> declared) {
  IfdFixture s;
  s.width = 1;
  s.height = listed;
  s.rows_per_strip = 1;
  TempDir dir;
  write_tiff(dir / "small.tif", {s});
  auto bytes = read_bytes(dir / "small.tif");
  set_inline_tag(bytes, 0, TIFFTAG_IMAGELENGTH, height);
  if (declared) declare_chunk_arrays(bytes, false, *declared);
  return bytes;
}

std::vector<std::uint8_t> with_page_room(std::vector<std::uint8_t> bytes) {
  bytes.resize(bytes.size() + 8192);
  return bytes;
}

void declare_chunk_arrays(std::vector<std::uint8_t>& bytes, bool tiled, std::uint32_t count) {
  set_tag_count(bytes, 0, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, count);
  set_tag_count(bytes, 0, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, count);
}

}  // namespace brindle::tiff::testing
