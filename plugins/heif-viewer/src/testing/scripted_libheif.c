/* A scripted stand-in "libheif.so.1": a 4 × 2 RGB image whose every libheif
 * object is logged to standard output as it is obtained ("ctx+", "handle+",
 * "image+") and released ("ctx-", "handle-", "image-"), so a test can check
 * the release order on every path. The environment variable
 * HEIF_STAND_IN_FAULT picks one failure to act out (unset: none); only this
 * test library reads it.
 *
 * With HEIF_STAND_IN_THUMBNAILS set, the image carries one 2 × 1 thumbnail
 * (item THUMBNAIL_ID), whose handle is logged as "thumb+" / "thumb-". Built
 * with STAND_IN_WITHOUT_THUMBNAILS the library lacks the three thumbnail
 * functions altogether.
 *
 * HEIF_STAND_IN_TRANSFORMS, "<image>/<thumbnail>", gives the image (item
 * PRIMARY_ID) and the thumbnail transformative properties, each side a list
 * of steps separated by commas: "r1" a quarter turn anticlockwise, "m0" or
 * "m1" a mirror about that axis, "c" a crop. Built with
 * STAND_IN_WITHOUT_TRANSFORMS the library lacks the five functions that
 * tell them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

struct heif_error {
  int code;
  int subcode;
  const char* message;
};

static const struct heif_error OK = {0, 0, "Success"};
static int context_object, handle_object, image_object, thumbnail_handle_object, thumbnail_image_object;
/* 4 × 2 RGB with four bytes of row padding. */
static const unsigned char PLANE[2 * 16] = {1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 99, 99, 99, 99,
                                            13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 99, 99, 99, 99};
/* The thumbnail: 2 × 1 RGB with two bytes of row padding. */
static const unsigned char THUMBNAIL_PLANE[8] = {31, 32, 33, 34, 35, 36, 99, 99};
enum { PRIMARY_ID = 1, THUMBNAIL_ID = 7 };

static int fault(const char* name) {
  const char* f = getenv("HEIF_STAND_IN_FAULT");
  return f != NULL && strcmp(f, name) == 0;
}

static void note(const char* event) {
  fputs(event, stdout);
  fputc(' ', stdout);
}

EXPORT const char* heif_get_version(void) { return "0.0.0-scripted"; }
EXPORT int heif_have_decoder_for_format(int format) { return format == 1; }
EXPORT void* heif_context_alloc(void) {
  if (fault("alloc")) return NULL;
  note("ctx+");
  return &context_object;
}
EXPORT void heif_context_free(void* context) { note("ctx-"); }
EXPORT struct heif_error heif_context_read_from_file(void* context, const char* path, const void* options) {
  if (fault("read")) return (struct heif_error){2, 100, NULL};
  return OK;
}
EXPORT struct heif_error heif_context_read_from_memory_without_copy(void* context, const void* data, size_t size,
                                                                    const void* options) {
  return OK;
}
EXPORT struct heif_error heif_context_get_primary_image_handle(void* context, void** handle) {
  if (fault("primary_null")) {
    *handle = NULL;
    return OK;
  }
  note("handle+");
  *handle = &handle_object;
  /* libheif may hand out a handle and an error together; it must still be released. */
  if (fault("primary_error")) return (struct heif_error){7, 3, "\xFFno item"};
  return OK;
}
EXPORT int heif_image_handle_get_width(const void* handle) {
  if (handle == &thumbnail_handle_object) return fault("thumb_empty") ? 0 : 2;
  return fault("empty") ? 0 : 4;
}
EXPORT int heif_image_handle_get_height(const void* handle) {
  return handle == &thumbnail_handle_object ? 1 : 2;
}
EXPORT int heif_image_handle_has_alpha_channel(const void* handle) { return 0; }
EXPORT void heif_image_handle_release(const void* handle) {
  note(handle == &thumbnail_handle_object ? "thumb-" : "handle-");
}
EXPORT struct heif_error heif_decode_image(const void* handle, void** image, int colorspace, int chroma,
                                           const void* options) {
  if (colorspace != 1 || chroma != 10) return (struct heif_error){5, 0, "unexpected colour request"};
  if (handle == &thumbnail_handle_object) {
    note("image+");
    *image = &thumbnail_image_object;
    if (fault("thumb_decode_error")) return (struct heif_error){4, 101, "bad thumbnail stream"};
    return OK;
  }
  if (fault("null_image")) {
    *image = NULL;
    return OK;
  }
  note("image+");
  *image = &image_object;
  if (fault("decode_error")) return (struct heif_error){4, 100, "bad stream"};
  return OK;
}
EXPORT int heif_image_get_width(const void* image, int channel) {
  if (channel != 10) return -1;
  if (image == &thumbnail_image_object) return fault("thumb_size_mismatch") ? 3 : 2;
  return fault("size_mismatch") ? 5 : fault("negative_size") ? -7 : 4;
}
EXPORT int heif_image_get_height(const void* image, int channel) {
  if (channel != 10) return -1;
  return image == &thumbnail_image_object ? 1 : 2;
}
EXPORT const unsigned char* heif_image_get_plane_readonly(const void* image, int channel, int* stride) {
  if (image == &thumbnail_image_object) {
    *stride = 8;
    return channel == 10 ? THUMBNAIL_PLANE : NULL;
  }
  *stride = fault("short_stride") ? 11 : 16;
  if (fault("no_plane") || channel != 10) return NULL;
  return PLANE;
}
EXPORT void heif_image_release(const void* image) { note("image-"); }

