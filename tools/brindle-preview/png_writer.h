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
// Both calls fail, with a one-line reason, on an empty picture (a side of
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

// Writes the PNG to a temporary file in `path`'s folder and renames it to
// `path` once complete (permissions 0666 less the umask), so `path` is
// either the whole new picture or left as it was; the temporary file is
// removed on every failure. Failures read "writing PATH: reason".
std::expected<void, std::string> save_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> rgba, unsigned threads = 0);

// A thumbnailer's output. When `path` is an existing regular file (or a
// link to one), the PNG is written into that file, which keeps its inode:
// a thumbnail service that created the file and holds it open reads the
// picture through its own descriptor (a rename would leave it the empty
// original). The file is emptied first and emptied again when the write
// fails, so it never holds part of a picture. When nothing is at `path`,
// does what save_png does. Anything else there (a folder, a FIFO, a
// device) is refused and left alone. Failures read "writing PATH: reason".
std::expected<void, std::string> overwrite_png(const std::string& path, std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> rgba, unsigned threads = 0);

// Empties `path` if it is an existing regular file, so that a thumbnailer
// that failed leaves no earlier picture there; does nothing otherwise.
void empty_regular_file(const std::string& path);

}  // namespace brindle::host
