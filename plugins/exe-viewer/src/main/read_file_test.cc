// Reading a file by path: mapped, and safe against the file being cut
// short while it is mapped, without hiding any other bus error; files
// without a size read to their end.
#include "main/read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/userfaultfd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "main/report.h"
#include "testing/tool_output.h"

namespace brindle::exe {
namespace {

const std::size_t PAGE = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Makes the pages of a mapping that are missing from the page cache raise
// SIGBUS (BUS_ADRERR) when read, as the kernel does for a page it could not
// read from the disk. Works on files in tmpfs, where a punched hole is a
// missing page; needs the userfaultfd system call, which containers may
// refuse.
class UnreadablePages {
 public:
  UnreadablePages(const void* start, std::size_t size) {
    fd_ = static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY));
    uffdio_api api{};
    api.api = UFFD_API;
    api.features = UFFD_FEATURE_SIGBUS;
    uffdio_register range{};
    range.range.start = reinterpret_cast<std::uintptr_t>(start);
    range.range.len = (size + PAGE - 1) / PAGE * PAGE;
    range.mode = UFFDIO_REGISTER_MODE_MISSING;
    if (fd_ < 0) {
      fail("userfaultfd");
    } else if (::ioctl(fd_, UFFDIO_API, &api) != 0) {
      fail("UFFDIO_API");
    } else if (::ioctl(fd_, UFFDIO_REGISTER, &range) != 0) {
      fail("UFFDIO_REGISTER");
    }
  }
  ~UnreadablePages() {
    if (fd_ >= 0) ::close(fd_);
  }
  UnreadablePages(const UnreadablePages&) = delete;
  UnreadablePages& operator=(const UnreadablePages&) = delete;

  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;

  void fail(const char* what) { error_ = std::string(what) + ": " + std::strerror(errno); }
};

// A file of tmpfs (where pages can be made unreadable) holding a fixture,
// removed on destruction.
class FileInMemory {
 public:
  explicit FileInMemory(const std::vector<std::uint8_t>& bytes) {
    int fd = ::mkstemp(path_);
    if (fd < 0) std::abort();
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written) std::abort();
  }
  ~FileInMemory() { ::unlink(path_); }
  FileInMemory(const FileInMemory&) = delete;
  FileInMemory& operator=(const FileInMemory&) = delete;

  const char* path() const { return path_; }
  // Drops `page` from the page cache, leaving a hole the size keeps.
  bool punch(std::size_t page) const {
    int fd = ::open(path_, O_RDWR | O_CLOEXEC);
    const bool punched =
        fd >= 0 && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(page * PAGE),
                               static_cast<off_t>(PAGE)) == 0;
    if (fd >= 0) ::close(fd);
    return punched;
  }

 private:
  char path_[64] = "/dev/shm/exe-viewer-read-XXXXXX";
};