#ifndef STAND_IN_WITHOUT_THUMBNAILS
static int thumbnails(const void* handle) {
  return handle == &handle_object && getenv("HEIF_STAND_IN_THUMBNAILS") != NULL ? 1 : 0;
}
EXPORT int heif_image_handle_get_number_of_thumbnails(const void* handle) { return thumbnails(handle); }
EXPORT int heif_image_handle_get_list_of_thumbnail_IDs(const void* handle, unsigned* ids, int count) {
  if (count < 1 || thumbnails(handle) == 0) return 0;
  ids[0] = THUMBNAIL_ID;
  return 1;
}
EXPORT struct heif_error heif_image_handle_get_thumbnail(const void* handle, unsigned id, void** out) {
  if (thumbnails(handle) == 0 || id != THUMBNAIL_ID) {
    *out = NULL;
    return (struct heif_error){2, 200, "no such thumbnail"};
  }
  note("thumb+");
  *out = &thumbnail_handle_object;
  /* As with the primary image: a handle and an error together. */
  if (fault("thumb_error")) return (struct heif_error){2, 201, "thumbnail unusable"};
  return OK;
}
#endif

#ifndef STAND_IN_WITHOUT_TRANSFORMS
/* The steps of `item` ("" for none), up to the end of its side. */
static const char* steps_of(unsigned item, const char** end) {
  const char* script = getenv("HEIF_STAND_IN_TRANSFORMS");
  const char* split = script != NULL ? strchr(script, '/') : NULL;
  if (split == NULL || (item != PRIMARY_ID && item != THUMBNAIL_ID)) {
    *end = "";
    return *end;
  }
  if (item == PRIMARY_ID) {
    *end = split;
    return script;
  }
  *end = split + strlen(split);
  return split + 1;
}

/* Step `index` of `item` as its letter and number, or 0 when there is none. */
static char step(unsigned item, unsigned index, int* value) {
  const char* end;
  const char* at = steps_of(item, &end);
  for (unsigned i = 0; at < end; ++i) {
    const char* next = memchr(at, ',', (size_t)(end - at));
    if (next == NULL) next = end;
    if (i == index) {
      *value = next - at > 1 ? at[1] - '0' : 0;
      return at[0];
    }
    at = next < end ? next + 1 : end;
  }
  return 0;
}

/* Property IDs are the item's ID times 100 plus the step's index, so that
 * an ID passed back for the wrong item is seen. */
static char property(unsigned item, unsigned id, int* value) {
  if (id < item * 100) return 0;
  return step(item, id - item * 100, value);
}

EXPORT struct heif_error heif_context_get_primary_image_ID(void* context, unsigned* id) {
  *id = PRIMARY_ID;
  return OK;
}
EXPORT int heif_item_get_transformation_properties(const void* context, unsigned item, unsigned* ids, int count) {
  int value, n = 0;
  while (step(item, (unsigned)n, &value) != 0) ++n;
  if (ids == NULL) return n;
  if (n > count) n = count;
  for (int i = 0; i < n; ++i) ids[i] = item * 100 + (unsigned)i;
  return n;
}
EXPORT unsigned heif_item_get_property_type(const void* context, unsigned item, unsigned id) {
  int value;
  switch (property(item, id, &value)) {
    case 'r':
      return 0x69726F74; /* irot */
    case 'm':
      return 0x696D6972; /* imir */
    case 'c':
      return 0x636C6170; /* clap */
    default:
      return 0;
  }
}
EXPORT int heif_item_get_property_transform_mirror(const void* context, unsigned item, unsigned id) {
  int value;
  return property(item, id, &value) == 'm' ? value : -1;
}
EXPORT int heif_item_get_property_transform_rotation_ccw(const void* context, unsigned item, unsigned id) {
  int value;
  if (fault("rotation_error")) return -1;
  return property(item, id, &value) == 'r' ? value * 90 : -1;
}
#endif
