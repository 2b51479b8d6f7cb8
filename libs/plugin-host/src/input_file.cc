/*
 * Reads an input file into memory. It refuses anything but a regular file, and any file larger
 * than a byte cap. It reads in 4 MiB chunks and, before each chunk, asks an optional callback,
 * given the time spent so far, whether to go on. Failures carry a printable message and a flag
 * that is set only when the callback ended the read.
 */
#include "plugin_host/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "plugin_host/printable.h"
#include "plugin_protocol/fd.h"
#include "plugin_protocol/os_io.h"

namespace brindle::host {
namespace {

// 4 << 20 is 4,194,304 bytes, so a 9 MiB file takes three reads.
constexpr std::size_t CHUNK = 4u << 20;

}  // namespace

std::expected<void, InputError> check_regular_input(const std::string& path) {
  struct stat st;
  // A path that stat cannot reach passes here; read_input_file reports that error itself.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected(InputError{"not a regular file: " + printable(path)});
  return {};
}

std::expected<std::vector<std::uint8_t>, InputError> read_input_file(const std::string& path, std::uint64_t cap,
                                                                     const InTime& in_time) {
  const auto cannot = [&](int error) {
    return std::unexpected(InputError{"cannot read " + printable(path) + ": " + os_error_text(error)});
  };
  // O_NONBLOCK: a FIFO without a writer must not hold up the open.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return cannot(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return cannot(errno);
  // The check is on the opened descriptor, so what is read is what was checked. A symlink to
  // /dev/zero resolves to a character device and is refused.
  if (!S_ISREG(st.st_mode)) return std::unexpected(InputError{"not a regular file: " + printable(path)});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The cap is checked before allocating: a 5000-byte file with a cap of 4999 is refused.
  if (size > cap) return std::unexpected(InputError{printable(path) + " is larger than " + std::to_string(cap) + " bytes"});
  std::vector<std::uint8_t> bytes(size);
  const auto start = std::chrono::steady_clock::now();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The callback is asked before every chunk, the first included, with the time since this loop
    // began.
    if (in_time) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (!in_time(spent))
        return std::unexpected(InputError{"no answer after " + std::to_string(spent.count()) + " ms", true});
    }
    // Reading stops at the size fstat reported, so a file that grows meanwhile is not read past
    // that size.
    const ssize_t r = ::read(fd.get(), bytes.data() + done, std::min(CHUNK, bytes.size() - done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return cannot(errno);
    if (r == 0) break;  // shrunk since it was opened
    done += static_cast<std::size_t>(r);
  }
  // If the file shrank, the vector is trimmed to the bytes actually read.
  bytes.resize(done);
  return bytes;
}

}  // namespace brindle::host
