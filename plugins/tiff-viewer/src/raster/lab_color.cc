#include "raster/lab_color.h"

#include <cstring>

namespace brindle::tiff {
namespace {

// The display libtiff's RGBA interface converts L*a*b* for: sRGB primaries,
// reference white at 100, a pure power law of 2.4.
constexpr TIFFDisplay SRGB_DISPLAY = {
    {{3.2410F, -1.5374F, -0.4986F}, {-0.9692F, 1.8760F, 0.0416F}, {0.0556F, -0.2040F, 1.0570F}},
    100.0F, 100.0F, 100.0F,
    255, 255, 255,
    1.0F, 1.0F, 1.0F,
    2.4F, 2.4F, 2.4F,
};

// D65 as chromaticity coordinates.
constexpr float D65_X = 0.3127F;
constexpr float D65_Y = 0.3290F;

// ITULab's default ranges of a* and b*.
constexpr float ITU_A_LOW = -85.0F, ITU_A_HIGH = 85.0F;
constexpr float ITU_B_LOW = -75.0F, ITU_B_HIGH = 125.0F;

}  // namespace

LabToRgb::LabToRgb(LabEncoding encoding, unsigned bits_per_sample)
    : encoding_(encoding),
      max_(static_cast<float>((1u << bits_per_sample) - 1)),
      tables_(std::make_unique<TIFFCIELabToRGB>()) {
  float white[3];
  white[1] = 100.0F;
  white[0] = D65_X / D65_Y * white[1];
  white[2] = (1.0F - D65_X - D65_Y) / D65_Y * white[1];
  TIFFCIELabToRGBInit(tables_.get(), &SRGB_DISPLAY, white);
}

std::array<std::uint8_t, 3> LabToRgb::convert(float l, float a, float b) const {
  const float lightness = l * 100.0F / max_;
  float a_star = 0, b_star = 0;
  if (encoding_ == LabEncoding::itu) {
    a_star = ITU_A_LOW + a * (ITU_A_HIGH - ITU_A_LOW) / max_;
    b_star = ITU_B_LOW + b * (ITU_B_HIGH - ITU_B_LOW) / max_;
  } else {
    // Unsigned with the zero at half the range: 128 for 8 bits, 128 * 256
    // for 16 bits, whose a* and b* count in 1/256.
    const float unit = (max_ + 1.0F) / 256.0F;
    a_star = a / unit - 128.0F;
    b_star = b / unit - 128.0F;
  }
  // CIE L*a*b* to XYZ, written as libtiff writes it so that a pixel at full
  // resolution comes out as its RGBA interface shows it.
  const TIFFCIELabToRGB& t = *tables_;
  float x = 0, y = 0, z = 0, cby = 0;
  if (lightness < 8.856F) {
    y = (lightness * t.Y0) / 903.292F;
    cby = 7.787F * (y / t.Y0) + 16.0F / 116.0F;
  } else {
    cby = (lightness + 16.0F) / 116.0F;
    y = t.Y0 * cby * cby * cby;
  }
  float tmp = a_star / 500.0F + cby;
  x = tmp < 0.2069F ? t.X0 * (tmp - 0.13793F) / 7.787F : t.X0 * tmp * tmp * tmp;
  tmp = cby - b_star / 200.0F;
  z = tmp < 0.2069F ? t.Z0 * (tmp - 0.13793F) / 7.787F : t.Z0 * tmp * tmp * tmp;
  std::uint32_t r = 0, g = 0, bl = 0;
  TIFFXYZToRGB(tables_.get(), x, y, z, &r, &g, &bl);
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(bl)};
}

void offset_cielab_chroma(std::uint8_t* data, std::uint64_t count, unsigned bits, std::uint64_t samples_per_pixel) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t sample = samples_per_pixel == 1 ? 1 : i % samples_per_pixel;
    if (sample != 1 && sample != 2) continue;
    if (bits == 8) {
      data[i] ^= 0x80u;
    } else {
      std::uint16_t v;
      std::memcpy(&v, data + 2 * i, 2);
      v ^= 0x8000u;
      std::memcpy(data + 2 * i, &v, 2);
    }
  }
}

}  // namespace brindle::tiff
