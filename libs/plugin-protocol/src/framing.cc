/*
 * Reads the Cap'n Proto stream framing from a socket or from memory through one template. The
 * header, segment table and body are read in that order. The segment count and the total size are
 * checked before the body buffer is allocated. `connect_to_host` builds a Linux abstract socket
 * address from the name's bytes, and `write_message` sends through `write_all` in socket mode.
 */
#include "plugin_protocol/framing.h"
#include "plugin_protocol/os_io.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace brindle {
namespace {

// Little-endian: the bytes 01 02 00 00 give 513.
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string premature_end() { return "premature end of input while reading a message"; }

}  // namespace


std::expected<Fd, std::string> connect_to_host(std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    return std::unexpected("interior nul bytes are not allowed inside Unix domain socket names");
  sockaddr_un addr{};
  // The leading zero byte takes one place of sun_path (108 bytes on Linux), so names of up to 107
  // bytes fit.
  if (name.size() + 1 > sizeof(addr.sun_path))
    return std::unexpected("local socket name length exceeds capacity of sun_path of sockaddr_un");
  addr.sun_family = AF_UNIX;
  // A zero first byte puts the name in the abstract namespace instead of the filesystem.
  addr.sun_path[0] = '\0';
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // The length covers the zero byte and the name, with no terminating nul, so the name's bytes
  // alone form the address.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  // SOCK_CLOEXEC keeps the connection from passing to programs the plug-in starts.
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::unexpected(os_error_text(errno));
  return fd;
}

namespace {

// Receives from the socket; recv() is retried only when interrupted.
// Each source says whether it may still supply `n` bytes, so that a memory
// source refuses a truncated body before the buffer for it is allocated.
struct SocketSource {
  int fd;
  // A socket cannot tell ahead how much will arrive, so it never refuses here.
  bool may_supply(std::size_t) const { return true; }
  std::expected<std::size_t, std::string> some(void* buf, std::size_t len) {
    for (;;) {
      const ssize_t n = ::recv(fd, buf, len, 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
  }
};

struct MemorySource {
  std::span<const std::uint8_t> bytes;
  // Lets a truncated memory input fail before read_framed resizes the body buffer.
  bool may_supply(std::size_t n) const { return n <= bytes.size(); }
  std::expected<std::size_t, std::string> some(void* buf, std::size_t len) {
    const std::size_t n = std::min(len, bytes.size());
    if (n) std::memcpy(buf, bytes.data(), n);
    bytes = bytes.subspan(n);
    return n;
  }
};

// Fills `len` bytes; end of stream before that is an error.
template <typename Source>
std::expected<void, std::string> exactly(Source& src, void* buf, std::size_t len) {
  auto* p = static_cast<std::uint8_t*>(buf);
  for (std::size_t got = 0; got < len;) {
    auto n = src.some(p + got, len - got);
    if (!n) return std::unexpected(n.error());
    // A zero-byte receive means end of stream, which inside a message is an error.
    if (*n == 0) return std::unexpected(premature_end());
    got += *n;
  }
  return {};
}

template <typename Source>
std::expected<std::optional<FramedMessage>, std::string> read_framed(Source& src) {
  std::uint8_t header[8];
  // The first receive alone decides whether the peer ended cleanly.
  auto first = src.some(header, sizeof header);
  if (!first) return std::unexpected(first.error());
  // Nothing at all before end of stream is the clean end; a header cut short is handled by
  // `exactly` as an error.
  if (*first == 0) return std::optional<FramedMessage>{};
  if (auto rest = exactly(src, header + *first, 8 - *first); !rest) return std::unexpected(rest.error());

  const std::uint32_t count_minus_one = get_u32(header);
  // The header holds the count minus one, so 511 or more means more than 511 segments. Checking
  // before adding one avoids overflow: 0xFFFFFFFF is reported as 4294967296.
  if (count_minus_one >= MAX_SEGMENT_COUNT)
    return std::unexpected("message has too many segments (" + std::to_string(std::uint64_t{count_minus_one} + 1) +
                           ")");
  const std::uint32_t count = count_minus_one + 1;

  FramedMessage msg;
  msg.segment_sizes.reserve(count);
  msg.segment_sizes.push_back(get_u32(header + 4));
  if (count > 1) {
    // The table after the 8-byte header holds the other count - 1 sizes, padded to a multiple of 8
    // bytes: count 2 gives 8 bytes (one size and padding), and count 3 also gives 8 bytes (two
    // sizes).
    std::vector<std::uint8_t> table((count * 4) & ~std::size_t{7});
    if (auto got = exactly(src, table.data(), table.size()); !got) return std::unexpected(got.error());
    for (std::uint32_t i = 1; i < count; ++i) msg.segment_sizes.push_back(get_u32(table.data() + (i - 1) * 4));
  }

  std::uint64_t total = 0;
  // At most 511 32-bit sizes, so the 64-bit sum cannot overflow.
  for (auto s : msg.segment_sizes) total += s;
  if (total > MAX_MESSAGE_WORDS)
    return std::unexpected("message too large: " + std::to_string(total) + " words exceed the limit of " +
                           std::to_string(MAX_MESSAGE_WORDS));

  if (!src.may_supply(total * 8)) return std::unexpected(premature_end());
  // The body goes into 64-bit words, which keeps all segments 8-byte aligned, one after another.
  msg.words.resize(total);
  if (auto got = exactly(src, msg.words.data(), total * 8); !got) return std::unexpected(got.error());
  return std::optional<FramedMessage>(std::move(msg));
}

}  // namespace

std::expected<std::optional<FramedMessage>, std::string> read_message(int fd) {
  SocketSource src{fd};
  return read_framed(src);
}

std::expected<std::optional<FramedMessage>, std::string> read_message(std::span<const std::uint8_t> bytes) {
  MemorySource src{bytes};
  return read_framed(src);
}

std::expected<void, std::string> write_message(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, bytes, DescriptorKind::socket);
}

}  // namespace brindle
