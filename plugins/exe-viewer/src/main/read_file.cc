#include "main/read_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// The truncation guard. A signal handler is given nothing but the signal,
// so what it needs lies in static storage: the live file mappings it may
// mend (lock-free atomics, read by the handler), the handler that was
// installed before it, and the page size, taken when it is installed.
constexpr std::size_t GUARDED_MAPPINGS = 16;

struct GuardedMapping {
  std::atomic<std::uintptr_t> start{0};  // 0: a free slot
  std::atomic<std::size_t> size{0};
};

struct BusGuard {
  GuardedMapping mappings[GUARDED_MAPPINGS];
  struct sigaction earlier {};
  std::uintptr_t page = 0;
};

constinit BusGuard bus_guard;

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free,
              "the handler reads the mappings without locks");

// A read past the end of a live file mapping whose file another process
// truncated: a page of zeros goes where the file's page was, and the read
// is retried. False for any other address.
bool mend(std::uintptr_t address) {
  for (const GuardedMapping& m : bus_guard.mappings) {
    const std::size_t size = m.size.load();
    const std::uintptr_t start = m.start.load();
    if (size == 0 || address < start || address - start >= size) continue;
    void* page = reinterpret_cast<void*>(address & ~(bus_guard.page - 1));
    return ::mmap(page, bus_guard.page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
  }
  return false;
}

// Every other bus error is handled as it would have been without us: by
// the earlier handler, or by the system's default action.
void pass_on(int signal, siginfo_t* info, void* context) {
  const struct sigaction& earlier = bus_guard.earlier;
  if (earlier.sa_flags & SA_SIGINFO) {
    earlier.sa_sigaction(signal, info, context);
    return;
  }
  if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN) {
    earlier.sa_handler(signal);
    return;
  }
  // Ignoring works for a signal another process sent (si_code 0 or
  // below); a fault the kernel raises ends the process whatever we do.
  if (earlier.sa_handler == SIG_IGN && info->si_code <= 0) return;
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (info->si_code == BUS_ADRERR && mend(reinterpret_cast<std::uintptr_t>(info->si_addr))) return;
  pass_on(signal, info, context);
}

// Installs the handler once per process; false when it could not be.
bool guard_against_truncation() {
  static const bool installed = [] {
    bus_guard.page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (::sigaction(SIGBUS, nullptr, &bus_guard.earlier) != 0) return false;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  return installed;
}

// Puts [start, start + size) under the guard: the slot it took, or -1
// when every slot is taken.
int guard_mapping(const void* start, std::size_t size) {
  const auto at = reinterpret_cast<std::uintptr_t>(start);
  for (std::size_t i = 0; i < GUARDED_MAPPINGS; ++i) {
    std::uintptr_t free = 0;
    if (bus_guard.mappings[i].start.compare_exchange_strong(free, at)) {
      bus_guard.mappings[i].size.store(size);
      return static_cast<int>(i);
    }
  }
  return -1;
}

void unguard_mapping(int slot) {
  if (slot < 0) return;
  bus_guard.mappings[slot].size.store(0);
  bus_guard.mappings[slot].start.store(0);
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
      size_(std::exchange(other.size_, 0)),
      guard_slot_(std::exchange(other.guard_slot_, -1)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    size_ = std::exchange(other.size_, 0);
    guard_slot_ = std::exchange(other.guard_slot_, -1);
  }
  return *this;
}

FileBytes::~FileBytes() { release(); }

// The guard lets go of the mapping before it is gone, so that a fault at
// an address that is later reused is never taken for one of the file's.
void FileBytes::release() {
  unguard_mapping(std::exchange(guard_slot_, -1));
  if (data_) ::munmap(data_, mapped_);
  data_ = nullptr;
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

  // Mapped only under the guard; should it be missing (or all its slots
  // taken), the file is read into memory instead.
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > 0 && guard_against_truncation()) {
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p != MAP_FAILED) {
      if (int slot = guard_mapping(p, size); slot >= 0) return FileBytes(static_cast<std::uint8_t*>(p), size, size, slot);
      ::munmap(p, size);
    }
  }
  return read_all(fd.get(), size);
}

}  // namespace brindle::exe
