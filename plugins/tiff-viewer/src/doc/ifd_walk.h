// A raw walk of a TIFF file's chain of top-level IFDs that reads only each
// IFD's entries: the image size and NewSubfileType of every IFD, without the
// work of a full directory read per IFD. Used to choose the native images
// of multi-page files quickly; pixel data and offset arrays are never read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "doc/byte_stream.h"

namespace brindle::tiff {

struct RawIfd {
  std::uint64_t offset = 0;
  std::uint64_t width = 0;   // 0 when absent or not a single inline value
  std::uint64_t height = 0;
  std::optional<std::uint64_t> subfile_type;
};

// Most IFDs followed in one chain; libtiff stops at the same count.
inline constexpr std::size_t MAX_WALKED_IFDS = 1 << 20;

// How many times over a walk of a file's directories may read its bytes.
// The IFDs of a file any writer made do not share bytes, so their entries
// together fit in the file once. IFDs that overlap (a chain of IFDs a few
// bytes apart, each declaring thousands of entries over the same bytes)
// would otherwise make a walk cost the square of the file's size.
inline constexpr std::uint64_t DIRECTORY_READ_PASSES = 2;

// The directory bytes (entry counts, entries, next-IFD offsets) one walk of
// a file of `file_size` bytes may read.
constexpr std::uint64_t directory_read_budget(std::uint64_t file_size) { return DIRECTORY_READ_PASSES * file_size; }

// The IFDs of the chain in file order, starting at the IFD at `first`
// (which must be a readable IFD), at most `max_ifds` of them. The walk ends
// at a next-IFD offset of 0, at an IFD already seen, at the first IFD that
// cannot be read, or at the first whose entries would take the walk past
// its directory_read_budget; what was read before stays.
std::vector<RawIfd> walk_ifds(ByteStream& stream, std::uint64_t first, std::size_t max_ifds = MAX_WALKED_IFDS);

// The offset of IFD 0 from a classic or BigTIFF header, if it has one.
std::optional<std::uint64_t> first_ifd_offset(ByteStream& stream);

}  // namespace brindle::tiff
