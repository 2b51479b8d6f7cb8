/*
 * Reads a directory's tags into a RasterLayout and rejects files the viewer cannot decode.
 * read_raster_layout collects sample layout, colour map, planar configuration and alpha, then
 * checks the codec and sample format. It then rewrites YCbCr as RGB, either by libtiff's JPEG
 * codec or as data units, and decides whether the viewer undoes the predictor. Finally it derives
 * Lab, CMYK and band count from the resulting fields. configure_decoder must act on the TIFF
 * handle before the first chunk is decoded.
 */
#include "raster/raster_layout.h"

#include <algorithm>

#include "doc/tiff_decoder.h"
#include "raster/predictor.h"

namespace brindle::tiff {
namespace {

// This prefix marks refusals of valid but unhandled files; the fax test matches the full text.
std::string unsupported(const std::string& what) { return "unsupported error: " + what; }

bool is_fax(std::uint16_t compression) {
  return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
         compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW;
}

// Checks run in order and the first failure is returned: codec built in, non-zero samples per
// pixel, single-sample fax, then the widths allowed for the sample format.
std::expected<void, std::string> check_decodable(const RasterLayout& l, std::uint16_t compression) {
  if (!TIFFIsCODECConfigured(compression)) {
    return std::unexpected(unsupported("compression method " + std::to_string(compression) + " is unsupported"));
  }
  // Zero samples is reported as a format error rather than as unsupported.
  if (l.samples_per_pixel == 0) return std::unexpected(std::string("format error: samples per pixel is zero"));
  // Fax data codes lines of single bilevel samples. With more samples per
  // pixel libtiff would fill a line's worth at the start of each much longer
  // stored row and leave the rest, so the picture would be garbage, and a
  // tiny file could make each render read gigabytes of nothing.
  if (is_fax(compression) && l.samples_per_pixel != 1) {
    return std::unexpected(unsupported(std::to_string(l.samples_per_pixel) + " samples per pixel is unsupported"));
  }
  const unsigned bits = l.bits_per_sample;
  switch (l.sample_format) {
    case SAMPLEFORMAT_UINT:
      // Unsigned samples may have any width from 1 to 32 bits, or exactly 64; for example, 12 is
      // accepted and 48 is refused.
      if (bits == 0 || bits > 64 || (bits > 32 && bits != 64)) {
        return std::unexpected(unsupported(std::to_string(bits) + " bits per channel not supported"));
      }
      break;
    case SAMPLEFORMAT_INT:
      if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
        return std::unexpected(unsupported(std::to_string(bits) + " bits per channel not supported"));
      }
      break;
    case SAMPLEFORMAT_COMPLEXINT:  // pairs of 16 or 32-bit integers
      if (bits != 32 && bits != 64) {
        return std::unexpected(unsupported(std::to_string(bits) + " bits per channel not supported"));
      }
      break;
    case SAMPLEFORMAT_COMPLEXIEEEFP:  // pairs of 32 or 64-bit floats
      if (bits != 64 && bits != 128) {
        return std::unexpected(unsupported(std::to_string(bits) + " bits per channel not supported"));
      }
      break;
    case SAMPLEFORMAT_IEEEFP:
      if (bits != 16 && bits != 24 && bits != 32 && bits != 64) {
        return std::unexpected(unsupported(std::to_string(bits) + " bits per channel not supported"));
      }
      break;
    default:
      return std::unexpected(unsupported("sample format " + std::to_string(l.sample_format) + " is unsupported"));
  }
  return {};
}

// Chroma-subsampled YCbCr outside new-style JPEG, and old-style JPEG in
// YCbCr, come as data units of 8-bit samples; they are turned into RGB.
std::expected<void, std::string> use_ycbcr_units(TIFF* tif, RasterLayout& l) {
  // Data units are taken only as 8-bit, three-sample, pixel-interleaved data.
  if (l.bits_per_sample != 8) {
    return std::unexpected(unsupported("Photometric interpretation YCbCr with bits per sample " +
                                       std::to_string(l.bits_per_sample) + " is unsupported"));
  }
  if (l.samples_per_pixel != 3) {
    return std::unexpected(unsupported(std::to_string(l.samples_per_pixel) + " samples per pixel is unsupported"));
  }
  if (l.planar) return std::unexpected(unsupported("unsupported planar configuration \u201c2\u201d"));
  std::uint16_t sub_h = 1;
  std::uint16_t sub_v = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &sub_h, &sub_v);
  // Each direction may be subsampled by 1, 2 or 4. For example, 2 by 1 is accepted and 3 is
  // refused.
  auto allowed = [](std::uint16_t v) { return v == 1 || v == 2 || v == 4; };
  if (!allowed(sub_h) || !allowed(sub_v)) {
    return std::unexpected(unsupported("chroma subsampling of YCbCr color is unsupported"));
  }
  // From here the layout reads as unsigned RGB. ycbcr_units also keeps the viewer from undoing a
  // predictor.
  l.ycbcr_units = true;
  l.photometric = PHOTOMETRIC_RGB;
  l.sample_format = SAMPLEFORMAT_UINT;
  return {};
}

// Called after any YCbCr rewrite. It needs three or more unsigned 8 or 16-bit samples and no
// colour map; otherwise the Lab photometrics give none.
LabEncoding lab_encoding(const RasterLayout& l) {
  if (l.color_map || l.samples_per_pixel < 3 || l.sample_format != SAMPLEFORMAT_UINT ||
      (l.bits_per_sample != 8 && l.bits_per_sample != 16)) {
    return LabEncoding::none;
  }
  switch (l.photometric) {
    case PHOTOMETRIC_CIELAB: return LabEncoding::cie;
    case PHOTOMETRIC_ICCLAB: return LabEncoding::icc;
    case PHOTOMETRIC_ITULAB: return LabEncoding::itu;
    default: return LabEncoding::none;
  }
}

}  // namespace

