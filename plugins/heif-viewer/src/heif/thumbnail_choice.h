// Which thumbnail stored with a HEIF image may serve as its smallest level.
//
// Phones store a small copy of every photo beside it; decoding that copy
// costs a few milliseconds where the photo itself costs seconds. It is only
// used when it shows what the image shows:
//   - turned and mirrored as the image is: libheif presents each item with
//     its own rotation and mirroring (the container's `irot` and `imir`
//     properties), and a thumbnail whose transforms come to a different
//     orientation from the image's shows it upside down, mirrored or on its
//     side. Sizes cannot tell: a half turn or a mirror keeps them, and so
//     does a quarter turn of a square image. A thumbnail whose orientation,
//     or an image whose orientation, could not be told is not used;
//   - the same aspect ratio: the image scaled to the thumbnail's long side,
//     each side rounded, is the thumbnail's size to within one pixel on each
//     side. Letterboxed and pillarboxed thumbnails fail it;
//   - smaller than the smallest planned level: a shorter long side and
//     neither side longer, so it has fewer pixels and the levels stay in
//     ascending order; a thumbnail the planned level matches adds nothing.
// Of those that qualify, the one with the most pixels is taken (the first
// of equals).
//
// A faithful thumbnail a few pixels larger than the smallest planned level
// (a phone's 384 × 512 where 383 × 510 is planned) serves that level
// instead, shrunk to its size: shrinking a small copy costs milliseconds
// where the level costs decoding the whole image.
#pragma once

#include <optional>
#include <span>

#include "heif/probe.h"
#include "plugin_protocol/image_payload.h"

namespace brindle::heif {

// Whether `thumbnail` has the aspect ratio of `image`, to within one pixel
// on each side after rounding.
bool keeps_aspect_ratio(ImageSize image, ImageSize thumbnail);

// The thumbnail to put ahead of the planned levels, or none. `orientation`
// is the image's, none when it could not be told.
std::optional<StoredThumbnail> choose_thumbnail(ImageSize image, std::optional<Orientation> orientation,
                                                LevelSize smallest_level, std::span<const StoredThumbnail> thumbnails);

// How much larger, on each side, a thumbnail may be than the smallest
// planned level and still serve it.
inline constexpr std::uint32_t NEAR_LEVEL_PIXELS = 4;

// The faithful thumbnail (orientation and aspect ratio as above) that is at
// least `smallest_level` on both sides and at most NEAR_LEVEL_PIXELS more,
// the smallest of those (the first of equals), or none.
std::optional<StoredThumbnail> choose_near_thumbnail(ImageSize image, std::optional<Orientation> orientation,
                                                     LevelSize smallest_level,
                                                     std::span<const StoredThumbnail> thumbnails);

}  // namespace brindle::heif
