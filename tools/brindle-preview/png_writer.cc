#include "png_writer.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "plugin_protocol/fd.h"
#include "plugin_protocol/framing.h"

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
// Filtered rows go to the compressor in batches of about this many bytes
// (small enough to stay in cache), and each IDAT chunk carries this much.
constexpr std::size_t BATCH_BYTES = 256 << 10;
constexpr std::size_t IDAT_BYTES = 256 << 10;
// ISA-L's level 1 compresses photos a third better than its level 0 at the
// same speed (measured on 8-megapixel levels).
constexpr int DEFLATE_LEVEL = 1;
// Rows are cut into bands deflated in parallel, each at least this large
// (its deflate starts with an empty window) and no more than MAX_BANDS.
constexpr std::size_t MIN_BAND_BYTES = 256 << 10;
constexpr std::size_t MAX_BANDS = 32;
// Deflate's worst case is stored blocks: 5 bytes more per 65,535 bytes;
// a band's output buffer allows that and then some.
constexpr std::size_t STORED_OVERHEAD_DIVISOR = 1024;
constexpr std::size_t DEFLATE_SLACK = 64 << 10;
// A zlib stream header: deflate with a 32 KiB window, no dictionary, check
// bits making it a multiple of 31.
constexpr std::uint8_t ZLIB_HEADER[] = {0x78, 0x01};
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

// One band of rows, filtered and deflated on its own as raw deflate. Bands
// but the last end with a sync flush (byte-aligned, not final), so the
// bands joined in order form one deflate stream; `adler` is the Adler-32 of
// the band's filtered bytes, for the zlib trailer.
struct Band {
  std::uint32_t first_row = 0, end_row = 0;
  // Allocated at the worst case without being cleared, so only the pages
  // the output reaches are ever touched.
  std::unique_ptr<std::uint8_t[]> deflated;
  std::size_t deflated_size = 0;
  std::uint32_t adler = 1;
  std::uint64_t filtered_size = 0;
  std::string error;  // empty: deflated
};

void deflate_band(std::span<const std::uint8_t> rgba, std::uint32_t width, bool rgb, bool last, Band& band) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  const std::size_t stride = 1 + static_cast<std::size_t>(width) * (rgb ? 3 : 4);
  const std::size_t rows_per_batch = std::max<std::size_t>(1, BATCH_BYTES / stride);
  std::vector<std::uint8_t> batch(stride * std::min<std::size_t>(rows_per_batch, band.end_row - band.first_row));
  std::vector<std::uint8_t> scratch(rgb ? row_bytes : 0);
  std::vector<std::uint8_t> level_buf(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = DEFLATE_LEVEL;
  stream.level_buf = level_buf.data();
  stream.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
  stream.gzip_flag = IGZIP_DEFLATE;
  const std::size_t filtered = stride * (band.end_row - band.first_row);
  const std::size_t capacity = filtered + filtered / STORED_OVERHEAD_DIVISOR + DEFLATE_SLACK;
  band.deflated.reset(new (std::nothrow) std::uint8_t[capacity]);
  if (!band.deflated) {
    band.error = "out of memory";
    return;
  }

  for (std::uint32_t y0 = band.first_row; y0 < band.end_row;) {
    const auto rows = static_cast<std::uint32_t>(std::min<std::size_t>(rows_per_batch, band.end_row - y0));
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::size_t y = y0 + r;
      const std::uint8_t* row = rgba.data() + y * row_bytes;
      filter_row(row, y ? row - row_bytes : nullptr, width, rgb, batch.data() + r * stride, scratch);
    }
    y0 += rows;
    const bool end = y0 == band.end_row;
    band.adler = isal_adler32(band.adler, batch.data(), rows * stride);
    band.filtered_size += rows * stride;
    stream.next_in = batch.data();
    stream.avail_in = static_cast<std::uint32_t>(rows * stride);
    stream.end_of_stream = end && last ? 1 : 0;
    stream.flush = end && !last ? SYNC_FLUSH : NO_FLUSH;
    do {
      stream.next_out = band.deflated.get() + stream.total_out;
      stream.avail_out = static_cast<std::uint32_t>(
          std::min<std::size_t>(capacity - stream.total_out, std::numeric_limits<std::uint32_t>::max()));
      if (stream.avail_out == 0) {
        band.error = "deflate output beyond its bound";
        return;
      }
      if (const int rc = isal_deflate(&stream); rc != COMP_OK) {
        band.error = "deflate failed (ISA-L error " + std::to_string(rc) + ")";
        return;
      }
    } while (stream.end_of_stream ? stream.internal_state.state != ZSTATE_END
                                  : stream.avail_in > 0 || stream.avail_out == 0);
  }
  band.deflated_size = stream.total_out;
}

