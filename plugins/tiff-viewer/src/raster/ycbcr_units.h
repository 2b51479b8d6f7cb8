// YCbCr data units to RGB, for chroma-subsampled YCbCr outside new-style
// JPEG and for old-style JPEG, whose decoder hands back the same units.
//
// A unit holds the luma samples of a block of sh x sv pixels, row by row,
// then one Cb and one Cr for the whole block; rows of units cover the
// chunk's stored width. Every pixel is converted with libtiff's own YCbCr
// conversion (the image's YCbCrCoefficients and ReferenceBlackWhite), the
// chroma of its block shared by all its pixels, so a pixel comes out exactly
// as libtiff's RGBA interface shows it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tiffio.h>

namespace brindle::tiff {

class YCbCrUnits {
 public:
  // Reads subsampling, coefficients and reference black and white from the
  // decoder's current IFD. Fails with "Invalid values for
  // YCbCrCoefficients tag" or "Invalid values for ReferenceBlackWhite tag".
  static std::expected<std::shared_ptr<const YCbCrUnits>, std::string> create(TIFF* tif);

  // The bytes of units a chunk of `stored_width` x `height` pixels holds.
  std::uint64_t chunk_bytes(std::uint64_t stored_width, std::uint64_t height) const;

  // Writes `width` x `height` pixels of 8-bit RGB into `rgb` (resized) from
  // the units of a chunk of `stored_width` pixels per row, which holds at
  // least chunk_bytes(stored_width, height) bytes.
  void expand(std::span<const std::uint8_t> units, std::uint64_t stored_width, std::uint64_t width,
              std::uint64_t height, std::vector<std::uint8_t>& rgb) const;

 private:
  YCbCrUnits() = default;
  std::uint16_t sh_ = 1, sv_ = 1;
  std::unique_ptr<std::uint64_t[]> storage_;  // libtiff's tables behind the struct
  TIFFYCbCrToRGB* conversion_ = nullptr;
};

}  // namespace brindle::tiff
