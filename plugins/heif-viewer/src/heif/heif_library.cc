#include "heif/heif_library.h"

#include <dlfcn.h>

#include "heif/utf8_text.h"

namespace brindle::heif {
namespace {

// The loader's report names file paths, which need not be UTF-8; the
// reason ends up in a UTF-8 text payload.
std::string loader_error(const char* fallback) {
  const char* text = dlerror();
  return text ? utf8_lossy(text) : std::string(fallback);
}

// Looks `name` up into `slot`; on failure leaves the message in `error`.
template <class Fn>
bool look_up(void* so, const char* soname, const char* name, Fn& slot, std::string& error) {
  dlerror();  // clear any stale report so the one read below is ours
  void* address = dlsym(so, name);
  if (address == nullptr) {
    error = std::string(soname) + " lacks " + name + ": " +
            loader_error("dlsym failed, but system did not report the error");
    return false;
  }
  slot = reinterpret_cast<Fn>(address);
  return true;
}

// Looks `name` up into `slot`; false, with the loader's report dropped,
// when the library lacks it.
template <class Fn>
bool look_up_optional(void* so, const char* name, Fn& slot) {
  void* address = dlsym(so, name);
  if (address == nullptr) {
    dlerror();
    return false;
  }
  slot = reinterpret_cast<Fn>(address);
  return true;
}

// The thumbnail functions, when the library has all three.
std::optional<ThumbnailFunctions> look_up_thumbnails(void* so) {
  ThumbnailFunctions fns;
  if (look_up_optional(so, "heif_image_handle_get_number_of_thumbnails", fns.get_number_of_thumbnails) &&
      look_up_optional(so, "heif_image_handle_get_list_of_thumbnail_IDs", fns.get_list_of_thumbnail_ids) &&
      look_up_optional(so, "heif_image_handle_get_thumbnail", fns.get_thumbnail)) {
    return fns;
  }
  return std::nullopt;
}

// The transform functions, when the library has all five.
std::optional<TransformFunctions> look_up_transforms(void* so) {
  TransformFunctions fns;
  if (look_up_optional(so, "heif_context_get_primary_image_ID", fns.context_get_primary_image_id) &&
      look_up_optional(so, "heif_item_get_transformation_properties", fns.item_get_transformation_properties) &&
      look_up_optional(so, "heif_item_get_property_type", fns.item_get_property_type) &&
      look_up_optional(so, "heif_item_get_property_transform_mirror", fns.item_get_property_transform_mirror) &&
      look_up_optional(so, "heif_item_get_property_transform_rotation_ccw",
                       fns.item_get_property_transform_rotation_ccw)) {
    return fns;
  }
  return std::nullopt;
}

}  // namespace

std::expected<HeifLibrary, std::string> load_heif_library(const char* soname) {
  dlerror();
  void* so = dlopen(soname, RTLD_LAZY);
  if (so == nullptr) {
    return std::unexpected(std::string(soname) + " not found (" +
                           loader_error("dlopen failed, but system did not report the error") + ")");
  }
  HeifLibrary lib;
  lib.so = so;
  std::string error;
  // && stops at the first missing function, which is the one reported.
  const bool complete =
      look_up(so, soname, "heif_get_version", lib.get_version, error) &&
      look_up(so, soname, "heif_have_decoder_for_format", lib.have_decoder_for_format, error) &&
      look_up(so, soname, "heif_context_alloc", lib.context_alloc, error) &&
      look_up(so, soname, "heif_context_free", lib.context_free, error) &&
      look_up(so, soname, "heif_context_read_from_file", lib.context_read_from_file, error) &&
      look_up(so, soname, "heif_context_read_from_memory_without_copy", lib.context_read_from_memory_without_copy,
              error) &&
      look_up(so, soname, "heif_context_get_primary_image_handle", lib.context_get_primary_image_handle, error) &&
      look_up(so, soname, "heif_image_handle_get_width", lib.image_handle_get_width, error) &&
      look_up(so, soname, "heif_image_handle_get_height", lib.image_handle_get_height, error) &&
      look_up(so, soname, "heif_image_handle_has_alpha_channel", lib.image_handle_has_alpha_channel, error) &&
      look_up(so, soname, "heif_image_handle_release", lib.image_handle_release, error) &&
      look_up(so, soname, "heif_decode_image", lib.decode_image, error) &&
      look_up(so, soname, "heif_image_get_width", lib.image_get_width, error) &&
      look_up(so, soname, "heif_image_get_height", lib.image_get_height, error) &&
      look_up(so, soname, "heif_image_get_plane_readonly", lib.image_get_plane_readonly, error) &&
      look_up(so, soname, "heif_image_release", lib.image_release, error);
  if (!complete) {
    dlclose(so);
    return std::unexpected(std::move(error));
  }
  lib.thumbnails = look_up_thumbnails(so);
  lib.transforms = look_up_transforms(so);
  // Codec plug-ins are loaded here; without it, whether a decoder is found
  // would depend on which libheif call came first.
  if (look_up_optional(so, "heif_init", lib.init)) lib.init(nullptr);
  return lib;
}

std::expected<const HeifLibrary*, std::string> heif_library() {
  // The one piece of process-wide state: a function-local static is
  // initialised exactly once even under concurrent first calls.
  static const std::expected<HeifLibrary, std::string> slot = load_heif_library(HEIF_LIBRARY_NAME);
  if (!slot) return std::unexpected(slot.error());
  return &*slot;
}

std::optional<std::string> unavailable_reason(const std::expected<const HeifLibrary*, std::string>& library) {
  if (!library) return library.error();
  const HeifLibrary& lib = **library;
  if (lib.have_decoder_for_format(HEIF_COMPRESSION_HEVC) != 0) return std::nullopt;
  return "libheif " + utf8_lossy(lib.get_version()) +
         " is installed but has no HEVC decoder (the libde265 codec plugin)";
}

std::optional<std::string> heif_unavailable_reason() { return unavailable_reason(heif_library()); }

std::optional<std::string> heif_error_message(const LibheifError& error, std::string_view context) {
  if (error.code == 0) return std::nullopt;
  std::string text(context);
  text += ": ";
  // libheif's messages may hold line breaks: a reply is one line.
  std::string message = utf8_lossy(error.message);
  for (auto& c : message)
    if (c == '\n' || c == '\r') c = ' ';
  while (!message.empty() && message.back() == ' ') message.pop_back();
  text += message;
  text += " (libheif error " + std::to_string(error.code) + "." + std::to_string(error.subcode) + ")";
  return text;
}

}  // namespace brindle::heif