// Pages of a mapped file that another process cuts off by truncating it,
// or that cannot be read although the file still has them: every such page
// reads as zeros, so the reader runs to its end; the mapping is intact
// after a truncation only, and a page lost within the file shows as the
// system's I/O error.
TEST(ReadFile, PagesLostWhileMapped) {
  const std::vector<std::uint8_t> original = test::read_fixture("elf-x86_64-gcc.so");
  ASSERT_GT(original.size(), 3 * PAGE);  // three whole pages and a partial one
  const std::string io_error = std::string(std::strerror(EIO)) + " (os error 5)";
  const std::string elf_report = "== Executable info ==\n  Format:     ELF 64-bit";
  const struct {
    const char* what;
    std::optional<off_t> truncate_to;
    std::vector<std::size_t> unreadable;  // pages
    std::string failure;                  // of intact(), empty for none
    std::string report_start;
  } cases[] = {
      {"truncated to 100 bytes", 100, {}, "", elf_report},
      {"truncated to nothing", 0, {}, "", "Failed to parse executable: "},
      {"truncated inside the third page", static_cast<off_t>(2 * PAGE + 10), {}, "", elf_report},
      {"the second page cannot be read", std::nullopt, {1}, io_error, elf_report},
      {"the last, partial page cannot be read", std::nullopt, {3}, io_error, elf_report},
      {"the first page cannot be read", std::nullopt, {0}, io_error, "Failed to parse executable: "},
      {"truncated, and a page before the new end cannot be read", static_cast<off_t>(2 * PAGE + 10), {1}, io_error,
       elf_report},
  };
  std::string unavailable;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileInMemory file(original);
    for (std::size_t page : c.unreadable) {
      ASSERT_TRUE(file.punch(page)) << std::strerror(errno);
    }
    auto bytes = read_whole_file(file.path());
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    ASSERT_EQ(bytes->size(), original.size());
    std::optional<UnreadablePages> unreadable;
    if (!c.unreadable.empty()) {
      unreadable.emplace(bytes->view().data(), bytes->size());
      if (!unreadable->error().empty()) {
        unavailable = unreadable->error();
        continue;
      }
    }
    if (c.truncate_to) {
      ASSERT_EQ(::truncate(file.path(), *c.truncate_to), 0);
    }

    std::vector<std::uint8_t> expected = original;
    const std::size_t end = c.truncate_to ? static_cast<std::size_t>(*c.truncate_to) : original.size();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i >= end || std::ranges::count(c.unreadable, i / PAGE) > 0) expected[i] = 0;
    }
    const Bytes view = bytes->view();
    const std::vector<std::uint8_t> read(view.begin(), view.end());
    EXPECT_TRUE(read == expected);
    const std::string report = build_report(view);
    EXPECT_TRUE(report.starts_with(c.report_start)) << report;
    EXPECT_TRUE(report.ends_with("\n")) << report;
    const auto intact = bytes->intact();
    EXPECT_EQ(intact ? std::string() : intact.error(), c.failure);
  }
  if (!unavailable.empty()) GTEST_SKIP() << "pages could not be made unreadable here (" << unavailable << ")";
}

// The guard's judgement of a fault, from the file's size at that moment.
// The kernel fills the page that holds the file's end with zeros past it,
// so a fault there is never a truncation.
TEST(ReadFile, FaultsJudgedByTheFilesSizeAtTheFault) {
  const std::size_t mapped = 4 * PAGE;
  const struct {
    const char* what;
    std::size_t offset;
    std::optional<off_t> file_size;
    MappedFault fault;
  } cases[] = {
      {"page past the new end", 2 * PAGE + 7, static_cast<off_t>(2 * PAGE), MappedFault::past_end},
      {"first byte past the new end", 2 * PAGE, static_cast<off_t>(2 * PAGE), MappedFault::past_end},
      {"truncated to nothing", 0, 0, MappedFault::past_end},
      {"page holding the new end", 2 * PAGE + 7, static_cast<off_t>(2 * PAGE + 1), MappedFault::lost},
      {"file still whole", PAGE, static_cast<off_t>(mapped), MappedFault::lost},
      {"file grew", 3 * PAGE, static_cast<off_t>(2 * mapped), MappedFault::lost},
      {"size unknown", 3 * PAGE, std::nullopt, MappedFault::lost},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_mapped_fault(c.offset, c.file_size, PAGE), c.fault) << c.what;
  }
}

// A mapping of a file of two pages that the test truncates to nothing, at
// `at` if given: reading it raises a bus error outside any mapping
// read_whole_file made.
class ForeignTruncatedMapping {
 public:
  explicit ForeignTruncatedMapping(const void* at = nullptr) : size_(2 * PAGE) {
    char path[] = "/tmp/exe-viewer-foreign-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size_)) != 0) std::abort();
    void* p = ::mmap(const_cast<void*>(at), size_, PROT_READ, MAP_PRIVATE | (at ? MAP_FIXED_NOREPLACE : 0), fd, 0);
    if (p == MAP_FAILED || (at && p != at)) std::abort();
    data_ = static_cast<volatile const std::uint8_t*>(p);
    if (::ftruncate(fd, 0) != 0) std::abort();
    ::close(fd);
    ::unlink(path);
  }
  // A read that faults; it returns only if the fault is papered over.
  std::uint8_t read_last_page() const { return data_[size_ - 1]; }

