// Writes the benchmark inputs with libtiff into a directory:
//   big.tif    40000 x 40000 8-bit grey, 256 x 256 Deflate tiles, BigTIFF,
//              with internal overviews down to 313 x 313
//   pages.tif  5000 pages of 64 x 64
//   geo16.tif  10000 x 8000 16-bit grey GeoTIFF, 256 x 256 Deflate tiles,
//              horizontal predictor, GDAL_NODATA 0 around an island
//   flat.tif   the full image of big.tif alone, without overviews
//   photo.tif  2800 x 2800 RGB, 256 x 256 JPEG tiles in YCbCr
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Registers tag 42113 as a custom ASCII field of any length, so libtiff accepts it on geo16.tif;
// it is merged before the tag is set, since TIFFSetField refuses a tag it does not know.
const TIFFFieldInfo GDAL_NODATA_FIELD[] = {
    {42113, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII, FIELD_CUSTOM, 1, 1, const_cast<char*>("GDALNoData")}};

// Each wave adds at most 60 either way, so the result stays in 8..248 (128 - 120 to 128 + 120) and
// the cast to a byte never wraps.
std::uint8_t big_sample(double u, double v) {
  return static_cast<std::uint8_t>(128 + 60 * std::sin(u * 0.002) + 60 * std::cos(v * 0.0013));
}

