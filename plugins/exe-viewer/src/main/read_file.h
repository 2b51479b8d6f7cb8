// The bytes of a file named by a request path.
//
// A regular file is mapped privately and read-only: its pages come straight
// from the page cache, with no fresh memory to clear and fill, and only the
// pages a report reads are touched. Should another process truncate the
// file while it is mapped, the pages past its new end would raise SIGBUS on
// reading; a handler installed with the first mapping puts a page of zeros
// in their place instead, so the report goes on over zeros, as it would over
// a file that was cut short before it was read. It mends only faults of
// reading past the end of a file (BUS_ADRERR) inside a live FileBytes
// mapping; every other bus error goes to the handler installed before it,
// or gets the system's default action. Files that cannot be mapped under
// the guard, or report no size (procfs), are read into memory.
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
  // `guard_slot`: the truncation guard's slot of a file mapping, -1 for
  // anonymous memory.
  FileBytes(std::uint8_t* data, std::size_t mapped, std::size_t size, int guard_slot = -1)
      : data_(data), mapped_(mapped), size_(size), guard_slot_(guard_slot) {}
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
  int guard_slot_ = -1;

  void release();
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
