// The two small things every module that talks to the system needs alike:
// the text of an errno value, and a write that goes on until all bytes are
// out.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace brindle {

// "<strerror> (os error N)", safe to call from several threads.
std::string os_error_text(int err);

enum class DescriptorKind {
  file,    // write(2)
  socket,  // send(2) with MSG_NOSIGNAL: a closed peer is an error, never SIGPIPE
};

// Writes all of `bytes` to `fd`, again after an interruption or a short
// write. Fails with os_error_text, or "wrote nothing" when the descriptor
// takes no byte; what was written before a failure stays written.
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes, DescriptorKind to = DescriptorKind::file);
std::expected<void, std::string> write_all(int fd, std::string_view text, DescriptorKind to = DescriptorKind::file);

}  // namespace brindle