// Writes one directory per call: a single-sample image of w by h in 256 by 256 Deflate tiles,
// asking value(x, y) for each pixel. Calling it again on the same handle appends the next
// directory, which is how big.tif gets its overviews. It returns false on the first tile that
// fails to encode or if the directory cannot be written.
template <typename T, typename F>
bool write_tiled(TIFF* t, std::uint32_t w, std::uint32_t h, int bits, bool reduced, int predictor, F value) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Deflate level 1 favours write speed over size.
  TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
  // A predictor of 1 means none, so the tag is only written when a real predictor is asked for.
  if (predictor != 1) TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, 256);
  TIFFSetField(t, TIFFTAG_TILELENGTH, 256);
  // Marks the directory as a reduced-resolution copy of the first one.
  if (reduced) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
  std::vector<T> tile(256 * 256);
  for (std::uint32_t ty = 0; ty < h; ty += 256) {
    for (std::uint32_t tx = 0; tx < w; tx += 256) {
      for (std::uint32_t r = 0; r < 256; ++r) {
        for (std::uint32_t c = 0; c < 256; ++c) {
          // Pixels past the right or bottom edge are padded with zero; for a width of 40000 the
          // last tile column starts at 39936 and holds 64 real columns.
          tile[r * 256 + c] = (ty + r < h && tx + c < w) ? value(tx + c, ty + r) : T{};
        }
      }
      // TIFFComputeTile turns the pixel origin of the tile into its tile index.
      if (TIFFWriteEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, 0), tile.data(), tile.size() * sizeof(T)) < 0) {
        return false;
      }
    }
  }
  // Writing the directory closes it, so fields set after this start the next directory.
  return TIFFWriteDirectory(t) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];

  TIFF* t = TIFFOpen((dir + "/big.tif").c_str(), "w8");
  if (!t) return 1;
  // Sizes halve with rounding up: 40000, 20000, 10000, 5000, 2500, 1250, 625, 313, and then 157
  // stops the loop, giving eight directories of which only the first is full size.
  for (std::uint32_t size = 40000, level = 0; size >= 256; size = (size + 1) / 2, ++level) {
    // Maps each level's pixel back to full-image coordinates, so every overview shows the same
    // pattern; at 313 the scale is about 127.8.
    const double scale = 40000.0 / size;
    if (!write_tiled<std::uint8_t>(t, size, size, 8, level > 0, 1, [&](std::uint32_t x, std::uint32_t y) {
          return big_sample(x * scale, y * scale);
        })) {
      return 1;
    }
  }
  TIFFClose(t);

  t = TIFFOpen((dir + "/flat.tif").c_str(), "w8");
  // big_sample called directly is scale 1, the same pixels as level 0 of big.tif.
  if (!t || !write_tiled<std::uint8_t>(t, 40000, 40000, 8, false, 1, big_sample)) return 1;
  TIFFClose(t);

  t = TIFFOpen((dir + "/photo.tif").c_str(), "w");
  if (!t) return 1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2800);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2800);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  // libtiff takes RGB pixels and converts them to YCbCr inside the JPEG codec.
  TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, 85);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, 256);
  TIFFSetField(t, TIFFTAG_TILELENGTH, 256);
  // 2800 is not a multiple of 256, so the last tile of each row and column reaches to 2815; unlike
  // write_tiled, those outside pixels get pattern values rather than zero.
  std::vector<std::uint8_t> rgb(256 * 256 * 3);
  for (std::uint32_t ty = 0; ty < 2800; ty += 256) {
    for (std::uint32_t tx = 0; tx < 2800; tx += 256) {
      for (std::uint32_t r = 0; r < 256; ++r) {
        for (std::uint32_t c = 0; c < 256; ++c) {
          const double x = tx + c, y = ty + r;
          std::uint8_t* p = &rgb[(r * 256 + c) * 3];
          // Ranges stay inside a byte: red 28..228, green 18..238, blue 23..233.
          p[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(x / 97.0) * std::cos(y / 131.0));
          p[1] = static_cast<std::uint8_t>(128 + 90 * std::sin((x + y) / 53.0) + 20 * std::sin(x * 1.7));
          p[2] = static_cast<std::uint8_t>(128 + 80 * std::cos(y / 41.0) + 25 * std::cos(x * y * 0.001));
        }
      }
      if (TIFFWriteEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, 0), rgb.data(), rgb.size()) < 0) return 1;
    }
  }
  if (TIFFWriteDirectory(t) != 1) return 1;
  TIFFClose(t);

  t = TIFFOpen((dir + "/pages.tif").c_str(), "w");
  if (!t) return 1;
  for (int page = 0; page < 5000; ++page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 64);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // 64 rows per strip makes each page a single strip, strip 0.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // The page number is cast to a byte, so fill values repeat every 256 pages.
    std::vector<std::uint8_t> px(64 * 64, static_cast<std::uint8_t>(page));
    if (TIFFWriteEncodedStrip(t, 0, px.data(), px.size()) < 0 || TIFFWriteDirectory(t) != 1) return 1;
  }
  TIFFClose(t);

  t = TIFFOpen((dir + "/geo16.tif").c_str(), "w");
  if (!t) return 1;
  TIFFMergeFieldInfo(t, GDAL_NODATA_FIELD, 1);
  const char nodata[] = "0";
  // The count includes the terminating NUL: sizeof "0" is 2.
  TIFFSetField(t, 42113, static_cast<std::uint32_t>(sizeof nodata), nodata);
  if (!write_tiled<std::uint16_t>(t, 10000, 8000, 16, false, PREDICTOR_HORIZONTAL, [](std::uint32_t x, std::uint32_t y) {
        const double u = x / 10000.0, v = y / 8000.0, dx = u - 0.5, dy = v - 0.5;
        // Points more than sqrt(0.2), about 0.447, from the centre in unit coordinates are
        // no-data, so all four corners are no-data.
        if (dx * dx + dy * dy > 0.2) return std::uint16_t{0};
        // Inside the island values run from 1500 - 900 - 300 = 300 up to 1500 + 900 + 300 + 16 =
        // 2716, never 0, so no-data appears only outside it.
        return static_cast<std::uint16_t>(1500 + 900 * std::sin(u * 23) * std::cos(v * 17) + 300 * std::sin(u * 211 + v * 97) +
                                          (x * 7 + y * 13) % 17);
      })) {
    return 1;
  }
  TIFFClose(t);
  return 0;
}
