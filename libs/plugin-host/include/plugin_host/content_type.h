// A file's type from its content, for the formats the viewer plug-ins
// read, named by the MIME type their manifests claim it by:
//
//   image/tiff            classic TIFF and BigTIFF, either byte order
//   image/heic            an ISO base media file whose major brand is heic,
//                         heix, heim or heis (an HEVC image)
//   image/heic-sequence   ... hevc, hevx, hevm or hevs
//   image/heif            ... mif1
//   image/heif-sequence   ... msf1
//   application/x-executable  ELF executables, libraries and core files
//   application/x-object      ELF relocatable objects, COFF objects (big
//                             objects too) of the machines exe-viewer
//                             reads, XCOFF
//   application/x-mach-binary Mach-O, thin or universal (a universal header
//                             lists at most 44 architectures: from 45 on
//                             the same magic number is a Java class file)
//   application/vnd.microsoft.portable-executable
//                         an MZ header whose e_lfanew points at "PE\0\0"
//
// The formats' own signatures decide (file_signatures/signatures.h, which
// exe-viewer's choice of reader shares), read from the first
// CONTENT_HEAD_BYTES of the file (a PE header further in is not seen);
// every field is checked against the bytes that hold it first. Anything
// else has no type here. The README ("How a file finds its plug-in") says
// why these signatures rather than the desktop's MIME database.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "file_signatures/signatures.h"

namespace brindle::host {

inline constexpr std::size_t CONTENT_HEAD_BYTES = signatures::HEAD_BYTES;

// The type `head` (a file's first bytes, all of them for a short file)
// shows; `file_size` is the whole file's, which a COFF object's tables must
// fit in.
std::optional<std::string> content_type(std::span<const std::uint8_t> head, std::uint64_t file_size);

// The type of the regular file at `path`; nothing for a file that cannot be
// read and for anything but a regular file (a FIFO is not opened for long,
// a device not read).
std::optional<std::string> file_content_type(const std::string& path);

}  // namespace brindle::host
