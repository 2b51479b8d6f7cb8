/*
 * Turns chroma-subsampled YCbCr units into 8-bit RGB using libtiff's own conversion. create reads
 * the subsampling, coefficients and reference black and white tags from the current IFD and
 * rejects values that are not finite, or are out of range, before TIFFYCbCrToRGBInit fills tables
 * placed in storage_ right after the conversion struct. chunk_bytes gives the size of a chunk's
 * units. expand then gives each pixel its own luma and its block's shared Cb and Cr. The object is
 * immutable after create, and expand uses only its inputs and the tables.
 */
#include "raster/ycbcr_units.h"

#include <cmath>

namespace brindle::tiff {
namespace {

// What libtiff's YCbCr conversion needs behind its struct: a clamping table
// of 4 x 256 bytes and five tables of 256 integers.
constexpr std::size_t tables_bytes() {
  // The struct size is rounded up to a multiple of long, so a 20-byte struct with 8-byte longs
  // takes 24 bytes. The tables follow at that offset.
  const std::size_t head = (sizeof(TIFFYCbCrToRGB) + sizeof(long) - 1) / sizeof(long) * sizeof(long);
  return head + 4 * 256 * sizeof(TIFFRGBValue) + 2 * 256 * sizeof(int) + 3 * 256 * sizeof(std::int32_t);
}

// NaN and infinities fail the isfinite test. Any other value must lie strictly inside ±0x7FFFFFFF.
bool in_range(float v) { return std::isfinite(v) && v > -0x7FFFFFFF && v < 0x7FFFFFFF; }

}  // namespace

std::expected<std::shared_ptr<const YCbCrUnits>, std::string> YCbCrUnits::create(TIFF* tif) {
  std::shared_ptr<YCbCrUnits> units(new YCbCrUnits());
  // Absent tags give libtiff's defaults rather than leaving the fields unset.
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &units->sh_, &units->sv_);
  float* luma = nullptr;
  float* black_white = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
  TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &black_white);
  // A zero second coefficient is rejected along with any value that is not finite.
  if (luma == nullptr || !std::isfinite(luma[0]) || !std::isfinite(luma[1]) || luma[1] == 0.0f ||
      !std::isfinite(luma[2])) {
    return std::unexpected(std::string("Invalid values for YCbCrCoefficients tag"));
  }
  if (black_white == nullptr) return std::unexpected(std::string("Invalid values for ReferenceBlackWhite tag"));
  for (int i = 0; i < 6; ++i) {
    if (!in_range(black_white[i])) return std::unexpected(std::string("Invalid values for ReferenceBlackWhite tag"));
  }
  // The buffer is made of 8-byte words, rounded up, so the struct cast below starts on an 8-byte
  // boundary. For example, 100 bytes get 13 words.
  units->storage_ = std::make_unique<std::uint64_t[]>((tables_bytes() + 7) / 8);
  units->conversion_ = reinterpret_cast<TIFFYCbCrToRGB*>(units->storage_.get());
  if (TIFFYCbCrToRGBInit(units->conversion_, luma, black_white) < 0) {
    return std::unexpected(std::string("Invalid values for YCbCrCoefficients tag"));
  }
  return units;
}

std::uint64_t YCbCrUnits::chunk_bytes(std::uint64_t stored_width, std::uint64_t height) const {
  // For example, stored width 203 with sh = 2 gives 102 units across, and height 157 with sv = 2
  // gives 79 down. Each unit is 2 × 2 + 2 = 6 bytes, so the chunk holds 102 × 79 × 6 = 48,348
  // bytes.
  const std::uint64_t across = (stored_width + sh_ - 1) / sh_;
  const std::uint64_t down = (height + sv_ - 1) / sv_;
  return across * down * (std::uint64_t{sh_} * sv_ + 2);
}

void YCbCrUnits::expand(std::span<const std::uint8_t> units, std::uint64_t stored_width, std::uint64_t width,
                        std::uint64_t height, std::vector<std::uint8_t>& rgb) const {
  rgb.resize(static_cast<std::size_t>(width * height * 3));
  const std::uint64_t unit_bytes = std::uint64_t{sh_} * sv_ + 2;
  const std::uint64_t across = (stored_width + sh_ - 1) / sh_;
  for (std::uint64_t y = 0; y < height; ++y) {
    // Unit rows span stored_width, not width. Only the first `width` pixels of each row are
    // produced.
    const std::uint8_t* unit_row = units.data() + (y / sv_) * across * unit_bytes;
    // For example, with sh = sv = 2, pixel (5, 3) is in unit 2 of unit row 1 and reads luma byte 2
    // + 1 = 3. Cb and Cr are at bytes 4 and 5.
    const std::uint64_t luma_row = (y % sv_) * sh_;
    std::uint8_t* out = rgb.data() + y * width * 3;
    for (std::uint64_t x = 0; x < width; ++x, out += 3) {
      const std::uint8_t* unit = unit_row + (x / sh_) * unit_bytes;
      const std::uint32_t luma = unit[luma_row + x % sh_];
      const std::int32_t cb = unit[unit_bytes - 2];
      const std::int32_t cr = unit[unit_bytes - 1];
      std::uint32_t r = 0, g = 0, b = 0;
      TIFFYCbCrtoRGB(conversion_, luma, cb, cr, &r, &g, &b);
      out[0] = static_cast<std::uint8_t>(r);
      out[1] = static_cast<std::uint8_t>(g);
      out[2] = static_cast<std::uint8_t>(b);
    }
  }
}

}  // namespace brindle::tiff
