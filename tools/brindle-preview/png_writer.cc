#include "png_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "plugin_protocol/fd.h"
#include "plugin_protocol/framing.h"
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
// Temporary names taken by someone else before save_png gives up.
constexpr int MAX_NAME_ATTEMPTS = 100;

void put_u32_be(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

std::expected<void, std::string> write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// `chunk` holds CHUNK_HEAD free bytes, `size` data bytes and CHUNK_TAIL
// free bytes; fills in the head and the CRC and writes it whole.
std::expected<void, std::string> write_chunk(int fd, const char (&type)[5], std::uint8_t* chunk, std::size_t size) {
  put_u32_be(chunk, static_cast<std::uint32_t>(size));
  std::memcpy(chunk + 4, type, 4);
  const auto crc = ::crc32(0, chunk + 4, static_cast<uInt>(4 + size));
  put_u32_be(chunk + CHUNK_HEAD + size, static_cast<std::uint32_t>(crc));
  return write_all(fd, chunk, CHUNK_HEAD + size + CHUNK_TAIL);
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

  if (auto w = write_all(fd, PNG_SIGNATURE, sizeof PNG_SIGNATURE); !w) return w;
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
  const std::filesystem::path target(path);
  const auto fail = [&](const std::string& why) { return std::unexpected("writing " + path + ": " + why); };
  if (!target.has_filename()) return fail("not a file name");
  // A hidden name beside the target, so the rename stays in one file system.
  std::string temp;
  Fd fd;
  for (int attempt = 0; !fd.valid(); ++attempt) {
    temp = (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                    std::to_string(attempt) + ".tmp"))
               .string();
    const int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && (errno != EEXIST || attempt >= MAX_NAME_ATTEMPTS)) return fail(os_error_text(errno));
    fd.reset(raw);
  }
  auto written = write_png(fd.get(), width, height, rgba, threads);
  if (written && ::close(fd.release()) != 0) written = std::unexpected(os_error_text(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(os_error_text(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return fail(written.error());
  }
  return {};
}

namespace {

// Opens `path` for writing if it is an existing regular file: a descriptor,
// an invalid Fd when nothing is there, or the reason it cannot be used.
// O_NONBLOCK keeps a FIFO without a reader from blocking the open.
std::expected<Fd, std::string> open_existing_regular(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Fd();
    return std::unexpected(os_error_text(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  return fd;
}

}  // namespace

std::expected<void, std::string> overwrite_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba, unsigned threads) {
  auto fd = open_existing_regular(path);
  if (!fd) return std::unexpected("writing " + path + ": " + fd.error());
  if (!fd->valid()) return save_png(path, width, height, rgba, threads);
  std::expected<void, std::string> written;
  if (::ftruncate(fd->get(), 0) != 0) written = std::unexpected(os_error_text(errno));
  if (written) written = write_png(fd->get(), width, height, rgba, threads);
  if (!written) {
    // Best effort: the write has failed already and is what gets reported.
    (void)!::ftruncate(fd->get(), 0);
    return std::unexpected("writing " + path + ": " + written.error());
  }
  if (::close(fd->release()) != 0) {
    const int close_error = errno;  // the truncation below may overwrite it
    (void)!::truncate(path.c_str(), 0);
    return std::unexpected("writing " + path + ": " + os_error_text(close_error));
  }
  return {};
}

void empty_regular_file(const std::string& path) {
  if (auto fd = open_existing_regular(path); fd && fd->valid()) (void)!::ftruncate(fd->get(), 0);
}

}  // namespace brindle::host
