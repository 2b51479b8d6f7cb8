// Test support: pixel rasters, PNG files, child processes, and HEIC files
// made at test time with the system's heif-enc / heif-convert.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace brindle::heif::testing {

// Interleaved 8-bit pixels without row padding.
struct Raster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 0;  // 3 or 4
  std::vector<std::uint8_t> bytes;
};

// A deterministic pattern with smooth and busy parts (so that lossy coding
// and averaging both have something to do); alpha varies across the image.
Raster make_pattern(std::uint32_t width, std::uint32_t height, unsigned channels);

// The straightforward area average, written without any of the product
// code's shortcuts: every target pixel sums its whole window.
Raster reference_box(const Raster& src, std::uint32_t tw, std::uint32_t th);

// RGB gains alpha 255.
Raster to_rgba(const Raster& src);

std::expected<void, std::string> write_png(const std::string& path, const Raster& raster);
std::expected<Raster, std::string> read_png(const std::string& path);

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path);
std::expected<void, std::string> write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

struct ProcessResult {
  int exit_status = -1;  // -1 when killed by a signal
  std::string out;       // standard output
};

// Runs `argv` (argv[0] looked up in PATH) with `env` as its whole
// environment when given, else the test's; standard error is discarded.
std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>* env = nullptr);

// heif-enc (fast x265 preset) of `png` into `heic`; with `thumbnail` not 0,
// heif-enc also stores a thumbnail whose long side is at most that.
std::expected<void, std::string> encode_heic(const std::string& png, const std::string& heic,
                                             unsigned thumbnail = 0);

// heif-convert of `heic` into `png`.
std::expected<void, std::string> convert_to_png(const std::string& heic, const std::string& png);

// A rewrite of a file's bytes, such as the container edits below.
using ContainerEdit =
    std::function<std::expected<std::vector<std::uint8_t>, std::string>(const std::vector<std::uint8_t>&)>;

// make_pattern(width, height, channels) encoded into `heic` by encode_heic
// (through a PNG beside it, named `heic` + ".in.png"), then rewritten by
// `edit` when one is given.
std::expected<void, std::string> make_heic(const std::string& heic, std::uint32_t width, std::uint32_t height,
                                           unsigned channels, unsigned thumbnail = 0,
                                           const ContainerEdit& edit = nullptr);

// libheif's own thumbnailer (heif-thumbnailer) on `heic`, with a size limit
// no thumbnail reaches: the stored thumbnail as libheif decodes it, with its
// own rotation applied, into `png`.
std::expected<void, std::string> stored_thumbnail_to_png(const std::string& heic, const std::string& png);

enum class TransformedItems { primary, thumbnails, every_item };

// An `irot` property (`value` anticlockwise quarter turns) or an `imir`
// property (mirroring about axis `value`: 0 vertical, 1 horizontal).
struct ItemTransform {
  bool mirror = false;
  unsigned value = 0;
};
inline ItemTransform rotation(unsigned quarter_turns) { return {false, quarter_turns}; }
inline ItemTransform mirroring(unsigned axis) { return {true, axis}; }

// `file` with `transform` attached, after any the items had, to its primary
// item, to its thumbnails, or to every item; sizes and item offsets are
// adjusted for the insertion.
std::expected<std::vector<std::uint8_t>, std::string> add_transform(
    const std::vector<std::uint8_t>& file, ItemTransform transform, TransformedItems which = TransformedItems::primary);

// The item ID of the primary image in `file`.
std::expected<std::uint32_t, std::string> primary_item(const std::vector<std::uint8_t>& file);

// The item ID of the first thumbnail in `file` (the first `thmb` reference).
std::expected<std::uint32_t, std::string> thumbnail_item(const std::vector<std::uint8_t>& file);

// `file` with the `ispe` property of `item` claiming width × height.
std::expected<std::vector<std::uint8_t>, std::string> set_item_size(const std::vector<std::uint8_t>& file,
                                                                    std::uint32_t item, std::uint32_t width,
                                                                    std::uint32_t height);

// `file` with the coded data of `item` zeroed.
std::expected<std::vector<std::uint8_t>, std::string> wipe_item_data(const std::vector<std::uint8_t>& file,
                                                                     std::uint32_t item);

// `file` with every `ispe` property claiming width × height, while the
// coded image keeps its real size.
std::expected<std::vector<std::uint8_t>, std::string> set_image_size(const std::vector<std::uint8_t>& file,
                                                                     std::uint32_t width, std::uint32_t height);

// `file` with the payload of its `mdat` box zeroed: the container still
// opens, the coded image no longer decodes.
std::vector<std::uint8_t> wipe_media_data(const std::vector<std::uint8_t>& file);

// A fresh directory under /tmp, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace brindle::heif::testing
