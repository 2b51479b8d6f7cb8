/*
 * Reads the primary image's size from a HEIF container through libheif without decoding, and
 * optionally lists its stored thumbnails and the orientations of the image and thumbnails. probe
 * opens the context and the primary handle and rejects empty sizes. When thumbnails are asked for,
 * it calls list_thumbnails, then add_orientations only if any were found. add_orientations uses
 * libheif's transform property functions when present, otherwise the container's meta box, filling
 * the same ImageProbe either way. probe_image and probe_with_thumbnails are thin wrappers over
 * probe.
 */
#include "heif/probe.h"

#include <algorithm>

#include "heif/container_orientation.h"

namespace brindle::heif {
namespace {

std::vector<StoredThumbnail> list_thumbnails(const HeifImageHandle& primary) {
  const HeifLibrary& lib = primary.lib();
  // A libheif without the thumbnail function table yields no thumbnails rather than an error.
  if (!lib.thumbnails) return {};
  const ThumbnailFunctions& fns = *lib.thumbnails;
  // The count is capped at MAX_THUMBNAILS; a zero or negative count returns empty before any
  // vector is sized.
  const int count = std::min(fns.get_number_of_thumbnails(primary.get()), MAX_THUMBNAILS);
  if (count <= 0) return {};
  std::vector<LibheifItemId> ids(static_cast<std::size_t>(count));
  // The listed count is clamped into 0..count, so a larger return cannot index past ids.
  const int listed = std::clamp(fns.get_list_of_thumbnail_ids(primary.get(), ids.data(), count), 0, count);

  std::vector<StoredThumbnail> thumbnails;
  for (int i = 0; i < listed; ++i) {
    LibheifHandle* raw = nullptr;
    const LibheifError error = fns.get_thumbnail(primary.get(), ids[i], &raw);
    const HeifImageHandle handle(&lib, raw);  // released even when libheif also reported an error
    // A failed lookup, a null handle or an empty size skips only that thumbnail.
    if (error.code != 0 || handle.get() == nullptr) continue;
    const int width = lib.image_handle_get_width(handle.get());
    const int height = lib.image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) continue;
    thumbnails.push_back({ids[i], {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}});
  }
  return thumbnails;
}

// An ipma entry holds at most this many associations, so no item has more
// transformative properties.
constexpr int MAX_ASSOCIATIONS = 255;

// The orientation libheif gives `item`: its transformative properties in
// libheif's order (a crop, `clap`, neither turns nor mirrors).
std::optional<Orientation> libheif_orientation(const TransformFunctions& fns, const LibheifContext* context,
                                               LibheifItemId item) {
  const int count = fns.item_get_transformation_properties(context, item, nullptr, 0);
  // The first call passes no buffer and only asks for the count; counts above one ipma entry's
  // limit make the orientation unknown.
  if (count < 0 || count > MAX_ASSOCIATIONS) return std::nullopt;
  std::vector<LibheifPropertyId> ids(static_cast<std::size_t>(count));
  // The second call must fill exactly the count from the first, else the orientation is unknown.
  if (count > 0 && fns.item_get_transformation_properties(context, item, ids.data(), count) != count) {
    return std::nullopt;
  }
  Orientation orientation;
  for (LibheifPropertyId id : ids) {
    const std::uint32_t type = fns.item_get_property_type(context, item, id);
    if (type == IROT) {
      const int degrees = fns.item_get_property_transform_rotation_ccw(context, item, id);
      // then_rotated takes turns modulo 4, so 270 gives 3 and 450 gives 1; angles off the quarter
      // turns make the orientation unknown.
      if (degrees < 0 || degrees % 90 != 0) return std::nullopt;
      orientation = orientation.then_rotated(static_cast<unsigned>(degrees / 90));
    } else if (type == IMIR) {
      const int axis = fns.item_get_property_transform_mirror(context, item, id);
      if (axis != MIRROR_ABOUT_VERTICAL_AXIS && axis != MIRROR_ABOUT_HORIZONTAL_AXIS) return std::nullopt;
      orientation = orientation.then_mirrored(static_cast<unsigned>(axis));
    }
  }
  return orientation;
}

// Fills in the orientations of the image and of its thumbnails.
void add_orientations(const HeifSource& source, const HeifContext& context, ImageProbe& probe) {
  const HeifLibrary& lib = context.lib();
  if (lib.transforms) {
    LibheifItemId primary = 0;
    const bool known = lib.transforms->context_get_primary_image_id(context.get(), &primary).code == 0;
    // A primary ID libheif cannot report leaves only the image's orientation unknown; thumbnails
    // are still read.
    probe.orientation = known ? libheif_orientation(*lib.transforms, context.get(), primary) : std::nullopt;
    for (StoredThumbnail& t : probe.thumbnails) t.orientation = libheif_orientation(*lib.transforms, context.get(), t.id);
    return;
  }
  // This libheif does not tell: the container's own boxes do, when they
  // can be followed.
  probe.orientation = std::nullopt;
  for (StoredThumbnail& t : probe.thumbnails) t.orientation = std::nullopt;
  auto meta = read_meta_box(source);
  if (!meta) return;
  auto primary = container_primary_item(*meta);
  if (!primary) return;
  // The primary item comes first, then thumbnails in listed order; results are read back the same
  // way, [0] for the image and [i + 1] for thumbnail i.
  std::vector<LibheifItemId> items = {*primary};
  for (const StoredThumbnail& t : probe.thumbnails) items.push_back(t.id);
  auto orientations = container_orientations(*meta, items);
  if (!orientations) return;
  probe.orientation = (*orientations)[0];
  for (std::size_t i = 0; i < probe.thumbnails.size(); ++i) probe.thumbnails[i].orientation = (*orientations)[i + 1];
}

std::expected<ImageProbe, std::string> probe(const HeifSource& source, bool with_thumbnails) {
  auto context = open_context(source);
  if (!context) return std::unexpected(std::move(context.error()));
  auto handle = primary_image_handle(*context);
  if (!handle) return std::unexpected(std::move(handle.error()));
  const int width = context->lib().image_handle_get_width(handle->get());
  const int height = context->lib().image_handle_get_height(handle->get());
  if (width <= 0 || height <= 0) return std::unexpected(std::string("container reports an empty image"));
  ImageProbe result;
  result.size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  if (with_thumbnails) {
    result.thumbnails = list_thumbnails(*handle);
    // Without thumbnails, orientation keeps its upright default, since nothing is looked up.
    if (!result.thumbnails.empty()) add_orientations(source, *context, result);
  }
  return result;
}

}  // namespace

std::expected<ImageSize, std::string> probe_image(const HeifSource& source) {
  auto result = probe(source, false);
  if (!result) return std::unexpected(std::move(result.error()));
  return result->size;
}

std::expected<ImageProbe, std::string> probe_with_thumbnails(const HeifSource& source) { return probe(source, true); }

}  // namespace brindle::heif
