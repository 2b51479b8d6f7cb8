/*
 * Turns errno values into readable text and writes a byte buffer in full. Writes are retried after
 * EINTR and after short writes, and socket writes use send with MSG_NOSIGNAL.
 */
#include "plugin_protocol/os_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brindle {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  // The number is always appended, so callers and tests can match on "os error N".
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes, DescriptorKind to) {
  while (!bytes.empty()) {
    const ssize_t n = to == DescriptorKind::socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                            : ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // A write that takes no bytes is reported instead of looping forever.
    if (n == 0) return std::unexpected(std::string("wrote nothing"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view text, DescriptorKind to) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), to);
}

}  // namespace brindle
