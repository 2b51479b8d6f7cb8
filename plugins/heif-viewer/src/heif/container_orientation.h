// The orientation a HEIF container gives its items, read from the file
// itself, for libheif versions that do not tell it (they lack the
// property functions of heif_library.h's TransformFunctions).
//
// A HEIF file is a sequence of boxes; the top-level `meta` box holds the
// primary item's ID (`pitm`) and the item properties (`iprp`): a list of
// property boxes (`ipco`) and, for each item, the indices of the
// properties associated with it, in order (`ipma`). The item's `irot` and
// `imir` properties, in that order, give its Orientation, as libheif
// applies them. Everything is bounded by the bytes that hold it: sizes
// and indices are checked before use, the top-level walk stops after
// MAX_TOP_LEVEL_BOXES boxes and `meta` is read only up to MAX_META_BYTES.
// Each function fails, with a text naming the fault, on a structure it
// cannot follow; callers then treat every orientation as unknown.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "heif/heif_context.h"
#include "heif/orientation.h"

namespace brindle::heif {

// HEIF files hold a handful of top-level boxes (ftyp, meta, mdat, free);
// `meta` with its item tables is a few kilobytes, tens with many tiles.
inline constexpr unsigned MAX_TOP_LEVEL_BOXES = 64;
inline constexpr std::uint64_t MAX_META_BYTES = 8u << 20;

// The body of the top-level `meta` box (after its version and flags), read
// from the file or copied from the bytes. Fails on a file that cannot be
// read, a box that runs past the end of the file, no `meta` among the
// first MAX_TOP_LEVEL_BOXES boxes, or one larger than MAX_META_BYTES.
std::expected<std::vector<std::uint8_t>, std::string> read_meta_box(const HeifSource& source);

// The primary item's ID (`pitm`) in the body of a `meta` box.
std::expected<LibheifItemId, std::string> container_primary_item(std::span<const std::uint8_t> meta);

// The orientation of each of `items`, in the same order, from the body of
// a `meta` box: upright for an item without properties. Fails on a broken
// `iprp`, an association with a property that is not there, an `irot` or
// `imir` without its byte, or an item with two `ipma` entries.
std::expected<std::vector<Orientation>, std::string> container_orientations(std::span<const std::uint8_t> meta,
                                                                            std::span<const LibheifItemId> items);

}  // namespace brindle::heif
