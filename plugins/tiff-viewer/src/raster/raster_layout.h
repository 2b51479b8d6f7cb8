// The sample layout of one TIFF image, read from the tags of the decoder's
// current IFD: how many samples a pixel has, of which kind and width, how
// they are arranged and what colour model they follow.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace brindle::tiff {

class TiffDecoder;

// How the three samples of a CIE L*a*b* image are encoded: CIELab stores a*
// and b* as signed integers, ICCLab as unsigned ones offset by half the
// range, ITULab scales all three into ranges of its own.
enum class LabEncoding { none, cie, icc, itu };

struct RasterLayout {
  bool has_alpha = false;
  std::uint64_t alpha_index = 0;  // the plane index when planar
  std::optional<std::vector<std::uint16_t>> color_map;  // reds, then greens, then blues
  std::uint64_t samples_per_pixel = 1;
  std::uint64_t bands = 1;          // 3 for colour, 1 for grey
  std::uint16_t sample_format = 1;  // 1 unsigned, 2 signed, 3 IEEE float, 5 and 6 complex
  std::uint16_t photometric = 1;
  bool planar = false;
  bool cmyk = false;
  std::uint8_t bits_per_sample = 1;
  // Chunks hold YCbCr data units (chroma-subsampled YCbCr outside new-style
  // JPEG, old-style JPEG in YCbCr), turned into 8-bit RGB before they are
  // summed; the layout then describes those RGB pixels.
  bool ycbcr_units = false;
  // New-style JPEG in YCbCr: libtiff's codec is asked for RGB, on every
  // decoder that reads the image (configure_decoder).
  bool jpeg_to_rgb = false;
  // Horizontal differencing undone by the viewer (predictor.h), not by
  // libtiff: set on every decoder by configure_decoder.
  bool undo_predictor = false;
  // Colour bands in L*a*b*, turned into sRGB after averaging.
  LabEncoding lab = LabEncoding::none;

  // Source description shown to the host: grey/colour, plus alpha.
  std::uint8_t channels() const { return static_cast<std::uint8_t>((bands == 1 ? 1 : 3) + (has_alpha ? 1 : 0)); }
};


// Reads the layout and checks that its samples can be decoded. JPEG data in
// YCbCr is handed back by the decoder already as RGB, so such an image is
// described (and later converted) as RGB; so are images of YCbCr data units.
// SampleFormat 4 (void) is read as unsigned integers, complex samples
// (SampleFormat 5 and 6) as their magnitude (sample_convert.h).
// Errors are decoder failure texts.
std::expected<RasterLayout, std::string> read_raster_layout(TiffDecoder& decoder);

// Puts a decoder on the layout's image into the state the layout was read
// for (read_raster_layout does so for its own decoder).
void configure_decoder(TIFF* tif, const RasterLayout& layout);

}  // namespace brindle::tiff
