#include "main/read_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "plugin_protocol/fd.h"

namespace brindle::exe {

namespace {

std::string os_error(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

constexpr std::size_t FIRST_READ_ROOM = 8192;

// A read past the end of a mapped file that another process truncated:
// a page of zeros goes where the file's page was, and the read is retried.
// Any other bus error gets the default action when the fault comes again.
void on_bus_error(int, siginfo_t* info, void*) {
  if (info->si_code == BUS_ADRERR) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    void* at = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(info->si_addr) & ~(page - 1));
    if (::mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) return;
  }
  ::signal(SIGBUS, SIG_DFL);
}

// Installs the handler once per process.
void guard_against_truncation() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  (void)installed;
}

// Anonymous memory being filled, unmapped unless released.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t capacity) : capacity_(capacity) {
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() {
    if (data_) ::munmap(data_, capacity_);
  }
  std::uint8_t* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  void swap(ReadBuffer& other) {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
  }
  FileBytes release(std::size_t size) { return FileBytes(std::exchange(data_, nullptr), capacity_, size); }

 private:
  std::uint8_t* data_;
  std::size_t capacity_;
};

// Reads `fd` to its end into anonymous memory, starting with room for
// `expected` bytes and doubling when the file turns out longer (procfs
// files report 0).
std::expected<FileBytes, std::string> read_all(int fd, std::size_t expected) {
  ReadBuffer buffer(expected > 0 ? expected : FIRST_READ_ROOM);
  if (!buffer.data()) return std::unexpected(os_error(errno));
  std::size_t filled = 0;
  while (true) {
    if (filled == buffer.capacity()) {
      ReadBuffer larger(buffer.capacity() * 2);
      if (!larger.data()) return std::unexpected(os_error(errno));
      std::memcpy(larger.data(), buffer.data(), filled);
      buffer.swap(larger);
    }
    ssize_t n = ::read(fd, buffer.data() + filled, buffer.capacity() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return buffer.release(filled);
}

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      size_(std::exchange(other.size_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, mapped_);
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() {
  if (data_) ::munmap(data_, mapped_);
}

std::expected<FileBytes, std::string> read_whole_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string(ERR_NUL_IN_PATH));
  std::string cpath(path);
  // O_NONBLOCK keeps a FIFO from blocking the open; such files are refused
  // below anyway.
  Fd fd(::open(cpath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
  // A device or pipe can stream without end (/dev/zero) and would grow the
  // buffer until memory runs out.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(ERR_NOT_REGULAR));

  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > 0) {
    guard_against_truncation();
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p != MAP_FAILED) return FileBytes(static_cast<std::uint8_t*>(p), size, size);
  }
  return read_all(fd.get(), size);
}

}  // namespace brindle::exe