// The rows cut into bands of at least MIN_BAND_BYTES (small pictures are
// one band), at most MAX_BANDS. The cut depends on the picture only, so the
// PNG is the same whatever the number of threads.
std::vector<Band> plan_bands(std::uint32_t height, std::size_t stride) {
  const std::size_t by_size = std::max<std::size_t>(1, stride * height / MIN_BAND_BYTES);
  const auto count = static_cast<std::uint32_t>(std::min({by_size, MAX_BANDS, std::size_t{height}}));
  std::vector<Band> bands(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    bands[i].first_row = static_cast<std::uint32_t>(std::uint64_t{height} * i / count);
    bands[i].end_row = static_cast<std::uint32_t>(std::uint64_t{height} * (i + 1) / count);
  }
  return bands;
}

// Hands out bands to deflate and tells the writer when each is done.
class BandQueue {
 public:
  explicit BandQueue(std::size_t count) : done_(count, false) {}

  // The next band nobody has taken, or none when all are taken or stopped.
  std::optional<std::size_t> take() {
    std::lock_guard lock(mutex_);
    if (stopped_ || next_ == done_.size()) return std::nullopt;
    return next_++;
  }
  void finish(std::size_t band) {
    {
      std::lock_guard lock(mutex_);
      done_[band] = true;
    }
    changed_.notify_all();
  }
  bool is_done(std::size_t band) {
    std::lock_guard lock(mutex_);
    return done_[band];
  }
  void wait_for(std::size_t band) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_[band]; });
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  std::size_t next_ = 0;
  bool stopped_ = false;
};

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
  if (auto w = idat.add(ZLIB_HEADER); !w) return w;

  // Helper threads and this one deflate bands as they come; this thread
  // also writes each band, in order, as soon as it is done. A helper that
  // cannot start leaves its share to the others.
  auto bands = plan_bands(height, stride);
  BandQueue queue(bands.size());
  const auto deflate_next = [&]() -> bool {
    const auto i = queue.take();
    if (!i) return false;
    deflate_band(rgba, width, rgb, *i + 1 == bands.size(), bands[*i]);
    queue.finish(*i);
    return true;
  };
  const unsigned workers = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::jthread> helpers;
  for (std::size_t i = 1; i < std::min<std::size_t>(workers, bands.size()); ++i) {
    try {
      helpers.emplace_back([&] {
        while (deflate_next()) {
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  const auto stop = [&](std::string error) {
    queue.stop();
    return std::unexpected(std::move(error));
  };
  std::uint32_t adler = 1;
  for (auto& band : bands) {
    const std::size_t i = static_cast<std::size_t>(&band - bands.data());
    while (!queue.is_done(i))
      if (!deflate_next()) queue.wait_for(i);
    if (!band.error.empty()) return stop(band.error);
    if (auto w = idat.add({band.deflated.get(), band.deflated_size}); !w) return stop(w.error());
    band.deflated.reset();
    adler = static_cast<std::uint32_t>(::adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filtered_size)));
  }
  std::uint8_t trailer[4];
  put_u32_be(trailer, adler);
  if (auto w = idat.add(trailer); !w) return w;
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

}  // namespace brindle::host
