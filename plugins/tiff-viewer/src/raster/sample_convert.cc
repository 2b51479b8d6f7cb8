/*
 * Turns decoded chunk bytes into one float per sample, and unpacks bit-packed rows for callers
 * that sum integers in place. sample_kind maps a layout's TIFF SampleFormat and bit width to a
 * SampleKind. convert_chunk first runs check_chunk_size, then resizes the output and dispatches by
 * kind. Whole-byte kinds go to convert_rows, which uses memcpy loads and a per-kind to-float
 * functor; complex kinds go to convert_complex, which takes the magnitude with a no-data
 * adjustment; packed kinds go to convert_packed, which reads by bit address. Rows are stepped by
 * stored_width, but only the first width pixels and the first converted_per_pixel() samples of
 * each are read.
 */
#include "raster/sample_convert.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace brindle::tiff {

namespace {

// The `bits`-bit sample (1 to 16) starting at bit `bit` of `row`; it spans
// at most three bytes.
std::uint32_t packed_sample(const std::uint8_t* row, std::uint64_t bit, unsigned bits) {
  const std::uint64_t end = bit + bits;  // exclusive
  std::uint32_t window = 0;
  // Loads, big-endian, every byte from the one holding the first bit to the one holding the last.
  // For example, 12 bits at bit 4 gives end 16, so bytes 0 and 1 form a 16-bit window.
  for (std::uint64_t b = bit >> 3; b <= (end - 1) >> 3; ++b) window = window << 8 | row[b];
  // The shift drops the bits after the sample in its last byte. With end 21 the shift is 3, and
  // the &7 makes it 0 when end falls on a byte boundary. The mask keeps `bits` bits, and 1u<<16
  // does not overflow.
  return (window >> ((8 - (end & 7)) & 7)) & ((1u << bits) - 1);
}

}  // namespace

void unpack_samples(const std::uint8_t* row, unsigned bits, std::uint64_t first, std::uint64_t last,
                    std::uint16_t* out) {
  if (bits == 1) {
    // Whole bytes eight samples at a time, the partial ones at either end
    // sample by sample.
    std::uint64_t c = first;
    // Samples up to the next byte boundary. Sample c is bit 7-(c&7) of byte c>>3, most significant
    // bit first.
    for (; c < last && (c & 7) != 0; ++c) out[c] = (row[c >> 3] >> (7 - (c & 7))) & 1u;
    // Here c is a multiple of 8, so c>>3 addresses one full byte holding eight samples.
    for (; c + 8 <= last; c += 8) {
      const unsigned byte = row[c >> 3];
      for (unsigned b = 0; b < 8; ++b) out[c + b] = (byte >> (7 - b)) & 1u;
    }
    for (; c < last; ++c) out[c] = (row[c >> 3] >> (7 - (c & 7))) & 1u;
    return;
  }
  // Sample c starts at bit c*bits. For 4-bit samples, sample 5 starts at bit 20.
  for (std::uint64_t c = first; c < last; ++c) out[c] = static_cast<std::uint16_t>(packed_sample(row, c * bits, bits));
}

void unpack_pixels(const std::uint8_t* row, unsigned bits, std::uint64_t samples_per_pixel, std::uint64_t used,
                   std::uint64_t first, std::uint64_t last, std::uint16_t* out) {
  if (bits == 1) {
    for (std::uint64_t x = first; x < last; ++x) {
      // In a 1-bit row, sample j of pixel x is bit x*samples_per_pixel+j. Only the first `used`
      // samples are read, and they are stored densely at x*used+j.
      for (std::uint64_t j = 0, at = x * samples_per_pixel; j < used; ++j, ++at) {
        out[x * used + j] = (row[at >> 3] >> (7 - (at & 7))) & 1u;
      }
    }
    return;
  }
  for (std::uint64_t x = first; x < last; ++x) {
    // Pixel x starts at bit x*samples_per_pixel*bits. For 4-bit RGB, pixel 3 starts at bit 36.
    std::uint64_t bit = x * samples_per_pixel * bits;
    for (std::uint64_t j = 0; j < used; ++j, bit += bits) {
      out[x * used + j] = static_cast<std::uint16_t>(packed_sample(row, bit, bits));
    }
  }
}