// Runs twice for JPEG YCbCr: once before undo_predictor is decided, and once after.
void configure_decoder(TIFF* tif, const RasterLayout& l) {
  if (l.jpeg_to_rgb) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  // Read before the codec is set up (at the first chunk), so libtiff hands
  // back the differences.
  if (l.undo_predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
}

std::expected<RasterLayout, std::string> read_raster_layout(TiffDecoder& decoder) {
  TIFF* tif = decoder.handle();
  RasterLayout l;
  std::uint16_t u16 = 0;
  // Each field keeps its RasterLayout default when the tag is absent.
  if (TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &u16) == 1) l.samples_per_pixel = u16;
  if (TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &u16) == 1) {
    // The width is stored in a byte, so values such as 300 are refused here rather than truncated.
    if (u16 > 255) return std::unexpected(unsupported(std::to_string(u16) + " bits per channel not supported"));
    l.bits_per_sample = static_cast<std::uint8_t>(u16);
  }
  if (TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &u16) == 1) l.sample_format = u16;
  // Void samples are read as unsigned integers of their width.
  if (l.sample_format == SAMPLEFORMAT_VOID) l.sample_format = SAMPLEFORMAT_UINT;
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &u16) == 1) l.photometric = u16;

  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  // A full ColorMap has 2^bits entries per channel, laid out red, then green, then blue; 8 bits
  // give 768 entries.
  if (l.bits_per_sample <= 16 && TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) == 1 && red && green &&
      blue) {
    const std::size_t n = std::size_t{1} << l.bits_per_sample;
    std::vector<std::uint16_t> map;
    map.reserve(3 * n);
    map.insert(map.end(), red, red + n);
    map.insert(map.end(), green, green + n);
    map.insert(map.end(), blue, blue + n);
    l.color_map = std::move(map);
    l.photometric = PHOTOMETRIC_PALETTE;
  } else if (auto raw = decoder.raw_short_tag(TIFFTAG_COLORMAP)) {
    // libtiff drops a ColorMap of the wrong length; its entries still
    // colour the indices they cover.
    l.color_map = std::move(*raw);
    l.photometric = PHOTOMETRIC_PALETTE;
  }
  // Only PLANARCONFIG_SEPARATE counts as planar.
  if (TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &u16) == 1) l.planar = u16 == PLANARCONFIG_SEPARATE;

  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  // The first alpha among the extra samples wins; extras follow the colour samples, and there is
  // at least one colour sample. With 5 samples and extras [unspecified, unassociated alpha],
  // alpha_index is 3 + 1 = 4. If more extras are listed than samples exist, the index can reach
  // past the pixel, and has_alpha is then false.
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) == 1 && extra != nullptr) {
    for (std::uint16_t i = 0; i < extra_count; ++i) {
      if (extra[i] == EXTRASAMPLE_ASSOCALPHA || extra[i] == EXTRASAMPLE_UNASSALPHA) {
        const std::uint64_t base = std::max<std::uint64_t>(
            l.samples_per_pixel > extra_count ? l.samples_per_pixel - extra_count : 0, 1);
        l.alpha_index = base + i;
        l.has_alpha = l.alpha_index < l.samples_per_pixel;
        break;
      }
    }
  }

  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // The codec and width checks run before any photometric rewrite, so the fax test sees the file's
  // own sample count.
  if (auto ok = check_decodable(l, compression); !ok) return std::unexpected(ok.error());
  if (compression == COMPRESSION_JPEG && l.photometric == PHOTOMETRIC_YCBCR) {
    // libtiff's JPEG codec converts to RGB (and undoes the subsampling);
    // converting again here would shift every colour.
    l.jpeg_to_rgb = true;
    configure_decoder(tif, l);
    l.photometric = PHOTOMETRIC_RGB;
  } else if (l.photometric == PHOTOMETRIC_YCBCR) {
    std::uint16_t sub_h = 1;
    std::uint16_t sub_v = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &sub_h, &sub_v);
    // Old-style JPEG, or any subsampling, goes through data units.
    if (compression == COMPRESSION_OJPEG || sub_h != 1 || sub_v != 1) {
      if (auto ok = use_ycbcr_units(tif, l); !ok) return std::unexpected(ok.error());
    } else if (l.bits_per_sample != 8) {
      return std::unexpected(unsupported("Photometric interpretation YCbCr with bits per sample " +
                                         std::to_string(l.bits_per_sample) + " is unsupported"));
    }
  }
  std::uint16_t predictor = PREDICTOR_NONE;
  // Only codecs that apply a Predictor are asked for it; for the others it stays NONE.
  if (codec_predicts(compression)) TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
  // Data units are already converted to RGB, so differencing is not undone on them.
  l.undo_predictor = !l.ycbcr_units && undoes_predictor(predictor, l.bits_per_sample);
  configure_decoder(tif, l);
  l.lab = lab_encoding(l);
  // CMYK needs at least four samples; a 3-sample Separated file is not treated as CMYK.
  l.cmyk = l.photometric == PHOTOMETRIC_SEPARATED && l.samples_per_pixel >= 4;
  // Three bands for colour or palette data, one otherwise; for example, grey with alpha (2
  // samples) gives 1.
  l.bands = (l.samples_per_pixel >= 3 || l.photometric == PHOTOMETRIC_PALETTE) ? 3 : 1;
  return l;
}

}  // namespace brindle::tiff
