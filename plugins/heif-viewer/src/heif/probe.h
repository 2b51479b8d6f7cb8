// The size of a HEIF file's primary image, read from the container without
// decoding, in the orientation libheif presents it (rotation applied), and
// the thumbnails stored with it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "heif/heif_context.h"
#include "heif/orientation.h"

namespace brindle::heif {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const ImageSize&) const = default;
};

// A thumbnail stored with the primary image: libheif's item ID for it, its
// size as libheif presents it (its own rotation and mirroring applied), and
// that rotation and mirroring, none when it could not be told.
struct StoredThumbnail {
  LibheifItemId id = 0;
  ImageSize size;
  std::optional<Orientation> orientation = Orientation();

  bool operator==(const StoredThumbnail&) const = default;
};

struct ImageProbe {
  ImageSize size;
  // How libheif turns and mirrors the primary image, none when it could
  // not be told; only looked for when thumbnails are listed.
  std::optional<Orientation> orientation = Orientation();
  std::vector<StoredThumbnail> thumbnails;  // in libheif's order
};

// Cameras store one thumbnail, rarely two; a file claiming more is not
// looked at past this many.
inline constexpr int MAX_THUMBNAILS = 16;

// Both sides positive, or the message of the failed open / handle lookup,
// or "container reports an empty image". libheif objects are released
// before returning.
std::expected<ImageSize, std::string> probe_image(const HeifSource& source);

// The same, with the primary image's thumbnails and the orientations of the
// image and of each thumbnail. Listing them never fails the probe: a
// thumbnail libheif cannot hand out, or one with an empty size, is left
// out, and a libheif without the thumbnail functions lists none. The
// orientations come from libheif's property functions when it has them,
// else from the container's own boxes (container_orientation.h); one that
// neither tells is none.
std::expected<ImageProbe, std::string> probe_with_thumbnails(const HeifSource& source);

}  // namespace brindle::heif
