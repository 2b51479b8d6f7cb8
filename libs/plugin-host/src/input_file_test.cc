/*
 * Tests read_input_file in a scratch directory. A 5000-byte file is read whole. A FIFO, a
 * directory, a symlink to /dev/zero, a file one byte over the cap and a missing path each fail
 * with an exact message and no time-out flag. A second test ends a 9 MiB read through the
 * callback.
 */
#include "plugin_host/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "plugin_host/testing/scratch_dir.h"

namespace brindle::host {
namespace {

namespace fs = std::filesystem;

TEST(InputFile, OnlyARegularFileIsReadAndNeverPastItsSizeOrTheCap) {
  testing::ScratchDir dir;
  const fs::path file = dir.path() / "scene.tif", fifo = dir.path() / "fifo.tif", folder = dir.path() / "folder.tif",
                 zero = dir.path() / "zero.tif";
  std::ofstream(file, std::ios::binary) << std::string(5000, 'x');
  // The FIFO has no writer, so the non-blocking open is what lets the test reach the refusal
  // instead of hanging.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  fs::create_symlink("/dev/zero", zero);

  // The default cap and no callback are used here.
  const auto whole = read_input_file(file.string());
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->size(), 5000u);
  EXPECT_TRUE(check_regular_input(file.string()));

  struct Case {
    fs::path path;
    std::uint64_t cap;
    std::string message;
  } cases[] = {
      {fifo, INPUT_BYTES_CAP, "not a regular file: " + fifo.string()},
      {folder, INPUT_BYTES_CAP, "not a regular file: " + folder.string()},
      {zero, INPUT_BYTES_CAP, "not a regular file: " + zero.string()},
      {file, 4999, file.string() + " is larger than 4999 bytes"},
      {dir.path() / "missing.tif", INPUT_BYTES_CAP, "cannot read " + (dir.path() / "missing.tif").string() +
                                                        ": No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const auto read = read_input_file(c.path.string(), c.cap);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().message, c.message);
    EXPECT_FALSE(read.error().timed_out);
    // check_regular_input agrees on the three non-regular cases. The other two pass it, since the
    // oversized file is regular and the missing path is let through.
    if (c.message.starts_with("not a regular file")) EXPECT_FALSE(check_regular_input(c.path.string())) << c.path;
  }
}

TEST(InputFile, AReadStopsWhenTheTimeIsUp) {
  testing::ScratchDir dir;
  const fs::path file = dir.path() / "big.tif";
  // 9 << 20 bytes are three 4 MiB chunks, so the read cannot finish before the second ask.
  std::ofstream(file, std::ios::binary) << std::string(9u << 20, 'x');
  int asked = 0;
  const auto read = read_input_file(file.string(), INPUT_BYTES_CAP, [&](std::chrono::milliseconds) {
    return ++asked < 2;  // one chunk, then the time is up
  });
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().timed_out);
  EXPECT_EQ(read.error().message.rfind("no answer after ", 0), 0u) << read.error().message;
  // The callback is asked twice: before the first chunk, where it says yes, and before the second,
  // where it says no.
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace brindle::host
