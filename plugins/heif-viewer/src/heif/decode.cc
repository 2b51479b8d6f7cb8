/*
 * Decodes the primary image or a stored thumbnail of a HEIF source to interleaved RGB or RGBA
 * through libheif, checks the decoded size against the probed one, and box-averages the result
 * into RGBA levels. decode_interleaved serves both decode_base and decode_thumbnail: it returns
 * the libheif image together with a PixelSource that points into that image's plane. decode_base
 * averages the full-resolution plane down to the last level that plan_levels lists and keeps only
 * that BaseImage. level_pixels and level_payload then resample this base into smaller levels, and
 * they refuse any level with a side larger than the base.
 */
#include "heif/decode.h"

#include <cstring>

#include "heif/box_resample.h"
#include "heif/level_plan.h"

namespace brindle::heif {
namespace {

// U+00D7 MULTIPLICATION SIGN between the sides.
std::string size_text(std::uint64_t width, std::uint64_t height) {
  // For 4032 and 3024 this gives "4032×3024".
  return std::to_string(width) + "\u00D7" + std::to_string(height);
}

// The level's size, checked against the base it is averaged from.
std::expected<LevelSize, std::string> level_within_base(const BaseImage& base, LevelSize level) {
  // A level fails if either side exceeds the base. A level equal to the base passes, and the
  // callers then use the base bytes unchanged.
  if (level.width > base.width || level.height > base.height) {
    return std::unexpected("level " + size_text(level.width, level.height) + " is finer than the decoded " +
                           size_text(base.width, base.height));
  }
  return level;
}

PixelSource base_pixels(const BaseImage& base) {
  // Base rows are packed, so the stride is width × 4 with 4 channels. A width of 100 gives
  // 400-byte rows.
  return PixelSource{base.rgba, static_cast<std::size_t>(base.width) * 4, 4, base.width, base.height};
}

// A decoded image and its interleaved plane, which lives as long as the image.
struct DecodedImage {
  HeifImage image;
  // Points into image's plane, so it must not be read once image is destroyed.
  PixelSource pixels;
};

// Decodes `handle` to interleaved RGB (RGBA when it has alpha) and checks
// that libheif produced the size the container reported and a usable plane.
std::expected<DecodedImage, std::string> decode_interleaved(const HeifImageHandle& handle, ImageSize probed) {
  const HeifLibrary& lib = handle.lib();
  const bool alpha = lib.image_handle_has_alpha_channel(handle.get()) != 0;
  LibheifImage* raw = nullptr;
  // Passing nullptr for the options means libheif decodes with its defaults.
  const LibheifError error = lib.decode_image(handle.get(), &raw, HEIF_COLORSPACE_RGB,
                                              alpha ? HEIF_CHROMA_INTERLEAVED_RGBA : HEIF_CHROMA_INTERLEAVED_RGB,
                                              nullptr);
  // The image is wrapped before the error is checked, so whatever libheif returned is released on
  // every exit.
  HeifImage image(&lib, raw);
  if (auto message = heif_error_message(error, "libheif could not decode the image")) {
    return std::unexpected(std::move(*message));
  }
  if (image.get() == nullptr) return std::unexpected(std::string("libheif returned no image"));

  const int w = lib.image_get_width(image.get(), HEIF_CHANNEL_INTERLEAVED);
  const int h = lib.image_get_height(image.get(), HEIF_CHANNEL_INTERLEAVED);
  // Negative sides become 0. That differs from any nonzero probed size, and a zero width or height
  // also fails the plane check below.
  const ImageSize decoded{static_cast<std::uint32_t>(w < 0 ? 0 : w), static_cast<std::uint32_t>(h < 0 ? 0 : h)};
  if (decoded != probed) {
    return std::unexpected("decoded " + size_text(decoded.width, decoded.height) + " but the container reported " +
                           size_text(probed.width, probed.height));
  }

  int stride = 0;
  const std::uint8_t* plane = lib.image_get_plane_readonly(image.get(), HEIF_CHANNEL_INTERLEAVED, &stride);
  const unsigned channels = alpha ? 4 : 3;
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(decoded.width) * channels;
  // A row wider than the stride would run into the next row. Zero rows or columns would leave
  // nothing to read.
  if (plane == nullptr || stride <= 0 || row_bytes == 0 || decoded.height == 0 ||
      row_bytes > static_cast<std::uint64_t>(stride)) {
    return std::unexpected(std::string("decoder returned no interleaved RGB plane"));
  }
  // Only the last row's used bytes are counted, because padding after it need not exist. For
  // height 3, stride 320 and a 100-pixel RGB row (300 bytes), this gives 2 × 320 + 300 = 940.
  const std::size_t plane_bytes = static_cast<std::size_t>(decoded.height - 1) * static_cast<std::size_t>(stride) +
                                  static_cast<std::size_t>(row_bytes);
  const PixelSource pixels{{plane, plane_bytes}, static_cast<std::size_t>(stride), channels, decoded.width,
                           decoded.height};
  return DecodedImage{std::move(image), pixels};
}

}  // namespace

std::expected<BaseImage, std::string> decode_base(const HeifSource& source, ImageSize probed) {
  // Declared in this order so that every exit releases image, then handle,
  // then context.
  auto context = open_context(source);
  if (!context) return std::unexpected(std::move(context.error()));
  auto handle = primary_image_handle(*context);
  if (!handle) return std::unexpected(std::move(handle.error()));
  const HeifLibrary& lib = context->lib();

  // Checked on what libheif is about to decode: a file replaced since the
  // probe must not slip past the limit.
  const std::int64_t claimed_w = lib.image_handle_get_width(handle->get());
  const std::int64_t claimed_h = lib.image_handle_get_height(handle->get());
  // The check only runs when both sides are positive; any other claim is left to the size
  // comparison after decoding. For example, 20000 × 20000 is 400,000,000 pixels, which is over
  // 268,435,456 and is refused.
  if (claimed_w > 0 && claimed_h > 0 && static_cast<std::uint64_t>(claimed_w * claimed_h) > MAX_DECODE_PIXELS) {
    return std::unexpected("image " + size_text(claimed_w, claimed_h) + " exceeds the decode limit of " +
                           std::to_string(MAX_DECODE_PIXELS) + " pixels");
  }
  auto decoded = decode_interleaved(*handle, probed);
  if (!decoded) return std::unexpected(std::move(decoded.error()));

  // The decoded size equals the probed one (checked above), so this is the
  // document's own plan.
  const LevelSize size = level_size(probed.width, probed.height, plan_levels(probed.width, probed.height).back());
  // The full-resolution image in decoded is released when this function returns, so only the
  // averaged base outlives it.
  auto rgba = box_resample(decoded->pixels, size.width, size.height);
  if (!rgba) return std::unexpected(std::move(rgba.error()));
  return BaseImage{std::move(*rgba), size.width, size.height};
}

std::expected<std::vector<std::uint8_t>, std::string> decode_thumbnail(const HeifSource& source, LibheifItemId id,
                                                                       ImageSize probed) {
  auto context = open_context(source);
  if (!context) return std::unexpected(std::move(context.error()));
  auto primary = primary_image_handle(*context);
  if (!primary) return std::unexpected(std::move(primary.error()));
  const HeifLibrary& lib = context->lib();
  // thumbnails is absent for a libheif without thumbnail functions, and the call below needs it.
  if (!lib.thumbnails) return std::unexpected(std::string("libheif cannot read thumbnails"));

  LibheifHandle* raw = nullptr;
  const LibheifError error = lib.thumbnails->get_thumbnail(primary->get(), id, &raw);
  // Declared after context and primary, so the thumbnail handle is released before them. It is
  // wrapped before the error check, like the decoded image.
  const HeifImageHandle thumbnail(&lib, raw);
  if (auto message = heif_error_message(error, "no thumbnail " + std::to_string(id))) {
    return std::unexpected(std::move(*message));
  }
  if (thumbnail.get() == nullptr) return std::unexpected("no thumbnail " + std::to_string(id));
  auto decoded = decode_interleaved(thumbnail, probed);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // Same size: every pixel is copied, RGB gaining alpha 255.
  return box_resample(decoded->pixels, probed.width, probed.height);
}

std::expected<std::vector<std::uint8_t>, std::string> level_pixels(const BaseImage& base, ImageSize probed,
                                                                   std::uint32_t long_side) {
  auto level = level_within_base(base, level_size(probed.width, probed.height, long_side));
  if (!level) return std::unexpected(std::move(level.error()));
  // A level equal in size to the base is returned as a copy of base.rgba, with no resampling.
  if (level->width == base.width && level->height == base.height) return base.rgba;
  return box_resample(base_pixels(base), level->width, level->height);
}

std::expected<Payload, std::string> level_payload(const BaseImage& base, ImageSize probed, std::uint32_t long_side) {
  // Turns the long side into a size with the probed aspect, then shares the path used for stored
  // thumbnail sizes.
  return level_payload(base, level_size(probed.width, probed.height, long_side));
}

std::expected<Payload, std::string> level_payload(const BaseImage& base, LevelSize size) {
  auto level = level_within_base(base, size);
  if (!level) return std::unexpected(std::move(level.error()));
  // The base is encoded straight from its bytes. Any smaller level is encoded empty and then
  // averaged into the payload in place, which avoids a second full-size buffer.
  const bool is_base = level->width == base.width && level->height == base.height;
  // Encoding with no pixels leaves a zeroed pixel area to fill in place.
  Payload payload = encode_single_frame(3, 8, level->width, level->height,
                                        is_base ? std::span<const std::uint8_t>(base.rgba)
                                                : std::span<const std::uint8_t>());
  if (!is_base) {
    // The pixel area starts after the image header and the frame header and runs to the end of the
    // payload.
    std::span<std::uint8_t> pixels(payload.data() + IMAGE_HEADER_SIZE + IMAGE_FRAME_HEADER_SIZE,
                                   payload.size() - IMAGE_HEADER_SIZE - IMAGE_FRAME_HEADER_SIZE);
    auto done = box_resample_into(base_pixels(base), level->width, level->height, pixels);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return payload;
}

}  // namespace brindle::heif
