// The bytes of a file named by a request path.
//
// A regular file is mapped privately and read-only: its pages come straight
// from the page cache, with no fresh memory to clear and fill, and only the
// pages a report reads are touched. A page the kernel cannot supply raises
// SIGBUS on reading (BUS_ADRERR), for one of two reasons, which a handler
// installed with the first mapping tells apart by the file's size at the
// moment of the fault:
//   - the page lies past the file's end: another process truncated the file
//     while it was mapped. A page of zeros goes in its place and the report
//     goes on over zeros, as it would over a file that was cut short before
//     it was read;
//   - the page still belongs to the file: it was lost to an I/O error (a
//     failing disk, a network file system gone away). Zeros go in its place
//     too, so that the reader runs to its end instead of dying, but the
//     mapping remembers the loss and `intact` reports it: a report built
//     over those zeros is wrong and must not be sent.
// Only faults inside a live FileBytes mapping are handled so. Every other
// bus error goes to the handler installed before ours exactly as the kernel
// would have delivered it (its flags and its mask honoured), or gets the
// action the earlier disposition stands for (the default, or ignoring a
// signal another process sent). Files that cannot be mapped under the guard,
// or report no size (procfs), are read into memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "object/bytes.h"
#include "plugin_protocol/fd.h"

namespace brindle::exe {

// Memory that holds one file's bytes, unmapped on destruction: a mapping of
// the file or anonymous memory it was read into.
class FileBytes {
 public:
  FileBytes() = default;
  // Anonymous memory the file was read into.
  FileBytes(std::uint8_t* data, std::size_t mapped, std::size_t size) : data_(data), mapped_(mapped), size_(size) {}
  // A mapping of `file` under the bus-error guard's slot `guard_slot`; the
  // descriptor stays open while it is mapped, for the guard to ask the
  // file's size at a fault.
  FileBytes(std::uint8_t* data, std::size_t size, Fd file, int guard_slot)
      : data_(data), mapped_(size), size_(size), file_(std::move(file)), guard_slot_(guard_slot) {}
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  Bytes view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

  // Whether every page read so far held the file's bytes. Fails with the
  // operating system's text for EIO, "Input/output error (os error 5)",
  // once a page that was still part of the file could not be read and
  // zeros were read in its place. Check it after the last read.
  std::expected<void, std::string> intact() const;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t mapped_ = 0;  // bytes to unmap
  std::size_t size_ = 0;    // bytes of the file
  Fd file_;                 // open while mapped
  int guard_slot_ = -1;     // -1: not under the guard

  void release();
};

// What the guard makes of a bus error at `offset` bytes into a file
// mapping, given the file's size at that moment (none when it could not be
// had) and the page size: a page wholly past the end was cut off by a
// truncation; any other page of the file was lost to an I/O error, and so
// is one whose file's size is unknown.
enum class MappedFault { past_end, lost };
MappedFault classify_mapped_fault(std::size_t offset, std::optional<off_t> file_size, std::size_t page);

inline constexpr std::string_view ERR_NUL_IN_PATH = "file name contained an unexpected NUL byte";
inline constexpr std::string_view ERR_NOT_REGULAR = "not a regular file";

// The file's bytes, or the operating system's description of the failure
// followed by " (os error N)". A path holding a zero byte is refused with
// ERR_NUL_IN_PATH before any system call; devices, pipes and sockets with
// ERR_NOT_REGULAR, since they may never reach an end; a directory with the
// system's is-a-directory error.
std::expected<FileBytes, std::string> read_whole_file(std::string_view path);

}  // namespace brindle::exe
