/*
 * Writes synthetic TIFF test images, an RGB photo and a one-band elevation grid, through libtiff.
 * The public writers pick a sample format and give `write_file` a pixel function that maps
 * full-size coordinates to sample bytes. `write_file` opens the file in the mode the layout asks
 * for and registers the extra tags. It then writes the full image followed by
 * `layout.reduced_levels` reduced images, each half the size of the one before. `write_image` sets
 * the tags of one image, fills tiles or strips by calling the pixel function at coordinates scaled
 * by that level's factor, and ends the directory so that the next image starts a new one.
 */
#include "plugin_host/testing/tiff_fixtures.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace brindle::host::testing {
namespace {

// Edge length of the square tiles used by the tiled deflate layout; libtiff needs tile sizes that
// are multiples of 16.
constexpr std::uint32_t TILE = 256;
// Strip height of the uncompressed layout, so an image of h rows has ceil(h / 16) strips.
constexpr std::uint32_t ROWS_PER_STRIP = 16;
constexpr ttag_t GDAL_NODATA_TAG = 42113;
constexpr ttag_t MODEL_PIXEL_SCALE_TAG = 33550;
constexpr ttag_t MODEL_TIEPOINT_TAG = 33922;
constexpr ttag_t GEO_KEY_DIRECTORY_TAG = 34735;

// Registered on each open file so that TIFFSetField accepts these four non-standard tags; each
// call for them passes a count before the value, as the nodata, scale, tiepoint and key calls
// below do.
const TIFFFieldInfo EXTRA_FIELDS[] = {
    {GDAL_NODATA_TAG, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GDALNoData")},
    {MODEL_PIXEL_SCALE_TAG, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("ModelPixelScale")},
    {MODEL_TIEPOINT_TAG, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("ModelTiepoint")},
    {GEO_KEY_DIRECTORY_TAG, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("GeoKeyDirectory")},
};

// A cheap, repeatable hash for noise.
std::uint32_t mix(std::uint32_t x, std::uint32_t y) {
  // Only the low bits are used, through `% 13` and `% 9`, so the noise is a small, repeatable
  // offset per pixel.
  std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Out-of-range values saturate and fractions are dropped: 300.7 gives 255, -4 gives 0, 12.9 gives
// 12.
std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// The samples of one pixel at (x, y) of the full-size picture.
using PixelFn = std::function<void(std::uint32_t x, std::uint32_t y, std::uint8_t* out)>;

// The defaults describe one 8-bit unsigned grey sample per pixel.
struct Format {
  int samples = 1;
  int bits = 8;
  int sample_format = SAMPLEFORMAT_UINT;
  int photometric = PHOTOMETRIC_MINISBLACK;
};

struct Extras {
  const char* nodata = nullptr;
  bool geo = false;
  // The size of the full image; only the geo scale uses it, so that the whole picture spans one
  // degree at every level.
  std::uint32_t full_width = 0, full_height = 0;
};

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// Returns false on the first failed tile or scanline write, or when the directory cannot be
// written; the pixel function always receives full-size coordinates, `factor` times the
// coordinates of this image.
bool write_image(TIFF* t, std::uint32_t w, std::uint32_t h, std::uint32_t factor, bool reduced, const Format& f,
                 TiffLayout layout, const Extras& extras, const PixelFn& pixel) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.samples);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f.sample_format);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Marks levels after the first as reduced-resolution images of the first.
  if (reduced) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
  if (extras.nodata)
    TIFFSetField(t, GDAL_NODATA_TAG, static_cast<std::uint32_t>(std::strlen(extras.nodata) + 1), extras.nodata);
  // Georeferencing goes only on the full image; the reduced images carry no scale or tiepoint.
  if (extras.geo && !reduced) {
    // One degree across the picture, north-west corner at 10° E, 47° N.
    const double scale[3] = {1.0 / extras.full_width, 1.0 / extras.full_height, 0};
    const double tiepoint[6] = {0, 0, 0, 10, 47, 0};
    // Version 1.1.0, 3 keys: GTModelType geographic, GTRasterType area,
    // GeographicType WGS 84.
    const std::uint16_t keys[16] = {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326};
    TIFFSetField(t, MODEL_PIXEL_SCALE_TAG, 3, scale);
    TIFFSetField(t, MODEL_TIEPOINT_TAG, 6, tiepoint);
    TIFFSetField(t, GEO_KEY_DIRECTORY_TAG, 16, keys);
  }
  // Bytes per pixel, for example 3 for 8-bit RGB, 2 for 16-bit elevation and 4 for float32.
  const std::size_t pixel_bytes = static_cast<std::size_t>(f.samples) * f.bits / 8;
  if (layout.tiled_deflate) {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, TILE);
    TIFFSetField(t, TIFFTAG_TILELENGTH, TILE);
    std::vector<std::uint8_t> tile(TILE * TILE * pixel_bytes);
    for (std::uint32_t ty = 0; ty < h; ty += TILE) {
      for (std::uint32_t tx = 0; tx < w; tx += TILE) {
        // Clears the tile so that pixels past the image edge in a partial tile stay zero: with w =
        // 300, the second tile column holds x 256..299 and the rest of it stays zero.
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t r = 0; r < TILE && ty + r < h; ++r)
          for (std::uint32_t c = 0; c < TILE && tx + c < w; ++c)
            pixel((tx + c) * factor, (ty + r) * factor, &tile[(r * TILE + c) * pixel_bytes]);
        // TIFFComputeTile turns the pixel origin (tx, ty) into the tile index that the encoded
        // write needs.
        if (TIFFWriteEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, 0), tile.data(),
                                 static_cast<tmsize_t>(tile.size())) < 0)
          return false;
      }
    }
  } else {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, ROWS_PER_STRIP);
    std::vector<std::uint8_t> row(w * pixel_bytes);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) pixel(x * factor, y * factor, &row[x * pixel_bytes]);
      // Scanlines are written in order from row 0, which uncompressed strip writing through
      // TIFFWriteScanline expects.
      if (TIFFWriteScanline(t, row.data(), y, 0) != 1) return false;
    }
  }
  // Ends this image's directory; the next write_image call on the same handle then begins a new
  // one.
  return TIFFWriteDirectory(t) == 1;
}

