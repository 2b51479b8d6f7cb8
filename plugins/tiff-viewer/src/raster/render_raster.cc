#include "raster/render_raster.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include "raster/chunk_reader.h"
#include "raster/chunk_runs.h"
#include "raster/render_plan.h"

namespace brindle::tiff {
namespace {

// Enough cells per worker that one slow cell does not leave the others idle.
constexpr unsigned CELLS_PER_WORKER = 4;

// A block of whole chunk positions, ends inclusive.
struct Cell {
  std::uint64_t row_first = 0, row_last = 0;
  std::uint64_t col_first = 0, col_last = 0;
};

// The bytes of the chunks a render decodes at most: every used plane of
// every position of the span before the first missing chunk.
std::uint64_t decoded_bytes(const RenderPlan& p) {
  const std::uint64_t lowest = p.row_first * p.grid.across + p.col_first;
  const std::uint64_t before_missing = p.first_missing - std::min(p.first_missing, lowest);
  std::uint64_t positions = 0, bytes = 0;
  if (__builtin_mul_overflow(p.row_last - p.row_first + 1, p.col_last - p.col_first + 1, &positions)) {
    positions = UINT64_MAX;
  }
  positions = std::min(positions, before_missing);
  const std::uint64_t planes = std::min(p.grid.planes, p.planes_used);
  if (__builtin_mul_overflow(positions, planes, &positions) ||
      __builtin_mul_overflow(positions, p.grid.buffer_bytes, &bytes)) {
    return UINT64_MAX;
  }
  return bytes;
}

// The cells of the positions read: those of the span before the first
// missing chunk. Their number, and the work of cutting them, are bounded by
// the chunks the file lists and one row of the grid, not by the grid.
std::vector<Cell> cells_of(const RenderPlan& p, std::uint64_t target) {
  const std::uint64_t across = p.grid.across;
  const std::uint64_t stop = p.first_missing;
  if (stop <= p.row_first * across + p.col_first) return {};
  const std::uint64_t row_last = std::min(p.row_last, (stop - 1) / across);
  const std::uint64_t col_last = row_last == p.row_first ? std::min(p.col_last, stop - 1 - row_last * across)
                                                         : p.col_last;
  const auto rows = chunk_runs(p.row_first, row_last, p.grid.ch, p.factor, target);
  const std::uint64_t col_target = rows.size() >= target ? 1 : (target + rows.size() - 1) / rows.size();
  const auto cols = chunk_runs(p.col_first, col_last, p.grid.cw, p.factor, col_target);
  std::vector<Cell> cells;
  for (const auto& [r0, r1] : rows) {
    for (const auto& [c0, c1] : cols) cells.push_back({r0, r1, c0, c1});
  }
  return cells;
}

// What one worker leaves behind.
struct WorkerResult {
  std::optional<ChunkFailure> failure;  // its lowest
  std::vector<std::uint32_t> decoded;
  std::optional<DirectRanges> direct_ranges;
  std::exception_ptr exception;
};

// Shared by the workers of one render.
struct Work {
  const RenderPlan& plan;
  SampleAccumulator& acc;
  std::uint8_t* direct_pixels;
  const std::vector<Cell>& cells;
  const DecoderOpener& open_more;
  std::atomic<std::size_t> next_cell{0};
  std::atomic<std::uint64_t> limit;  // chunks from here on need not be read: a lower one failed

  void lower_limit(std::uint64_t index) {
    std::uint64_t seen = limit.load();
    while (index < seen && !limit.compare_exchange_weak(seen, index)) {
    }
  }

  // Takes cells until none is left. A decoder that failed a chunk is
  // replaced by a fresh one when it can be, so that a codec left in a bad
  // state cannot fail the chunks after it.
  void run(TiffDecoder& first, WorkerResult& result) {
    std::optional<TiffDecoder> fresh;
    auto reader = std::make_unique<ChunkReader>(first, plan, acc, direct_pixels);
    auto keep_decoded = [&] {
      result.decoded.insert(result.decoded.end(), reader->decoded().begin(), reader->decoded().end());
      if (!result.direct_ranges) result.direct_ranges.emplace(plan.layout.bands);
      result.direct_ranges->merge(reader->direct_ranges());
    };
    const std::uint64_t across = plan.grid.across;
    for (std::size_t c = next_cell++; c < cells.size(); c = next_cell++) {
      const Cell& cell = cells[c];
      // Positions grow along a row and down the rows; every chunk of a
      // position has an index of at least the position.
      for (std::uint64_t row = cell.row_first; row <= cell.row_last && row * across + cell.col_first < limit.load();
           ++row) {
        for (std::uint64_t col = cell.col_first; col <= cell.col_last && row * across + col < limit.load(); ++col) {
          auto failed = reader->add_position(row, col, limit.load());
          if (!failed) continue;
          lower_limit(failed->index);
          if (!result.failure || failed->index < result.failure->index) result.failure = std::move(failed);
          if (!open_more) continue;
          auto reopened = open_more();
          if (!reopened) continue;
          keep_decoded();
          reader.reset();
          fresh = std::move(*reopened);
          reader = std::make_unique<ChunkReader>(*fresh, plan, acc, direct_pixels);
        }
      }
    }
    keep_decoded();
  }
};

}  // namespace

unsigned available_workers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  long cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<unsigned>(std::clamp<long>(cores, 1, MAX_WORKERS));
}

