// Rendering of one IFD at a decimation factor, whole or restricted to a
// window of the level: the IFD is decoded chunk by chunk (only the chunks
// that meet the window) and every accepted full-resolution sample is
// box-averaged into the output pixel it falls in.
//
// Chunks are decoded on up to MAX_WORKERS threads, one per usable core and
// per MIN_WORKER_BYTES of chunks to decode: the calling thread and workers
// started for this render and joined before it returns, so no thread
// outlives a request and nothing is kept between requests. Each worker reads
// through its own decoder (the caller's, or one from `open_more`) and holds
// one decoded chunk at a time. The output is cut into cells of whole chunks
// whose edges fall on output pixel edges, so every output pixel is fed by
// one cell, and a cell adds its chunks in index order: the sums of every
// pixel are added in the same order whatever the number of workers, and the
// picture is the same byte for byte. A strip that covers the whole image is
// one cell and runs on one worker.
//
// Memory: the accumulator (bounded by the render cap), and per worker one
// decoding buffer (at most MAX_DECODING_BUFFER, 256 MiB), its RGB expansion
// for YCbCr data units (twice that), one slice of floats (SLICE_BYTES,
// 16 MiB), a no-data mask of one chunk, a thread stack and the chunk arrays
// its decoder loads (chunk_array_bytes: up to 16 MiB for an image of a
// million chunks, however few the file lists). Workers are only added while
// those buffers together stay within DECODING_BUDGET (256 MiB), so several
// workers take no more than one worker may take for one large chunk: at
// worst one 256 MiB buffer with its expansion and slice, or at most
// MAX_WORKERS smaller sets within 256 MiB; and while the chunk arrays of
// the decoders added fit in the file. A render whose first chunk cannot be
// placed fails before its output is allocated.
#pragma once

#include <functional>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "doc/raster_meta.h"
#include "doc/tiff_decoder.h"
#include "raster/accumulator.h"

namespace brindle::tiff {

// A rectangle in pixels of the level (not of the full-resolution image).
struct Window {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// "Window { x: 120, y: 0, width: 64, height: 64 }"
std::string debug_text(const Window& window);

// Counts decoded chunks, for tests and measurements.
struct RenderStats {
  std::vector<std::uint32_t> decoded_chunks;  // ascending
  unsigned workers = 0;                       // workers started, the calling thread included
  bool direct = false;                        // pixels written straight into the reply
};

inline constexpr unsigned MAX_WORKERS = 8;
inline constexpr std::uint64_t DECODING_BUDGET = 256ull << 20;

// The workers this machine offers: its usable cores, at most MAX_WORKERS.
unsigned available_workers();

// Opens another decoder on the same file, on the same IFD. Empty: none.
using DecoderOpener = std::function<std::expected<TiffDecoder, std::string>()>;

// A worker beyond the first costs a thread and a decoder of its own, for
// which libtiff reads the file's header and IFDs again: one is started for
// every MIN_WORKER_BYTES of chunks a render decodes, and no more.
inline constexpr std::uint64_t MIN_WORKER_BYTES = 1 << 20;

struct RenderThreads {
  DecoderOpener open_more;
  unsigned max_workers = 0;                           // 0: available_workers()
  std::uint64_t min_worker_bytes = MIN_WORKER_BYTES;  // 0: workers whatever the work
};

// Renders the decoder's current IFD at `factor` (0 taken as 1). A window is
// validated against the level size and clipped to it; `reuse` supplies band
// ranges to keep (band b when it has an entry b). Errors are texts: the
// decoder's, "chunk {}: {}" for the lowest chunk index that fails, the
// conversion texts, or "window {} outside level {}×{}".
std::expected<RenderedRaster, std::string> render_raster(TiffDecoder& decoder, std::uint32_t factor,
                                                         const RasterMeta& meta, std::optional<Window> window,
                                                         const std::vector<BandRange>* reuse,
                                                         RenderStats* stats = nullptr, const RenderThreads& threads = {});

}  // namespace brindle::tiff
