#include "zlib_bands.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace brindle::host {
namespace {

// Rows go to the compressor in batches of about this many bytes, small
// enough to stay in cache.
constexpr std::size_t BATCH_BYTES = 256 << 10;
// ISA-L's level 1 compresses photos a third better than its level 0 at the
// same speed (measured on 8-megapixel levels).
constexpr int DEFLATE_LEVEL = 1;
// Bands are at least this large (each starts with an empty window), and
// there are no more than MAX_BANDS.
constexpr std::size_t MIN_BAND_BYTES = 256 << 10;
constexpr std::size_t MAX_BANDS = 32;
// Deflate's worst case is stored blocks: 5 bytes more per 65,535 bytes; a
// band's output buffer allows that and then some.
constexpr std::size_t STORED_OVERHEAD_DIVISOR = 1024;
constexpr std::size_t DEFLATE_SLACK = 64 << 10;
// A zlib stream header: deflate with a 32 KiB window, no dictionary, check
// bits making it a multiple of 31.
constexpr std::uint8_t ZLIB_HEADER[] = {0x78, 0x01};

struct Band {
  std::uint32_t first_row = 0, end_row = 0;
  // Allocated at the worst case without being cleared, so only the pages
  // the output reaches are ever touched.
  std::unique_ptr<std::uint8_t[]> deflated;
  std::size_t deflated_size = 0;
  std::uint32_t adler = 1;  // of the band's rows
  std::uint64_t size = 0;   // of the band's rows
  std::string error;        // empty: deflated
};

void deflate_band(std::size_t stride, const FillRows& fill, bool last, Band& band) {
  const std::uint32_t band_rows = band.end_row - band.first_row;
  const std::size_t rows_per_batch = std::max<std::size_t>(1, BATCH_BYTES / stride);
  std::vector<std::uint8_t> batch(stride * std::min<std::size_t>(rows_per_batch, band_rows));
  std::vector<std::uint8_t> level_buf(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = DEFLATE_LEVEL;
  stream.level_buf = level_buf.data();
  stream.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
  stream.gzip_flag = IGZIP_DEFLATE;
  const std::size_t input = stride * band_rows;
  const std::size_t capacity = input + input / STORED_OVERHEAD_DIVISOR + DEFLATE_SLACK;
  band.deflated.reset(new (std::nothrow) std::uint8_t[capacity]);
  if (!band.deflated) {
    band.error = "out of memory";
    return;
  }

  for (std::uint32_t y = band.first_row; y < band.end_row;) {
    const auto rows = static_cast<std::uint32_t>(std::min<std::size_t>(rows_per_batch, band.end_row - y));
    fill(y, rows, batch.data());
    y += rows;
    const bool end = y == band.end_row;
    band.adler = isal_adler32(band.adler, batch.data(), rows * stride);
    band.size += rows * stride;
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

std::vector<Band> plan_bands(std::uint32_t rows, std::size_t stride) {
  const std::size_t by_size = std::max<std::size_t>(1, stride * rows / MIN_BAND_BYTES);
  const auto count = static_cast<std::uint32_t>(std::min({by_size, MAX_BANDS, std::size_t{rows}}));
  std::vector<Band> bands(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    bands[i].first_row = static_cast<std::uint32_t>(std::uint64_t{rows} * i / count);
    bands[i].end_row = static_cast<std::uint32_t>(std::uint64_t{rows} * (i + 1) / count);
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

void put_u32_be(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::expected<void, std::string> deflate_rows(std::uint32_t rows, std::size_t stride, const FillRows& fill,
                                              unsigned threads, const StreamSink& sink) {
  if (auto w = sink(ZLIB_HEADER); !w) return w;
  // Helper threads and this one deflate bands as they come; this thread
  // also hands each band to the sink, in order, as soon as it is done. A
  // helper that cannot start leaves its share to the others.
  auto bands = plan_bands(rows, stride);
  BandQueue queue(bands.size());
  const auto deflate_next = [&]() -> bool {
    const auto i = queue.take();
    if (!i) return false;
    deflate_band(stride, fill, *i + 1 == bands.size(), bands[*i]);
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
  for (std::size_t i = 0; i < bands.size(); ++i) {
    while (!queue.is_done(i))
      if (!deflate_next()) queue.wait_for(i);
    Band& band = bands[i];
    if (!band.error.empty()) return stop(band.error);
    if (auto w = sink({band.deflated.get(), band.deflated_size}); !w) return stop(w.error());
    band.deflated.reset();
    adler = static_cast<std::uint32_t>(::adler32_combine(adler, band.adler, static_cast<z_off_t>(band.size)));
  }
  std::uint8_t trailer[4];
  put_u32_be(trailer, adler);
  return sink(trailer);
}

}  // namespace brindle::host
