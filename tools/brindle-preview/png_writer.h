// Writes 8-bit straight-alpha RGBA pixels (rows from the top, no padding) as
// a PNG, made for speed rather than size: every row but the first is
// filtered with "up" (the row above subtracted: one cheap fixed filter that
// keeps flat and smooth areas small) and the rows are compressed with
// ISA-L's fast deflate. On an 8-megapixel photo this measured about four
// times faster than zlib at its fastest level with the same filter, for a
// file of the same size (bench/png). A picture whose alpha is 255
// everywhere is written as RGB, otherwise as RGBA.
//
// The rows are cut into bands deflated in parallel, at most `threads` at a
// time (0: one per core); small pictures are one band.
//
// Every call fails, with a one-line reason, on an empty picture (a side of
// 0), on fewer than width × height × 4 bytes of pixels and on a failed
// write.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace brindle::host {

// Writes the PNG to the open descriptor `fd` (a file, a pipe), which stays
// open and belongs to the caller. On failure part of the PNG may have been
// written.
std::expected<void, std::string> write_png(int fd, std::uint32_t width, std::uint32_t height,
                                           std::span<const std::uint8_t> rgba, unsigned threads = 0);

// Saves the PNG at `path` as replace_file does (output_file.h): `path` is
// either the whole new picture or left as it was.
std::expected<void, std::string> save_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> rgba, unsigned threads = 0);

// A thumbnailer's output: writes the PNG as write_output does
// (output_file.h), in place into an existing regular file with no other
// name, otherwise as save_png.
std::expected<void, std::string> overwrite_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba, unsigned threads = 0);

}  // namespace brindle::host
