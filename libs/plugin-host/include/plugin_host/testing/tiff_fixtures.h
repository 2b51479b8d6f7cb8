// Larger TIFF pictures for the PNG benchmark and the desktop tests, written
// by libtiff from formulas (so any size costs no input file):
//   photo: 8-bit RGB like a photograph: smooth colour, fine texture and a
//     little sensor noise;
//   elevation: an elevation grid, an island with ridges in a sea of no-data
//     (the GDAL_NODATA tag), in 16-bit samples (no-data 0 unsigned, -32768
//     signed) or 32-bit floating point (no-data -9999, heights with
//     fractions), optionally georeferenced as a GeoTIFF (WGS 84 degrees).
// The layout is uncompressed strips, or 256 × 256 Deflate tiles followed by
// `reduced_levels` reduced-resolution images (each half the one before), as
// tiled files with overviews are stored; in classic TIFF or BigTIFF, in the
// machine's byte order or big-endian.
//
// Fails with "writing PATH: reason"; a failed file may be left partial.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace brindle::host::testing {

struct TiffLayout {
  bool tiled_deflate = false;
  int reduced_levels = 0;
  bool bigtiff = false;
  bool big_endian = false;
};

std::expected<void, std::string> write_photo_tiff(const std::string& path, std::uint32_t width,
                                                  std::uint32_t height, TiffLayout layout = {});

struct ElevationKind {
  bool is_signed = false;
  bool geo = false;
  bool float32 = false;  // is_signed does not apply
};

std::expected<void, std::string> write_elevation_tiff(const std::string& path, std::uint32_t width,
                                                      std::uint32_t height, ElevationKind kind,
                                                      TiffLayout layout = {});

}  // namespace brindle::host::testing
