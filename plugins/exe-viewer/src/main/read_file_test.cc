// Reading a file by path: mapped, and safe against the file being cut
// short while it is mapped, without hiding any other bus error; files
// without a size read to their end.
#include "main/read_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "main/report.h"
#include "testing/tool_output.h"

namespace brindle::exe {
namespace {

// Another process truncating the file while the plug-in reads it: the
// pages past the new end read as zeros, and the report is still written.
TEST(ReadFile, FileTruncatedWhileMappedReadsAsZeros) {
  char path[] = "/tmp/exe-viewer-truncated-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto original = test::read_fixture("elf-x86_64-gcc.so");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(original.data()),
                                              static_cast<std::streamsize>(original.size()));
  auto bytes = read_whole_file(path);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  ASSERT_EQ(bytes->size(), original.size());
  ASSERT_GT(original.size(), 3 * 4096u);
  ASSERT_EQ(::truncate(path, 100), 0);
  std::filesystem::remove(path);

  Bytes view = bytes->view();
  EXPECT_TRUE(std::equal(view.begin(), view.begin() + 100, original.begin()));
  EXPECT_TRUE(std::all_of(view.begin() + 100, view.end(), [](std::uint8_t b) { return b == 0; }));
  std::string report = build_report(view);
  EXPECT_TRUE(report.starts_with("== Executable info ==\n  Format:     ELF 64-bit")) << report;
  EXPECT_TRUE(report.ends_with("\n")) << report;
}

// A mapping of a file of two pages that the test truncates to nothing, at
// `at` if given: reading it raises a bus error outside any mapping
// read_whole_file made.
class ForeignTruncatedMapping {
 public:
  explicit ForeignTruncatedMapping(const void* at = nullptr) : size_(2 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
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
void earlier_plain(int) { ::_exit(42); }
void earlier_siginfo(int, siginfo_t*, void*) { ::_exit(43); }

// Bus errors that are not a read past the end of a file the plug-in
// mapped are not mended over: with no earlier handler the process dies of
// them, and an earlier handler gets them, whatever raised them. Each case
// runs in a fresh process, where the guard is installed after the earlier
// handler.
TEST(ReadFile, OtherBusErrorsAreNotMendedButPassedOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FileBytes held = guarded_file();
        ForeignTruncatedMapping foreign;
        read_sink = foreign.read_last_page();
      },
      "");
  struct Case {
    const char* what;
    bool siginfo;  // the earlier handler's kind
    bool fault;    // a fault outside the file's mapping, else raise(SIGBUS)
    int status;
  } cases[] = {
      {"fault, plain handler", false, true, 42},
      {"fault, siginfo handler", true, true, 43},
      {"raised, plain handler", false, false, 42},
      {"raised, siginfo handler", true, false, 43},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          struct sigaction earlier {};
          if (c.siginfo) {
            earlier.sa_sigaction = earlier_siginfo;
            earlier.sa_flags = SA_SIGINFO;
          } else {
            earlier.sa_handler = earlier_plain;
          }
          ::sigaction(SIGBUS, &earlier, nullptr);
          FileBytes held = guarded_file();
          ForeignTruncatedMapping foreign;
          if (c.fault) {
            read_sink = foreign.read_last_page();
          } else {
            ::raise(SIGBUS);
          }
        },
        testing::ExitedWithCode(c.status), "")
        << c.what;
  }
}

// A mapping the plug-in has let go of is no longer mended, where a later
// mapping of another file takes its place.
TEST(ReadFile, ReleasedMappingsAreNotMended) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const void* at = nullptr;
        {
          FileBytes released = guarded_file();
          at = released.view().data();
        }
        ForeignTruncatedMapping foreign(at);
        read_sink = foreign.read_last_page();
      },
      "");
}

// procfs files report a size of 0 and still have content.
TEST(ReadFile, FilesWithoutASizeAreReadToTheirEnd) {
  auto bytes = read_whole_file("/proc/self/status");
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  std::string_view text = as_chars(bytes->view());
  EXPECT_TRUE(text.starts_with("Name:")) << text;
  EXPECT_NE(text.find("\nVmRSS:"), std::string_view::npos);
}

}  // namespace
}  // namespace brindle::exe
