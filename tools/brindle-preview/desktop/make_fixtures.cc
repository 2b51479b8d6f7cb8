// Writes the TIFF inputs of the desktop tests (scripts/desktop-test.sh)
// into DIR:
//   geo-elevation.tif  2000 × 1500 signed 16-bit GeoTIFF, no-data -32768
//                      in the sea around an island, 256 × 256 Deflate tiles
//   geo-float.tif      1600 × 1200 32-bit floating-point GeoTIFF of the
//                      same kind, no-data -9999
//   overviews.tif      4000 × 2600 RGB photo (10.4 megapixels: above the
//                      render cap) in Deflate tiles, with reduced-resolution
//                      images of 2000 × 1300, 1000 × 650 and 500 × 325
#include <cstdio>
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
  const TiffLayout with_overviews{.tiled_deflate = true, .reduced_levels = 3};
  for (auto written : {write_elevation_tiff(dir + "/geo-elevation.tif", 2000, 1500, {.is_signed = true, .geo = true}, tiled),
                       write_elevation_tiff(dir + "/geo-float.tif", 1600, 1200, {.geo = true, .float32 = true}, tiled),
                       write_photo_tiff(dir + "/overviews.tif", 4000, 2600, with_overviews)}) {
    if (!written) {
      std::fprintf(stderr, "%s\n", written.error().c_str());
      return 1;
    }
  }
  return 0;
}
