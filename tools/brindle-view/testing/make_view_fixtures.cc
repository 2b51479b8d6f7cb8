// Writes the inputs of the window test (scripts/view-test.sh) into DIR:
//   large.tif     8000 × 8000 RGB photo in 256 × 256 Deflate tiles without
//                 reduced-resolution images: its full level (64 megapixels)
//                 and the next (16) are above the render cap, so 100 % is
//                 shown in windows
//   heights.tif   2000 × 1500 signed 16-bit GeoTIFF, no-data -32768 in the
//                 sea around an island, in Deflate tiles
//   broken.tif    the first 4 KiB of heights.tif: its tiles lie past the end
#include <cstdio>
#include <filesystem>
#include <string>

#include "plugin_host/testing/tiff_fixtures.h"

int main(int argc, char** argv) {
  using namespace brindle::host::testing;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const TiffLayout tiled{.tiled_deflate = true, .reduced_levels = 0};
  for (auto written : {write_photo_tiff(dir + "/large.tif", 8000, 8000, tiled),
                       write_elevation_tiff(dir + "/heights.tif", 2000, 1500, {.is_signed = true, .geo = true}, tiled)}) {
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::copy_file(dir + "/heights.tif", dir + "/broken.tif", std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::resize_file(dir + "/broken.tif", 4096, ec);
  if (ec) {
    std::fprintf(stderr, "writing %s/broken.tif: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}