std::size_t element_size(SampleKind kind) {
  switch (kind) {
    case SampleKind::u8:
    case SampleKind::i8:
    case SampleKind::packed: return 1;
    case SampleKind::u16:
    case SampleKind::i16:
    case SampleKind::f16: return 2;
    case SampleKind::i24:
    case SampleKind::f24: return 3;
    case SampleKind::u32:
    case SampleKind::i32:
    case SampleKind::f32: return 4;
    // A complex integer element counts both parts, so ci16 takes two 16-bit parts, 4 bytes.
    case SampleKind::ci16: return 4;
    case SampleKind::u64:
    case SampleKind::i64:
    case SampleKind::f64:
    case SampleKind::ci32:
    case SampleKind::cf32: return 8;
    case SampleKind::cf64: return 16;
  }
  // Reached only for a value outside the enumerators.
  return 1;
}

namespace {

// A 24-bit value in three bytes of native order.
struct Triple {
  std::uint8_t b[3];
  std::uint32_t value() const {
    if constexpr (std::endian::native == std::endian::little) {
      // On a little-endian machine b[0] is the least significant byte, so this equals reading a
      // native 24-bit value.
      return b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16);
    }
    return (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
  }
};
static_assert(sizeof(Triple) == 3);

// A signed 24-bit integer, most significant byte first.
struct SignedTriple {
  std::uint8_t b[3];
  std::int32_t value() const {
    const std::uint32_t u = (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
    // Sign-extends with an xor and a subtraction. 0xFFFFFF becomes 0x7FFFFF-0x800000 = -1, and
    // 0x000001 becomes 0x800001-0x800000 = 1.
    return static_cast<std::int32_t>(u ^ 0x800000u) - 0x800000;
  }
};
static_assert(sizeof(SignedTriple) == 3);

template <typename Part>
struct Complex {
  Part re, im;
};

template <typename T>
T load(const std::uint8_t* p) {
  T v;
  // memcpy reads elements at any byte offset without alignment or aliasing problems.
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T, typename F>
void convert_rows(const ChunkData& c, std::uint64_t row_elements, float* out, F to_float) {
  const std::uint64_t k = c.samples_per_pixel, used = c.converted_per_pixel();
  for (std::uint32_t r = 0; r < c.height; ++r) {
    // Row r starts after r full stored rows, which skips a tile's padding beyond `width`.
    const std::uint8_t* src = c.bytes.data() + r * row_elements * sizeof(T);
    // When every stored sample is converted, a row's samples are contiguous and are read in one
    // run.
    if (used == k) {
      for (std::uint64_t j = 0; j < k * c.width; ++j) *out++ = to_float(load<T>(src + j * sizeof(T)));
      continue;
    }
    // Otherwise only the first `used` samples of each pixel are read, and the other k-used are
    // skipped.
    for (std::uint64_t x = 0; x < c.width; ++x)
      for (std::uint64_t j = 0; j < used; ++j) *out++ = to_float(load<T>(src + (x * k + j) * sizeof(T)));
  }
}

// Complex samples become their magnitude; the first sample of each pixel
// follows the chunk's no-data rule (ChunkData::nodata).
template <typename Part>
void convert_complex(const ChunkData& c, std::uint64_t row_elements, float* out) {
  const std::uint64_t k = c.samples_per_pixel, used = c.converted_per_pixel();
  for (std::uint32_t r = 0; r < c.height; ++r) {
    const std::uint8_t* src = c.bytes.data() + r * row_elements * sizeof(Complex<Part>);
    for (std::uint64_t x = 0; x < c.width; ++x) {
      for (std::uint64_t j = 0; j < used; ++j) {
        const auto v = load<Complex<Part>>(src + (x * k + j) * sizeof(Complex<Part>));
        float m = complex_magnitude(static_cast<double>(v.re), static_cast<double>(v.im));
        if (j == 0 && c.nodata) {
          // If the real part equals the no-data value, the output is exactly that value. If
          // instead the magnitude collides with it, the result moves up one float. For example,
          // with no-data 5 the sample (3,4) has real part 3 but magnitude 5, so it becomes the
          // next float above 5.
          if (static_cast<float>(v.re) == *c.nodata) {
            m = *c.nodata;
          } else if (m == *c.nodata) {
            m = std::nextafter(m, std::numeric_limits<float>::infinity());
          }
        }
        *out++ = m;
      }
    }
  }
}

std::expected<void, std::string> convert_packed(const ChunkData& c, std::vector<float>& out) {
  const unsigned bits = c.bits_per_sample;
  // Rows are padded to a whole byte. With 1 bit, 1 sample and stored_width 10, a row takes
  // (10+7)/8 = 2 bytes.
  const std::uint64_t row_bytes = (bits * c.samples_per_pixel * c.stored_width + 7) / 8;
  const std::uint64_t k = c.samples_per_pixel, used = c.converted_per_pixel();
  float* dst = out.data();
  for (std::uint32_t r = 0; r < c.height; ++r) {
    const std::uint8_t* row = c.bytes.data() + r * row_bytes;
    for (std::uint64_t x = 0; x < c.width; ++x) {
      std::uint64_t bit = x * k * bits;
      for (std::uint64_t j = 0; j < used; ++j, bit += bits) {
        // Widths up to 16 use packed_sample. Wider packed widths are gathered bit by bit into 64
        // bits before the float conversion.
        if (bits <= 16) {
          *dst++ = static_cast<float>(packed_sample(row, bit, bits));
          continue;
        }
        std::uint64_t v = 0;
        for (unsigned b = 0; b < bits; ++b) {
          const std::uint64_t at = bit + b;
          v = (v << 1) | ((row[at >> 3] >> (7 - (at & 7))) & 1u);
        }
        *dst++ = static_cast<float>(v);
      }
    }
  }
  return {};
}

}  // namespace

SampleKind sample_kind(const RasterLayout& l) {
  const unsigned bits = l.bits_per_sample;
  // These are the TIFF SampleFormat codes: 5 is complex integer, 6 complex float, 3 IEEE float, 2
  // signed integer, and anything else unsigned. A 32-bit complex integer is two 16-bit parts. In
  // the float and signed branches, any width not listed maps to the 32-bit kind.
  if (l.sample_format == 5) return bits == 32 ? SampleKind::ci16 : SampleKind::ci32;
  if (l.sample_format == 6) return bits == 64 ? SampleKind::cf32 : SampleKind::cf64;
  if (l.sample_format == 3) {
    return bits == 16 ? SampleKind::f16 : bits == 24 ? SampleKind::f24 : bits == 64 ? SampleKind::f64 : SampleKind::f32;
  }
  if (l.sample_format == 2) {
    return bits == 8    ? SampleKind::i8
           : bits == 16 ? SampleKind::i16
           : bits == 24 ? SampleKind::i24
           : bits == 64 ? SampleKind::i64
                        : SampleKind::i32;
  }
  switch (bits) {
    case 8: return SampleKind::u8;
    case 16: return SampleKind::u16;
    case 32: return SampleKind::u32;
    case 64: return SampleKind::u64;
    // Unsigned widths other than 8, 16, 32 and 64 (for example 1, 4 or 12) are read as packed
    // samples.
    default: return SampleKind::packed;
  }
}

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000u | (mantissa << 13);  // infinity or NaN
  } else if (exponent != 0) {
    // Rebiases the exponent from 15 to 127 by adding 112. Half 0x3C00 has exponent 15, which
    // becomes 127, giving 0x3F800000, which is 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal: shift until the leading one becomes the implicit bit.
    std::uint32_t e = 113;
    // e starts at 113, the float exponent of half's smallest normal, and drops once per shift.
    // Mantissa 1 shifts 10 times, giving e = 103, which is 2^-24.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
  }
  return std::bit_cast<float>(bits);
}

