#include "heif/probe.h"

#include <algorithm>

namespace brindle::heif {
namespace {

std::vector<StoredThumbnail> list_thumbnails(const HeifImageHandle& primary) {
  const HeifLibrary& lib = primary.lib();
  if (!lib.thumbnails) return {};
  const ThumbnailFunctions& fns = *lib.thumbnails;
  const int count = std::min(fns.get_number_of_thumbnails(primary.get()), MAX_THUMBNAILS);
  if (count <= 0) return {};
  std::vector<LibheifItemId> ids(static_cast<std::size_t>(count));
  const int listed = std::clamp(fns.get_list_of_thumbnail_ids(primary.get(), ids.data(), count), 0, count);

  std::vector<StoredThumbnail> thumbnails;
  for (int i = 0; i < listed; ++i) {
    LibheifHandle* raw = nullptr;
    const LibheifError error = fns.get_thumbnail(primary.get(), ids[i], &raw);
    const HeifImageHandle handle(&lib, raw);  // released even when libheif also reported an error
    if (error.code != 0 || handle.get() == nullptr) continue;
    const int width = lib.image_handle_get_width(handle.get());
    const int height = lib.image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) continue;
    thumbnails.push_back({ids[i], {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}});
  }
  return thumbnails;
}

std::expected<ImageProbe, std::string> probe(const HeifSource& source, bool with_thumbnails) {
  auto context = open_context(source);
  if (!context) return std::unexpected(std::move(context.error()));
  auto handle = primary_image_handle(*context);
  if (!handle) return std::unexpected(std::move(handle.error()));
  const int width = context->lib().image_handle_get_width(handle->get());
  const int height = context->lib().image_handle_get_height(handle->get());
  if (width <= 0 || height <= 0) return std::unexpected(std::string("container reports an empty image"));
  ImageProbe result{{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}, {}};
  if (with_thumbnails) result.thumbnails = list_thumbnails(*handle);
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
