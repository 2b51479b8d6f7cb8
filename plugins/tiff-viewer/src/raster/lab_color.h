// CIE L*a*b* pixels to sRGB, as libtiff's RGBA interface converts them: the
// averaged samples are decoded into L*, a*, b* by their encoding, turned into
// XYZ relative to a D65 white, then into display RGB through libtiff's
// XYZ-to-RGB tables (sRGB primaries, gamma 2.4). Lab values are taken
// relative to the display's white, so paper white stays white whatever white
// point a file names.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <tiffio.h>

#include "raster/raster_layout.h"

namespace brindle::tiff {

class LabToRgb {
 public:
  // For samples of `bits_per_sample` (8 or 16) in `encoding` (not none).
  LabToRgb(LabEncoding encoding, unsigned bits_per_sample);

  // The three averaged samples of a pixel, CIELab's a* and b* already moved
  // into the unsigned range (sign bit flipped), as ICCLab stores them.
  std::array<std::uint8_t, 3> convert(float l, float a, float b) const;

 private:
  LabEncoding encoding_;
  float max_;  // 2^bits - 1
  std::unique_ptr<TIFFCIELabToRGB> tables_;
};

// Flips the sign bit of the a* and b* samples of CIELab data in place, so
// that they sum as unsigned integers: `count` elements of `bits` (8 or 16)
// bits, starting with sample `first` of a pixel of `samples_per_pixel`
// samples; with one sample per pixel (a plane of a* or b*) every element.
void offset_cielab_chroma(std::uint8_t* data, std::uint64_t count, unsigned bits, std::uint64_t samples_per_pixel);

}  // namespace brindle::tiff