std::expected<void, std::string> write_file(const std::string& path, std::uint32_t w, std::uint32_t h,
                                            const Format& f, TiffLayout layout, const Extras& extras,
                                            const PixelFn& pixel) {
  // libtiff's mode letters: 8 for BigTIFF, b for big-endian.
  const std::string mode = std::string("w") + (layout.bigtiff ? "8" : "") + (layout.big_endian ? "b" : "");
  // The deleter closes the handle on every return path, including the failures below.
  std::unique_ptr<TIFF, TiffCloser> t(TIFFOpen(path.c_str(), mode.c_str()));
  if (!t) return std::unexpected("writing " + path + ": libtiff cannot create it");
  // Must run before write_image, whose TIFFSetField calls on the custom tags depend on it.
  TIFFMergeFieldInfo(t.get(), EXTRA_FIELDS, sizeof EXTRA_FIELDS / sizeof EXTRA_FIELDS[0]);
  for (int level = 0; level <= layout.reduced_levels; ++level) {
    // Each level halves the size: w = 1000 with two reduced levels gives 1000, 500 and 250, and
    // the max keeps at least one pixel (w = 3 at level 2 gives 1).
    const std::uint32_t factor = 1u << level;
    const std::uint32_t lw = std::max(1u, w / factor), lh = std::max(1u, h / factor);
    if (!write_image(t.get(), lw, lh, factor, level > 0, f, layout, extras, pixel))
      return std::unexpected("writing " + path + ": libtiff failed on image " + std::to_string(level));
  }
  return {};
}

}  // namespace

// u and v run from 0 to 6 across the full picture, which gives broad colour waves, a fine sine
// texture and noise of -6..6 on each channel; width and height are captured, so every level
// samples the same picture.
std::expected<void, std::string> write_photo_tiff(const std::string& path, std::uint32_t width,
                                                  std::uint32_t height, TiffLayout layout) {
  const Format rgb{3, 8, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB};
  return write_file(path, width, height, rgb, layout, {}, [=](std::uint32_t x, std::uint32_t y, std::uint8_t* out) {
    const double u = x * 6.0 / width, v = y * 6.0 / height;
    const double texture = 18 * std::sin(x * 0.7) * std::sin(y * 0.55);
    const int noise = static_cast<int>(mix(x, y) % 13) - 6;
    out[0] = clamp_byte(128 + 90 * std::sin(u) * std::cos(v * 0.7) + texture + noise);
    out[1] = clamp_byte(120 + 80 * std::cos(u * 0.8 + v) + texture * 0.5 + noise);
    out[2] = clamp_byte(110 + 70 * std::sin(v * 1.3 - u * 0.4) - texture + noise);
  });
}

std::expected<void, std::string> write_elevation_tiff(const std::string& path, std::uint32_t width,
                                                      std::uint32_t height, ElevationKind kind, TiffLayout layout) {
  constexpr double FLOAT_NODATA = -9999;
  // Float elevations are 32-bit IEEE; the others are 16-bit integers, signed or unsigned as `kind`
  // asks.
  const Format format = kind.float32 ? Format{1, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK}
                                     : Format{1, 16, kind.is_signed ? SAMPLEFORMAT_INT : SAMPLEFORMAT_UINT,
                                              PHOTOMETRIC_MINISBLACK};
  // The nodata text written into the tag and the numeric value on the next line must name the same
  // value.
  const Extras extras{kind.float32 ? "-9999" : kind.is_signed ? "-32768" : "0", kind.geo, width, height};
  const double nodata = kind.float32 ? FLOAT_NODATA : kind.is_signed ? -32768 : 0;
  return write_file(path, width, height, format, layout, extras, [=](std::uint32_t x, std::uint32_t y, std::uint8_t* out) {
    // dx and dy run from -1 to 1 from the centre, so r > 0.9 covers the corners and the edges. At
    // the centre r = 0, which gives 3200 m plus the ridge term of up to ±150 and 0..8 of noise.
    const double dx = (x - width / 2.0) / (width / 2.0), dy = (y - height / 2.0) / (height / 2.0);
    const double r = std::sqrt(dx * dx + dy * dy);
    // Sea (no-data) around an island of 200..3200 metres with ridges.
    const double metres =
        r > 0.9 ? nodata : 200 + 3000 * (0.9 - r) / 0.9 + 150 * std::sin(x * 0.05) * std::cos(y * 0.04) + mix(x, y) % 9;
    if (kind.float32) {
      const auto sample = static_cast<float>(metres);
      std::memcpy(out, &sample, 4);
    } else {
      // Going through int32 first keeps negative values as their 16-bit pattern: -32768 becomes
      // 0x8000, which reads back as -32768 when the samples are signed.
      const auto sample = static_cast<std::uint16_t>(static_cast<std::int32_t>(metres));
      std::memcpy(out, &sample, 2);
    }
  });
}

}  // namespace brindle::host::testing
