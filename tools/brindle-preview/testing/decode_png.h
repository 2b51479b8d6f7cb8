// Reads a PNG back with libpng (which checks every CRC and the zlib
// checksum) as 8-bit RGBA, with the colour type the file declares. A PNG
// libpng cannot read fails the calling test and gives an empty picture.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brindle::host::testing {

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  int colour_type = -1;  // 2 RGB, 6 RGBA
  std::vector<std::uint8_t> rgba;
};

inline DecodedPng decode_png(const std::vector<std::uint8_t>& png) {
  // The colour type is byte 25: 8 signature bytes, the IHDR chunk's length
  // and type (8), width and height (8), bit depth (1).
  constexpr std::size_t COLOUR_TYPE_AT = 25;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << "libpng: " << image.message;
    return {};
  }
  image.format = PNG_FORMAT_RGBA;
  DecodedPng out{image.width, image.height, png[COLOUR_TYPE_AT], std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    ADD_FAILURE() << "libpng: " << image.message;
    png_image_free(&image);
    return {};
  }
  return out;
}

}  // namespace brindle::host::testing
