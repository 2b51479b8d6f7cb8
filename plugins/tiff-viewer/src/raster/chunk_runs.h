// How a render's chunk rows (or columns) are cut into runs that workers
// take whole (render_raster.h): a cut falls only before a chunk that begins
// on an output pixel edge, so that every output pixel is fed by one run.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace brindle::tiff {

// Cuts chunk rows (or columns) [first, last], each `size` full-resolution
// pixels, into about `target` runs of at least ceil(count / target) chunks,
// cutting only before a chunk k whose first pixel k × size is a multiple of
// the factor `factor`; the runs, ends inclusive, in order and covering
// [first, last]. Chunk k begins on an edge when k is a multiple of
// factor / gcd(size, factor), so each cut is found by arithmetic: the work
// is that of the runs, not of the chunks they hold (millions of one-row
// strips, for a tall image). Needs first <= last, size and factor above 0.
std::vector<std::pair<std::uint64_t, std::uint64_t>> chunk_runs(std::uint64_t first, std::uint64_t last,
                                                                std::uint64_t size, std::uint64_t factor,
                                                                std::uint64_t target);

}  // namespace brindle::tiff
