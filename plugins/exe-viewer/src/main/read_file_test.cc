// Reading a file by path: mapped, and safe against the file being cut
// short while it is mapped; files without a size read to their end.
#include "main/read_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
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
