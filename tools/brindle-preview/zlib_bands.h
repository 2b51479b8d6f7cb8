// One zlib stream (header, deflate data, Adler-32) of a block of rows,
// deflated in parallel: the rows are cut into bands, each deflated on its
// own by ISA-L's fast deflate with a fresh window and ended with a sync
// flush (byte-aligned, not final) but the last, so the bands joined in order
// are one valid stream. The cut depends only on the number and size of the
// rows, so the stream is the same whatever the number of threads.
//
// `fill` writes rows [first, first + count) as count × `stride` bytes at
// `out`; it is called from several threads at once, for different rows.
// `sink` receives the stream's bytes in order, on the calling thread, while
// later bands are still being deflated. Fails with the sink's error, or
// "deflate failed (ISA-L error N)" or "out of memory"; the sink may then
// have received part of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace brindle::host {

using FillRows = std::function<void(std::uint32_t first, std::uint32_t count, std::uint8_t* out)>;
using StreamSink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

// `threads` deflate at once (0: one per core).
std::expected<void, std::string> deflate_rows(std::uint32_t rows, std::size_t stride, const FillRows& fill,
                                              unsigned threads, const StreamSink& sink);

}  // namespace brindle::host