std::string debug_text(const Window& w) {
  return "Window { x: " + std::to_string(w.x) + ", y: " + std::to_string(w.y) + ", width: " +
         std::to_string(w.width) + ", height: " + std::to_string(w.height) + " }";
}

std::expected<RenderedRaster, std::string> render_raster(TiffDecoder& decoder, std::uint32_t factor,
                                                         const RasterMeta& meta, std::optional<Window> window,
                                                         const std::vector<BandRange>* reuse, RenderStats* stats,
                                                         const RenderThreads& threads) {
  decoder.clear_errors();
  auto plan_or = make_render_plan(decoder, factor, meta, window);
  if (!plan_or) return std::unexpected(plan_or.error());
  const RenderPlan& p = **plan_or;

  // Workers beyond the first only for enough work, while their buffers fit
  // the budget, and while the chunk arrays each loads anew fit in the file.
  unsigned workers = threads.open_more ? (threads.max_workers ? threads.max_workers : available_workers()) : 1;
  const std::uint64_t per_worker = p.grid.buffer_bytes * (p.ycbcr ? 3 : 1) + SLICE_BYTES;
  workers = static_cast<unsigned>(std::clamp<std::uint64_t>(DECODING_BUDGET / per_worker, 1, workers));
  if (threads.min_worker_bytes != 0) {
    workers = static_cast<unsigned>(std::clamp<std::uint64_t>(decoded_bytes(p) / threads.min_worker_bytes, 1, workers));
  }
  if (!p.listed_arrays) {
    const std::uint64_t arrays = chunk_array_bytes(p.grid);
    workers = static_cast<unsigned>(std::clamp<std::uint64_t>(1 + decoder.stream().size() / arrays, 1, workers));
  }
  const std::vector<Cell> cells = cells_of(p, workers == 1 ? 1 : std::uint64_t{workers} * CELLS_PER_WORKER);
  workers = static_cast<unsigned>(std::clamp<std::size_t>(cells.size(), 1, workers));
  // No position to read: the render fails at the first chunk it would
  // read, before its output costs anything.
  if (cells.empty()) {
    if (stats != nullptr) *stats = RenderStats{{}, 1, p.direct};
    return std::unexpected(p.first_missing_text);
  }

  const std::size_t pixels = static_cast<std::size_t>(p.w * p.h);
  SampleAccumulator acc(p.layout, p.direct ? 0 : pixels);
  Payload direct_image;
  if (p.direct) {
    direct_image = single_frame_header(p.layout.channels(), p.layout.bits_per_sample, static_cast<std::uint32_t>(p.w),
                                       static_cast<std::uint32_t>(p.h));
    direct_image.resize(FRAME_PIXELS_OFFSET + pixels * 4);  // unwritten pixels are (0, 0, 0, 0)
  }

  Work work{p, acc, p.direct ? direct_image.data() + FRAME_PIXELS_OFFSET : nullptr, cells, threads.open_more, {}, {}};
  work.limit = p.first_missing;
  std::vector<WorkerResult> results(workers);
  {
    std::vector<std::jthread> helpers;
    for (unsigned w = 1; w < workers; ++w) {
      helpers.emplace_back([&work, &result = results[w]] {
        try {
          auto own = work.open_more();
          if (own) work.run(*own, result);
        } catch (...) {
          result.exception = std::current_exception();
        }
      });
    }
    try {
      work.run(decoder, results[0]);
    } catch (...) {
      results[0].exception = std::current_exception();
    }
  }  // joined here

  std::optional<ChunkFailure> failure;
  std::vector<std::uint32_t> decoded;
  DirectRanges ranges(p.layout.bands);
  for (auto& r : results) {
    if (r.exception) std::rethrow_exception(r.exception);
    if (r.failure && (!failure || r.failure->index < failure->index)) failure = std::move(r.failure);
    decoded.insert(decoded.end(), r.decoded.begin(), r.decoded.end());
    if (r.direct_ranges) ranges.merge(*r.direct_ranges);
  }
  // No chunk from the first missing one on was read, so any other failure
  // lies below it.
  if (!failure && p.first_missing < p.grid.count) failure = ChunkFailure{p.first_missing, p.first_missing_text};
  if (stats != nullptr) {
    std::sort(decoded.begin(), decoded.end());
    stats->decoded_chunks = std::move(decoded);
    stats->workers = workers;
    stats->direct = p.direct;
  }
  if (failure) return std::unexpected(failure->text);
  if (p.direct) {
    RenderedRaster out;
    out.image = std::move(direct_image);
    out.width = static_cast<std::uint32_t>(p.w);
    out.height = static_cast<std::uint32_t>(p.h);
    out.channels = p.layout.channels();
    out.bit_depth = p.layout.bits_per_sample;
    out.band_ranges = std::move(ranges.bands);
    if (reuse != nullptr) {
      for (std::size_t b = 0; b < out.band_ranges.size() && b < reuse->size(); ++b) out.band_ranges[b] = (*reuse)[b];
    }
    return out;
  }
  const OutputGeometry geometry{static_cast<std::uint32_t>(p.w), static_cast<std::uint32_t>(p.h), p.x0, p.y0,
                                p.factor, p.image_width, p.image_height};
  return finish_raster(acc, p.layout, geometry, meta, reuse);
}

}  // namespace brindle::tiff