 private:
  std::size_t size_;
  volatile const std::uint8_t* data_;
};

// The file the guard is installed with, kept mapped while the faults come.
FileBytes guarded_file() {
  auto bytes = read_whole_file(test::fixture_path("elf-x86_64-gcc.so"));
  if (!bytes) std::abort();
  return std::move(*bytes);
}

std::uint8_t read_sink = 0;  // where the faulting reads go

// What an earlier handler saw while it ran, as its exit status: 64, plus 1
// when it was given the fault's own siginfo, 2 when SIGUSR1 was blocked, 4
// when SIGBUS was.
int seen(const siginfo_t* info) {
  sigset_t blocked;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  return 64 + (info != nullptr && info->si_code == BUS_ADRERR ? 1 : 0) + (sigismember(&blocked, SIGUSR1) ? 2 : 0) +
         (sigismember(&blocked, SIGBUS) ? 4 : 0);
}
void exit_plain(int) { ::_exit(seen(nullptr)); }
void exit_siginfo(int, siginfo_t* info, void*) { ::_exit(seen(info)); }
// A handler that returns the first time and exits with 99 the second.
int returning_calls = 0;
void returning(int) {
  if (++returning_calls == 2) ::_exit(99);
}
void returning_siginfo(int, siginfo_t*, void*) {}

enum class Earlier {
  none,        // SIG_DFL
  spent,       // SIG_DFL with SA_SIGINFO, left by a one-shot siginfo handler that fired
  ignored,     // SIG_IGN with SA_SIGINFO
  plain,       // exit_plain
  siginfo,     // exit_siginfo
  returning,   // returning, one-shot (SA_RESETHAND)
};

// Sets the disposition the guard will find, in a death test's process (which
// leaves no core file behind).
void install_earlier(Earlier kind, int flags, bool mask_usr1) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  struct sigaction earlier {};
  sigemptyset(&earlier.sa_mask);
  if (mask_usr1) sigaddset(&earlier.sa_mask, SIGUSR1);
  earlier.sa_flags = flags;
  switch (kind) {
    case Earlier::none:
      earlier.sa_handler = SIG_DFL;
      break;
    case Earlier::spent:
      earlier.sa_sigaction = returning_siginfo;
      earlier.sa_flags |= SA_SIGINFO | SA_RESETHAND;
      break;
    case Earlier::ignored:
      earlier.sa_handler = SIG_IGN;
      earlier.sa_flags |= SA_SIGINFO;
      break;
    case Earlier::plain:
      earlier.sa_handler = exit_plain;
      break;
    case Earlier::siginfo:
      earlier.sa_sigaction = exit_siginfo;
      earlier.sa_flags |= SA_SIGINFO;
      break;
    case Earlier::returning:
      earlier.sa_handler = returning;
      earlier.sa_flags |= SA_RESETHAND;
      break;
  }
  if (::sigaction(SIGBUS, &earlier, nullptr) != 0) std::abort();
  if (kind == Earlier::spent) ::raise(SIGBUS);  // the one call; the kernel resets the handler, keeping the flags
}

enum class Trigger { fault, raise, raise_twice };

struct Outcome {
  bool killed;  // by `value`, else exited with it
  int value;
};
constexpr Outcome killed_by_sigbus{true, SIGBUS};
constexpr Outcome exits(int status) { return {false, status}; }

