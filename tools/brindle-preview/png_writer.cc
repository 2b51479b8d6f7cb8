#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "output_file.h"
#include "plugin_protocol/os_io.h"
#include "zlib_bands.h"

namespace brindle::host {
namespace {

constexpr std::uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t COLOUR_TYPE_RGB = 2;
constexpr std::uint8_t COLOUR_TYPE_RGBA = 6;
constexpr std::uint8_t FILTER_NONE = 0;
constexpr std::uint8_t FILTER_UP = 2;
constexpr std::size_t IHDR_SIZE = 13;
// A chunk is its length and type (8 bytes), its data and a CRC (4 bytes).
constexpr std::size_t CHUNK_HEAD = 8;
constexpr std::size_t CHUNK_TAIL = 4;
// Each IDAT chunk carries this much of the zlib stream.
constexpr std::size_t IDAT_BYTES = 256 << 10;

void put_u32_be(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// `chunk` holds CHUNK_HEAD free bytes, `size` data bytes and CHUNK_TAIL
// free bytes; fills in the head and the CRC and writes it whole.
std::expected<void, std::string> write_chunk(int fd, const char (&type)[5], std::uint8_t* chunk, std::size_t size) {
  put_u32_be(chunk, static_cast<std::uint32_t>(size));
  std::memcpy(chunk + 4, type, 4);
  const auto crc = ::crc32(0, chunk + 4, static_cast<uInt>(4 + size));
  put_u32_be(chunk + CHUNK_HEAD + size, static_cast<std::uint32_t>(crc));
  return write_all(fd, std::span(chunk, CHUNK_HEAD + size + CHUNK_TAIL));
}

// Every alpha byte is 255. Whole pixels are ANDed as words (which the
// compiler vectorises), then the alpha byte of the result is read.
bool fully_opaque(std::span<const std::uint8_t> rgba) {
  std::uint32_t all = 0xFFFFFFFFu;
  for (std::size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    std::uint32_t pixel;
    std::memcpy(&pixel, rgba.data() + i, 4);
    all &= pixel;
  }
  std::uint8_t bytes[4];
  std::memcpy(bytes, &all, 4);
  return bytes[3] == 0xFF;
}

// One PNG row: the filter byte, then the row less the row above (or the row
// itself for the first), as RGBA or packed to RGB through `scratch`.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::uint32_t width, bool rgb,
                std::uint8_t* out, std::vector<std::uint8_t>& scratch) {
  const std::size_t n = static_cast<std::size_t>(width) * 4;
  out[0] = above ? FILTER_UP : FILTER_NONE;
  std::uint8_t* diff = rgb ? scratch.data() : out + 1;
  if (above) {
    for (std::size_t i = 0; i < n; ++i) diff[i] = static_cast<std::uint8_t>(row[i] - above[i]);
  } else {
    std::memcpy(diff, row, n);
  }
  if (rgb) {
    std::uint8_t* packed = out + 1;
    for (std::uint32_t x = 0; x < width; ++x) {
      packed[3 * x] = diff[4 * x];
      packed[3 * x + 1] = diff[4 * x + 1];
      packed[3 * x + 2] = diff[4 * x + 2];
    }
  }
}

// Collects the zlib stream into IDAT chunks of IDAT_BYTES.
class IdatWriter {
 public:
  explicit IdatWriter(int fd) : fd_(fd), chunk_(CHUNK_HEAD + IDAT_BYTES + CHUNK_TAIL) {}

  std::expected<void, std::string> add(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), IDAT_BYTES - used_);
      std::memcpy(chunk_.data() + CHUNK_HEAD + used_, bytes.data(), n);
      used_ += n;
      bytes = bytes.subspan(n);
      if (used_ == IDAT_BYTES) {
        if (auto w = flush(); !w) return w;
      }
    }
    return {};
  }

  std::expected<void, std::string> flush() {
    if (used_ == 0) return {};
    auto w = write_chunk(fd_, "IDAT", chunk_.data(), used_);
    used_ = 0;
    return w;
  }

 private:
  int fd_;
  std::vector<std::uint8_t> chunk_;
  std::size_t used_ = 0;
};

}  // namespace

std::expected<void, std::string> write_png(int fd, std::uint32_t width, std::uint32_t height,
                                           std::span<const std::uint8_t> rgba, unsigned threads) {
  if (width == 0 || height == 0) return std::unexpected("an empty picture cannot be a PNG");
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return std::unexpected("too large for a PNG");
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  if (rgba.size() / row_bytes < height) return std::unexpected("too few pixel bytes");
  rgba = rgba.first(row_bytes * height);
  const bool rgb = fully_opaque(rgba);
  const std::size_t stride = 1 + static_cast<std::size_t>(width) * (rgb ? 3 : 4);

  if (auto w = write_all(fd, PNG_SIGNATURE); !w) return w;
  std::uint8_t ihdr[CHUNK_HEAD + IHDR_SIZE + CHUNK_TAIL] = {};
  std::uint8_t* h = ihdr + CHUNK_HEAD;
  put_u32_be(h, width);
  put_u32_be(h + 4, height);
  h[8] = 8;  // bits per sample
  h[9] = rgb ? COLOUR_TYPE_RGB : COLOUR_TYPE_RGBA;
  // h[10..12]: deflate, adaptive filtering, no interlace (all 0)
  if (auto w = write_chunk(fd, "IHDR", ihdr, IHDR_SIZE); !w) return w;
  IdatWriter idat(fd);
  const auto fill = [&](std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
    std::vector<std::uint8_t> scratch(rgb ? row_bytes : 0);
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::size_t y = first + r;
      const std::uint8_t* row = rgba.data() + y * row_bytes;
      filter_row(row, y ? row - row_bytes : nullptr, width, rgb, out + r * stride, scratch);
    }
  };
  if (auto w = deflate_rows(height, stride, fill, threads, [&](auto bytes) { return idat.add(bytes); }); !w) return w;
  if (auto w = idat.flush(); !w) return w;
  std::uint8_t iend[CHUNK_HEAD + CHUNK_TAIL];
  return write_chunk(fd, "IEND", iend, 0);
}

std::expected<void, std::string> save_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> rgba, unsigned threads) {
  return replace_file(path, [&](int fd) { return write_png(fd, width, height, rgba, threads); });
}

std::expected<void, std::string> overwrite_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba, unsigned threads) {
  return write_output(path, [&](int fd) { return write_png(fd, width, height, rgba, threads); });
}

}  // namespace brindle::host
