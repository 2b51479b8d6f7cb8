/*
 * Reads image orientation from a HEIF container without decoding the image. find_meta walks the
 * top-level box headers through a read callback, over a byte vector or a file, and copies out only
 * the top-level meta box's body after its version and flags. container_primary_item and
 * container_orientations split that copy into boxes with boxes_in, then find pitm, or iprp with
 * its ipco and ipma boxes, inside it. box_header is shared by the file walk and the in-memory
 * split, so both apply the same size rules. Every failure is returned as text naming the box or
 * its position.
 */
#include "heif/container_orientation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "plugin_protocol/fd.h"

namespace brindle::heif {
namespace {

using ByteSpan = std::span<const std::uint8_t>;

// The first character goes into the highest byte, so the value equals a box type read big-endian
// from a header.
constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(code[0])} << 24 | std::uint32_t{static_cast<std::uint8_t>(code[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(code[2])} << 8 | std::uint32_t{static_cast<std::uint8_t>(code[3])};
}

constexpr std::uint32_t META = fourcc("meta"), PITM = fourcc("pitm"), IPRP = fourcc("iprp"), IPCO = fourcc("ipco"),
                        IPMA = fourcc("ipma");

// A box's header: 32-bit size and type, then a 64-bit size when the first
// is 1; a size of 0 runs to the end of the enclosing range.
constexpr std::size_t BOX_HEADER_SIZE = 8;
constexpr std::size_t LARGE_BOX_HEADER_SIZE = 16;
// A full box's body opens with its version (1 byte) and flags (3 bytes).
constexpr std::size_t FULL_BOX_HEADER_SIZE = 4;

// Big-endian, `count` bytes from `at`; the caller has checked the bounds.
std::uint64_t big_endian(const std::uint8_t* at, unsigned count) {
  std::uint64_t value = 0;
  // Most significant byte first: 00 00 01 00 with a count of 4 gives 256.
  for (unsigned i = 0; i < count; ++i) value = value << 8 | at[i];
  return value;
}

std::string type_text(std::uint32_t type) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(type >> shift);
    // Unprintable bytes are shown as '?', so error messages stay plain text.
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

struct BoxHeader {
  std::uint32_t type = 0;
  std::uint64_t size = 0;  // header included
  std::size_t header = 0;
};

// The header of the box at `at` of a range of `remaining` bytes, whose
// first LARGE_BOX_HEADER_SIZE bytes (or fewer, when the range is shorter)
// `read` supplies.
std::expected<BoxHeader, std::string> box_header(std::uint64_t at, std::uint64_t remaining,
                                                 const std::function<bool(std::size_t, std::uint8_t*)>& read) {
  std::uint8_t bytes[LARGE_BOX_HEADER_SIZE];
  // Only the 8-byte short header is read at first, so a box in a range of 8 to 15 bytes can still
  // be parsed.
  if (remaining < BOX_HEADER_SIZE || !read(BOX_HEADER_SIZE, bytes)) {
    return std::unexpected("box header at " + std::to_string(at) + " runs past the end");
  }
  BoxHeader box{static_cast<std::uint32_t>(big_endian(bytes + 4, 4)), big_endian(bytes, 4), BOX_HEADER_SIZE};
  // A size of 1 means a 64-bit size follows. The 16 bytes are read again from the box's start.
  if (box.size == 1) {
    if (remaining < LARGE_BOX_HEADER_SIZE || !read(LARGE_BOX_HEADER_SIZE, bytes)) {
      return std::unexpected("box header at " + std::to_string(at) + " runs past the end");
    }
    box.size = big_endian(bytes + BOX_HEADER_SIZE, 8);
    box.header = LARGE_BOX_HEADER_SIZE;
  } else if (box.size == 0) {
    // A size of 0 means the box runs to the end of the range.
    box.size = remaining;
  }
  // The size must cover the header and fit in the range. Because the size is then at least 8, each
  // caller's position always advances and no body length underflows.
  if (box.size < box.header || box.size > remaining) {
    return std::unexpected("box '" + type_text(box.type) + "' of " + std::to_string(box.size) + " bytes at " +
                           std::to_string(at) + " runs past the end");
  }
  return box;
}

struct Box {
  std::uint32_t type = 0;
  ByteSpan body;
};

// The boxes that make up `bytes`, in order.
std::expected<std::vector<Box>, std::string> boxes_in(ByteSpan bytes) {
  std::vector<Box> boxes;
  for (std::size_t at = 0; at < bytes.size();) {
    // box_header has checked `remaining` before each read, so the copy stays inside `bytes`.
    const auto header = box_header(at, bytes.size() - at, [&](std::size_t count, std::uint8_t* out) {
      std::memcpy(out, bytes.data() + at, count);
      return true;
    });
    if (!header) return std::unexpected(header.error());
    // The body excludes the header, whether it was 8 or 16 bytes long.
    boxes.push_back({header->type, bytes.subspan(at + header->header, header->size - header->header)});
    at += header->size;
  }
  return boxes;
}

// Only the first box of a type is returned; later ones are ignored.
std::optional<Box> first_of(const std::vector<Box>& boxes, std::uint32_t type) {
  for (const Box& box : boxes) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

// The body of the top-level `meta` box of a file of `file_size` bytes read
// through `read_at` (offset, count, destination).
std::expected<std::vector<std::uint8_t>, std::string> find_meta(
    std::uint64_t file_size, const std::function<bool(std::uint64_t, std::size_t, std::uint8_t*)>& read_at) {
  std::uint64_t at = 0;
  // At most MAX_TOP_LEVEL_BOXES headers are read, however small the boxes are.
  for (unsigned boxes = 0; boxes < MAX_TOP_LEVEL_BOXES && at < file_size; ++boxes) {
    const auto header = box_header(at, file_size - at,
                                   [&](std::size_t count, std::uint8_t* out) { return read_at(at, count, out); });
    if (!header) return std::unexpected(header.error());
    if (header->type == META) {
      // For example, a meta box of 100 bytes with an 8-byte header has a 92-byte body, of which 88
      // bytes are copied after the version and flags.
      const std::uint64_t body = header->size - header->header;
      if (body < FULL_BOX_HEADER_SIZE) return std::unexpected(std::string("meta box without its version"));
      // The copy is limited to MAX_META_BYTES, so a box that claims a huge size is rejected before
      // anything is allocated.
      if (body - FULL_BOX_HEADER_SIZE > MAX_META_BYTES) {
        return std::unexpected("meta box of " + std::to_string(body) + " bytes is larger than " +
                               std::to_string(MAX_META_BYTES));
      }
      std::vector<std::uint8_t> meta(body - FULL_BOX_HEADER_SIZE);
      // The copy starts at meta's first child box, which is the form boxes_in expects.
      if (!read_at(at + header->header + FULL_BOX_HEADER_SIZE, meta.size(), meta.data())) {
        return std::unexpected(std::string("meta box could not be read"));
      }
      return meta;
    }
    at += header->size;
  }
  return std::unexpected("no meta box among the first " + std::to_string(MAX_TOP_LEVEL_BOXES) + " boxes");
}

std::expected<std::vector<std::uint8_t>, std::string> meta_of_file(const std::string& path) {
  // O_NONBLOCK: a FIFO put in the file's place must not block the open.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return std::unexpected(path + ": " + std::strerror(errno));
  // Rejects FIFOs, devices and directories. st_size is only used as the file's length for regular
  // files.
  if (!S_ISREG(st.st_mode)) return std::unexpected(path + ": not a regular file");
  return find_meta(static_cast<std::uint64_t>(st.st_size), [&](std::uint64_t offset, std::size_t count,
                                                               std::uint8_t* out) {
    while (count > 0) {
      // pread is retried on EINTR and continued after short reads. End of file before `count`
      // bytes (a file that shrank since fstat) or an error makes the read fail.
      const ssize_t n = ::pread(fd.get(), out, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += static_cast<std::uint64_t>(n);
      count -= static_cast<std::size_t>(n);
    }
    return true;
  });
}

// The orientation the `irot` and `imir` properties among `associations`
// (an ipma entry's, each `width` bytes: a property index, 1-based, with the
// essential flag on top) give `item`, applied in their order.
std::expected<Orientation, std::string> oriented_by(LibheifItemId item, ByteSpan associations, unsigned width,
                                                    const std::vector<Box>& properties) {
  Orientation orientation;
  for (std::size_t at = 0; at + width <= associations.size(); at += width) {
    const std::uint8_t* association = associations.data() + at;
    // Two-byte entries keep the index in the low 15 bits and one-byte entries in the low 7, with
    // the essential flag above; 0x8003 gives index 3.
    const std::size_t index = width == 2 ? big_endian(association, 2) & 0x7FFF : *association & 0x7F;
    if (index == 0) continue;  // no property
    if (index > properties.size()) {
      return std::unexpected("item " + std::to_string(item) + " has property " + std::to_string(index) + " of " +
                             std::to_string(properties.size()));
    }
    // Property indices are 1-based into ipco's boxes.
    const Box& property = properties[index - 1];
    if (property.type != IROT && property.type != IMIR) continue;
    if (property.body.empty()) return std::unexpected(type_text(property.type) + " property without its byte");
    // Each irot or imir is applied on top of the result so far, so their order in the ipma entry
    // changes the outcome. irot uses the low 2 bits of its byte, imir the low bit.
    orientation = property.type == IROT ? orientation.then_rotated(property.body[0] & 3)
                                        : orientation.then_mirrored(property.body[0] & 1);
  }
  return orientation;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> read_meta_box(const HeifSource& source) {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&source)) {
    return find_meta(bytes->size(), [&](std::uint64_t offset, std::size_t count, std::uint8_t* out) {
      std::memcpy(out, bytes->data() + offset, count);  // find_meta stays inside the file's size
      return true;
    });
  }
  // Any source that is not a byte vector is a path.
  return meta_of_file(std::get<std::string>(source));
}

std::expected<LibheifItemId, std::string> container_primary_item(std::span<const std::uint8_t> meta) {
  auto boxes = boxes_in(meta);
  if (!boxes) return std::unexpected(boxes.error());
  const auto pitm = first_of(*boxes, PITM);
  if (!pitm) return std::unexpected(std::string("no pitm box"));
  // Version 0 stores a 16-bit item id, any other version a 32-bit one. An empty body is taken as 4
  // bytes and then fails the length check.
  const unsigned id_bytes = !pitm->body.empty() && pitm->body[0] == 0 ? 2 : 4;  // by version
  // Version 0 needs 4 + 2 = 6 bytes.
  if (pitm->body.size() < FULL_BOX_HEADER_SIZE + id_bytes) return std::unexpected(std::string("pitm box too short"));
  return static_cast<LibheifItemId>(big_endian(pitm->body.data() + FULL_BOX_HEADER_SIZE, id_bytes));
}

std::expected<std::vector<Orientation>, std::string> container_orientations(std::span<const std::uint8_t> meta,
                                                                            std::span<const LibheifItemId> items) {
  auto boxes = boxes_in(meta);
  if (!boxes) return std::unexpected(boxes.error());
  const auto iprp = first_of(*boxes, IPRP);
  if (!iprp) return std::unexpected(std::string("no iprp box"));
  auto in_iprp = boxes_in(iprp->body);
  if (!in_iprp) return std::unexpected(in_iprp.error());
  const auto ipco = first_of(*in_iprp, IPCO);
  if (!ipco) return std::unexpected(std::string("no ipco box"));
  auto properties = boxes_in(ipco->body);
  if (!properties) return std::unexpected(properties.error());

  // An item that no ipma entry lists keeps the default Orientation.
  std::vector<Orientation> orientations(items.size());
  std::vector<bool> listed(items.size(), false);
  // Every ipma box is read, not only the first one.
  for (const Box& ipma : *in_iprp) {
    if (ipma.type != IPMA) continue;
    const ByteSpan b = ipma.body;
    if (b.size() < FULL_BOX_HEADER_SIZE + 4) return std::unexpected(std::string("ipma box too short"));
    // b[0] is the version; version 0 stores 16-bit item ids.
    const unsigned id_bytes = b[0] < 1 ? 2 : 4;                // by version
    // The low bit of the flags (b[3], the last flag byte) selects 2-byte associations.
    const unsigned association_bytes = (b[3] & 1) != 0 ? 2 : 1;  // by flags
    const std::uint64_t entries = big_endian(b.data() + FULL_BOX_HEADER_SIZE, 4);
    std::size_t at = FULL_BOX_HEADER_SIZE + 4;
    for (std::uint64_t e = 0; e < entries; ++e) {
      // The subtraction cannot wrap: each advance of `at` was checked against b.size() before it
      // was made.
      if (b.size() - at < id_bytes + 1) return std::unexpected("ipma entry " + std::to_string(e) + " runs past its box");
      const auto item = static_cast<LibheifItemId>(big_endian(b.data() + at, id_bytes));
      const std::size_t count = b[at + id_bytes];
      at += id_bytes + 1;
      if (b.size() - at < count * association_bytes) {
        return std::unexpected("ipma entry " + std::to_string(e) + " runs past its box");
      }
      // An id requested several times fills each of its positions. Entries for ids not requested
      // are skipped without being read.
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] != item) continue;
        // A requested item listed by a second ipma entry, in this box or another, is an error
        // rather than a second orientation.
        if (listed[i]) return std::unexpected("item " + std::to_string(item) + " has two ipma entries");
        listed[i] = true;
        auto oriented = oriented_by(item, b.subspan(at, count * association_bytes), association_bytes, *properties);
        if (!oriented) return std::unexpected(oriented.error());
        orientations[i] = *oriented;
      }
      // The entry's associations are skipped whether or not its item was requested.
      at += count * association_bytes;
    }
  }
  return orientations;
}

}  // namespace brindle::heif