float complex_magnitude(double re, double im) { return static_cast<float>(std::hypot(re, im)); }

float float24_to_float(std::uint32_t t) {
  const std::uint32_t sign = (t & 0x800000u) << 8;
  const std::uint32_t exponent = (t >> 16) & 0x7Fu;
  const std::uint32_t mantissa = t & 0xFFFFu;
  if (exponent == 0x7F) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 7));  // infinity or NaN
  // Rebiases the exponent from 63 to 127, and the 16-bit mantissa shifts left 7 to fill binary32's
  // 23 bits.
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent - 63 + 127) << 23) | (mantissa << 7));
  // Zero or subnormal: mantissa * 2^-78, exact in binary32.
  const float magnitude = std::ldexp(static_cast<float>(mantissa), -78);
  // Negating the magnitude keeps a negative zero.
  return sign != 0 ? -magnitude : magnitude;
}

std::expected<void, std::string> check_chunk_size(const ChunkData& c) {
  const std::uint64_t expected = c.samples_per_pixel * c.width * c.height;
  // A chunk with no samples passes whatever its byte count.
  if (expected == 0) return {};
  if (c.kind == SampleKind::packed) {
    const unsigned bits = c.bits_per_sample;
    const std::uint64_t row_bytes = (bits * c.samples_per_pixel * c.stored_width + 7) / 8;
    // Packed data must hold every row in full, byte padding included.
    const std::uint64_t required = row_bytes * c.height;
    if (c.bytes.size() < required) {
      return std::unexpected("packed chunk has " + std::to_string(c.bytes.size()) + " bytes, expected " +
                             std::to_string(required) + " (" + std::to_string(bits) + "-bit)");
    }
    return {};
  }
  const std::uint64_t row_elements = c.samples_per_pixel * c.stored_width;
  // The data of the last row ends after `width` pixels; the stored padding
  // beyond it need not be there.
  const std::uint64_t needed = row_elements * (c.height - 1) + c.samples_per_pixel * c.width;
  // Counts whole elements only, so a trailing partial element is not counted.
  const std::uint64_t have = c.bytes.size() / element_size(c.kind);
  if (have < needed) {
    return std::unexpected("chunk has " + std::to_string(have) + " samples, expected " + std::to_string(expected));
  }
  return {};
}

