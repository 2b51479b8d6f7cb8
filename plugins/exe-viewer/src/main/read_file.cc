#include "main/read_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "plugin_protocol/fd.h"
#include "plugin_protocol/os_io.h"

namespace brindle::exe {

namespace {

using brindle::os_error_text;

constexpr std::size_t FIRST_READ_ROOM = 8192;

// The bus-error guard. A signal handler is given nothing but the signal,
// so what it needs lies in static storage: the live file mappings it may
// mend (lock-free atomics, read by the handler), the disposition that was
// installed before it, and the page size, taken when it is installed.
constexpr std::size_t GUARDED_MAPPINGS = 16;

struct GuardedMapping {
  std::atomic<std::uintptr_t> start{0};  // 0: a free slot
  std::atomic<std::size_t> size{0};      // 0: not (yet, or any more) guarded
  std::atomic<int> fd{-1};               // the mapped file, for its size at a fault
  std::atomic<bool> lost{false};         // a page of the file was lost to an I/O error
};

struct BusGuard {
  GuardedMapping mappings[GUARDED_MAPPINGS];
  struct sigaction earlier {};
  // A one-shot earlier handler (SA_RESETHAND) has had its one call: the
  // kernel would have reset the disposition to the default on delivery.
  std::atomic<bool> earlier_spent{false};
  std::uintptr_t page = 0;
};

constinit BusGuard bus_guard;

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler reads the mappings without locks");

// A fault inside a live file mapping: a page of zeros goes where the
// file's page was, and the read is retried; a page lost to an I/O error is
// remembered as lost. False for an address outside every mapping.
bool mend(std::uintptr_t address) {
  for (GuardedMapping& m : bus_guard.mappings) {
    const std::size_t size = m.size.load();
    const std::uintptr_t start = m.start.load();
    if (size == 0 || address < start || address - start >= size) continue;
    struct stat st {};
    std::optional<off_t> file_size;
    if (::fstat(m.fd.load(), &st) == 0) file_size = st.st_size;
    if (classify_mapped_fault(address - start, file_size, bus_guard.page) == MappedFault::lost) m.lost.store(true);
    void* page = reinterpret_cast<void*>(address & ~(bus_guard.page - 1));
    return ::mmap(page, bus_guard.page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
  }
  return false;
}

// The system's default action for `signal` (for SIGBUS: the process ends
// with a core dump).
[[noreturn]] void default_action(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of SIGBUS ends the process
}

// Every other bus error is handled as it would have been without us. The
// special dispositions are checked before SA_SIGINFO: Linux keeps the flags
// of a one-shot handler after it fired, so SIG_DFL may come with
// SA_SIGINFO. A handler is called as the kernel would have called it: with
// its own mask and, unless it asked for SA_NODEFER, the signal itself
// blocked while it runs, and only once if it asked for SA_RESETHAND.
void pass_on(int signal, siginfo_t* info, void* context) {
  const struct sigaction& earlier = bus_guard.earlier;
  if (earlier.sa_handler == SIG_IGN) {
    // Ignoring works for a signal another process sent (si_code 0 or
    // below); a fault the kernel raises ends the process whatever we do.
    if (info->si_code <= 0) return;
    default_action(signal);
  }
  if (earlier.sa_handler == SIG_DFL) default_action(signal);
  if ((earlier.sa_flags & SA_RESETHAND) != 0 && bus_guard.earlier_spent.exchange(true)) default_action(signal);

  sigset_t blocked = earlier.sa_mask;
  if ((earlier.sa_flags & SA_NODEFER) == 0) sigaddset(&blocked, signal);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &before);
  if ((earlier.sa_flags & SA_SIGINFO) != 0) {
    earlier.sa_sigaction(signal, info, context);
  } else {
    earlier.sa_handler(signal);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
  if (info->si_code == BUS_ADRERR && mend(reinterpret_cast<std::uintptr_t>(info->si_addr))) return;
  pass_on(signal, info, context);
}

// Installs the handler once per process; false when it could not be. It
// runs on the alternate stack, and restarts interrupted calls, when the
// earlier handler asked for that, so that the earlier handler it calls
// finds what it was installed with.
bool install_bus_guard() {
  static const bool installed = [] {
    bus_guard.page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (::sigaction(SIGBUS, nullptr, &bus_guard.earlier) != 0) return false;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER | (bus_guard.earlier.sa_flags & (SA_ONSTACK | SA_RESTART));
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  return installed;
}

// Puts [start, start + size) of the file `fd` under the guard: the slot it
// took, or -1 when every slot is taken.
int guard_mapping(const void* start, std::size_t size, int fd) {
  const auto at = reinterpret_cast<std::uintptr_t>(start);
  for (std::size_t i = 0; i < GUARDED_MAPPINGS; ++i) {
    std::uintptr_t free = 0;
    GuardedMapping& m = bus_guard.mappings[i];
    if (m.start.compare_exchange_strong(free, at)) {
      m.fd.store(fd);
      m.lost.store(false);
      m.size.store(size);  // last: the handler looks at a slot only once it has a size
      return static_cast<int>(i);
    }
  }
  return -1;
}

void unguard_mapping(int slot) {
  if (slot < 0) return;
  GuardedMapping& m = bus_guard.mappings[slot];
  m.size.store(0);
  m.fd.store(-1);
  m.start.store(0);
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
  if (!buffer.data()) return std::unexpected(os_error_text(errno));
  std::size_t filled = 0;
  while (true) {
    if (filled == buffer.capacity()) {
      ReadBuffer larger(buffer.capacity() * 2);
      if (!larger.data()) return std::unexpected(os_error_text(errno));
      std::memcpy(larger.data(), buffer.data(), filled);
      buffer.swap(larger);
    }
    ssize_t n = ::read(fd, buffer.data() + filled, buffer.capacity() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return buffer.release(filled);
}

}  // namespace

MappedFault classify_mapped_fault(std::size_t offset, std::optional<off_t> file_size, std::size_t page) {
  const std::size_t page_start = offset - offset % page;
  if (file_size && *file_size >= 0 && page_start >= static_cast<std::uint64_t>(*file_size)) return MappedFault::past_end;
  return MappedFault::lost;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      size_(std::exchange(other.size_, 0)),
      file_(std::move(other.file_)),
      guard_slot_(std::exchange(other.guard_slot_, -1)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    size_ = std::exchange(other.size_, 0);
    file_ = std::move(other.file_);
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
  file_.reset();
}

std::expected<void, std::string> FileBytes::intact() const {
  if (guard_slot_ >= 0 && bus_guard.mappings[guard_slot_].lost.load()) return std::unexpected(os_error_text(EIO));
  return {};
}

std::expected<FileBytes, std::string> read_whole_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string(ERR_NUL_IN_PATH));
  std::string cpath(path);
  // O_NONBLOCK keeps a FIFO from blocking the open; such files are refused
  // below anyway.
  Fd fd(::open(cpath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  // A device or pipe can stream without end (/dev/zero) and would grow the
  // buffer until memory runs out.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string(ERR_NOT_REGULAR));

  // Mapped only under the guard; should it be missing (or all its slots
  // taken), the file is read into memory instead.
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size > 0 && install_bus_guard()) {
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p != MAP_FAILED) {
      if (int slot = guard_mapping(p, size, fd.get()); slot >= 0) {
        return FileBytes(static_cast<std::uint8_t*>(p), size, std::move(fd), slot);
      }
      ::munmap(p, size);
    }
  }
  return read_all(fd.get(), size);
}

}  // namespace brindle::exe