// Bus errors that are not a read inside a file the plug-in mapped go on
// as if the guard were not there: the earlier disposition's special values
// are honoured whatever flags came with them, and an earlier handler runs
// with its mask, the signal blocked unless it asked for SA_NODEFER, and
// only once when it asked for SA_RESETHAND. Each case runs in a fresh
// process, where the guard is installed after the earlier disposition.
TEST(ReadFile, OtherBusErrorsAreNotMendedButPassedOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* what;
    Earlier earlier;
    int flags;
    bool mask_usr1;
    Trigger trigger;
    Outcome outcome;
  } cases[] = {
      {"default, fault", Earlier::none, 0, false, Trigger::fault, killed_by_sigbus},
      {"default, raised", Earlier::none, 0, false, Trigger::raise, killed_by_sigbus},
      {"default left by a one-shot handler, fault", Earlier::spent, 0, false, Trigger::fault, killed_by_sigbus},
      {"default left by a one-shot handler, raised", Earlier::spent, 0, false, Trigger::raise, killed_by_sigbus},
      {"ignored with SA_SIGINFO, fault", Earlier::ignored, 0, false, Trigger::fault, killed_by_sigbus},
      {"ignored with SA_SIGINFO, raised", Earlier::ignored, 0, false, Trigger::raise, exits(7)},
      {"plain handler, fault", Earlier::plain, 0, false, Trigger::fault, exits(64 + 4)},
      {"plain handler, raised", Earlier::plain, 0, false, Trigger::raise, exits(64 + 4)},
      {"siginfo handler, fault", Earlier::siginfo, 0, false, Trigger::fault, exits(64 + 1 + 4)},
      {"siginfo handler, raised", Earlier::siginfo, 0, false, Trigger::raise, exits(64 + 4)},
      {"handler masking SIGUSR1", Earlier::siginfo, 0, true, Trigger::fault, exits(64 + 1 + 2 + 4)},
      {"handler with SA_NODEFER", Earlier::siginfo, SA_NODEFER, false, Trigger::fault, exits(64 + 1)},
      {"one-shot handler that returns, fault", Earlier::returning, 0, false, Trigger::fault, killed_by_sigbus},
      {"one-shot handler that returns, raised twice", Earlier::returning, 0, false, Trigger::raise_twice,
       killed_by_sigbus},
  };
  for (const auto& c : cases) {
    const Outcome outcome = c.outcome;
    const std::function<bool(int)> as_expected = [outcome](int status) {
      return outcome.killed ? WIFSIGNALED(status) && WTERMSIG(status) == outcome.value
                            : WIFEXITED(status) && WEXITSTATUS(status) == outcome.value;
    };
    EXPECT_EXIT(
        {
          install_earlier(c.earlier, c.flags, c.mask_usr1);
          FileBytes held = guarded_file();
          ForeignTruncatedMapping foreign;
          if (c.trigger == Trigger::fault) {
            read_sink = foreign.read_last_page();
          } else {
            ::raise(SIGBUS);
            if (c.trigger == Trigger::raise_twice) ::raise(SIGBUS);
          }
          ::_exit(7);
        },
        as_expected, "")
        << c.what;
  }
}

// A mapping the plug-in has let go of is no longer mended, where a later
// mapping of another file takes its place.
TEST(ReadFile, ReleasedMappingsAreNotMended) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_earlier(Earlier::none, 0, false);
        const void* at = nullptr;
        {
          FileBytes released = guarded_file();
          at = released.view().data();
        }
        ForeignTruncatedMapping foreign(at);
        read_sink = foreign.read_last_page();
      },
      testing::KilledBySignal(SIGBUS), "");
}

// procfs files report a size of 0 and still have content.
TEST(ReadFile, FilesWithoutASizeAreReadToTheirEnd) {
  auto bytes = read_whole_file("/proc/self/status");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  std::string_view text = as_chars(bytes->view());
  EXPECT_TRUE(text.starts_with("Name:")) << text;
  EXPECT_NE(text.find("\nVmRSS:"), std::string_view::npos);
  EXPECT_TRUE(bytes->intact());
}

}  // namespace
}  // namespace brindle::exe