std::expected<void, std::string> convert_chunk(const ChunkData& c, std::vector<float>& out) {
  // The output counts only converted samples, while the size check covers every stored sample.
  const std::uint64_t expected = c.converted_per_pixel() * c.width * c.height;
  if (auto ok = check_chunk_size(c); !ok) return ok;
  // The vector is resized before dispatch so that every writer can fill it through a raw pointer.
  out.resize(static_cast<std::size_t>(expected));
  // An empty chunk leaves `out` empty.
  if (expected == 0) return {};
  if (c.kind == SampleKind::packed) return convert_packed(c, out);
  const std::uint64_t row_elements = c.samples_per_pixel * c.stored_width;
  float* dst = out.data();
  switch (c.kind) {
    case SampleKind::u8: convert_rows<std::uint8_t>(c, row_elements, dst, [](auto v) { return float(v); }); break;
    case SampleKind::u16: convert_rows<std::uint16_t>(c, row_elements, dst, [](auto v) { return float(v); }); break;
    case SampleKind::u32: convert_rows<std::uint32_t>(c, row_elements, dst, [](auto v) { return float(v); }); break;
    case SampleKind::u64: convert_rows<std::uint64_t>(c, row_elements, dst, [](auto v) { return float(v); }); break;
    case SampleKind::i8: convert_rows<std::int8_t>(c, row_elements, dst, [](auto v) { return float(v); }); break;
    case SampleKind::i16: convert_rows<std::int16_t>(c, row_elements, dst, [](auto v) { return float(v); }); break;
    case SampleKind::i24:
      convert_rows<SignedTriple>(c, row_elements, dst, [](SignedTriple v) { return float(v.value()); });
      break;
    case SampleKind::i32: convert_rows<std::int32_t>(c, row_elements, dst, [](auto v) { return float(v); }); break;
    case SampleKind::i64: convert_rows<std::int64_t>(c, row_elements, dst, [](auto v) { return float(v); }); break;
    // A binary16 sample is loaded as its raw 16 bits and reinterpreted by half_to_float.
    case SampleKind::f16: convert_rows<std::uint16_t>(c, row_elements, dst, half_to_float); break;
    case SampleKind::f24:
      convert_rows<Triple>(c, row_elements, dst, [](Triple v) { return float24_to_float(v.value()); });
      break;
    case SampleKind::f32: convert_rows<float>(c, row_elements, dst, [](float v) { return v; }); break;
    case SampleKind::f64: convert_rows<double>(c, row_elements, dst, [](double v) { return float(v); }); break;
    case SampleKind::ci16: convert_complex<std::int16_t>(c, row_elements, dst); break;
    case SampleKind::ci32: convert_complex<std::int32_t>(c, row_elements, dst); break;
    case SampleKind::cf32: convert_complex<float>(c, row_elements, dst); break;
    case SampleKind::cf64: convert_complex<double>(c, row_elements, dst); break;
    // Not reached, because packed chunks returned above.
    case SampleKind::packed: break;
  }
  return {};
}

}  // namespace brindle::tiff
