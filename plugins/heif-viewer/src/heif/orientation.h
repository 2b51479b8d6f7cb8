// How a HEIF item's pixels are turned and mirrored on display: what its
// `irot` (anticlockwise quarter turns) and `imir` (mirroring about a
// vertical or a horizontal axis) properties do, applied in the order the
// item lists them, as libheif applies them when it decodes.
//
// Any sequence of such steps comes down to one of eight results, so two
// items whose sequences differ may still show their pixels the same way (a
// half turn is a mirror about each axis in turn). Orientations compare
// equal exactly when they show any picture the same way.
#pragma once

#include <cstdint>

namespace brindle::heif {

// The two properties' box types, as four-character codes read big-endian.
inline constexpr std::uint32_t IROT = 0x69726F74;  // "irot"
inline constexpr std::uint32_t IMIR = 0x696D6972;  // "imir"

// `imir` axis values, as in the box (and libheif's
// heif_transform_mirror_direction): 0 a vertical axis (left and right
// swap), 1 a horizontal axis (top and bottom swap).
inline constexpr unsigned MIRROR_ABOUT_VERTICAL_AXIS = 0;
inline constexpr unsigned MIRROR_ABOUT_HORIZONTAL_AXIS = 1;

class Orientation {
 public:
  // Upright: the pixels as coded.
  Orientation() = default;

  // This orientation followed by `quarter_turns` anticlockwise quarter
  // turns (taken modulo 4).
  Orientation then_rotated(unsigned quarter_turns) const {
    return Orientation(static_cast<std::uint8_t>((turns_ + quarter_turns) % 4), mirrored_);
  }

  // This orientation followed by a mirroring about `axis` (its lowest bit,
  // as a box's reader takes it). Mirroring about the horizontal axis is
  // mirroring about the vertical one followed by a half turn; mirroring
  // after a turn undoes the turn's direction.
  Orientation then_mirrored(unsigned axis) const {
    const unsigned half_turns_after = (axis & 1) == MIRROR_ABOUT_HORIZONTAL_AXIS ? 2 : 0;
    return Orientation(static_cast<std::uint8_t>((half_turns_after + 4 - turns_) % 4), !mirrored_);
  }

  bool operator==(const Orientation&) const = default;

 private:
  // The pixels mirrored about a vertical axis when `mirrored`, then turned
  // anticlockwise `turns` quarter turns: every one of the eight results
  // has exactly one such form.
  Orientation(std::uint8_t turns, bool mirrored) : turns_(turns), mirrored_(mirrored) {}

  std::uint8_t turns_ = 0;
  bool mirrored_ = false;
};

}  // namespace brindle::heif
