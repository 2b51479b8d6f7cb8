// The bytes of a file named by a request path.
//
// A regular file is mapped privately and read-only: its pages come straight
// from the page cache, with no fresh memory to clear and fill, and only the
// pages a report reads are touched. Should another process truncate the
// file while it is mapped, the pages past its new end would raise SIGBUS on
// reading; a handler installed with the first mapping puts a page of zeros
// in their place instead (BUS_ADRERR faults only, which is what reading past
// the end of a mapped file gives), so the report goes on over zeros, as it
// would over a file that was cut short before it was read. Files that
// cannot be mapped, or report no size (procfs), are read into memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "object/bytes.h"

namespace brindle::exe {

// Memory that holds one file's bytes, unmapped on destruction: a mapping of
// the file or anonymous memory it was read into.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(std::uint8_t* data, std::size_t mapped, std::size_t size) : data_(data), mapped_(mapped), size_(size) {}
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  Bytes view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t mapped_ = 0;  // bytes to unmap
  std::size_t size_ = 0;    // bytes of the file
};

inline constexpr std::string_view ERR_NUL_IN_PATH = "file name contained an unexpected NUL byte";
inline constexpr std::string_view ERR_NOT_REGULAR = "not a regular file";

// The file's bytes, or the operating system's description of the failure
// followed by " (os error N)". A path holding a zero byte is refused with
// ERR_NUL_IN_PATH before any system call; devices, pipes and sockets with
// ERR_NOT_REGULAR, since they may never reach an end; a directory with the
// system's is-a-directory error.
std::expected<FileBytes, std::string> read_whole_file(std::string_view path);

}  // namespace brindle::exe
