/*
 * Checks write_png, save_png and overwrite_png. Pictures from make_picture are encoded into a
 * memory file and decoded by testing::decode_png; the pixels, size and colour type must match, and
 * the bytes must be the same for any thread count. Bad sizes must fail before a single byte is
 * written. On disk, a write that fails half-way (forced in a child by a file size limit) must
 * leave the older file and no temporary. overwrite_png must keep the inode that a reader holds
 * open, and must refuse folders, FIFOs and devices.
 */
#include "png_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/decode_png.h"
#include "plugin_host/testing/scratch_dir.h"

namespace brindle::host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pictures that exercise the encoder: incompressible noise (deflate falls
// back to stored blocks), smooth gradients, flat areas, and alpha that is
// 255 everywhere but one pixel.
enum class Pattern { noise, gradient, flat, one_transparent_pixel, alpha_ramp };

// Builds w × h RGBA pixels with no padding. A fixed seed, advanced once for each pixel whatever
// the pattern, makes each picture the same on every run. Noise, gradient and flat are opaque
// everywhere, so they must come out as RGB; in alpha_ramp the alpha is x * 3, which is 0 in the
// first column, so it must come out as RGBA.
Bytes make_picture(std::uint32_t w, std::uint32_t h, Pattern p) {
  Bytes rgba(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      seed = seed * 1664525u + 1013904223u;
      switch (p) {
        case Pattern::noise:
          // Takes all four bytes from the seed, then forces alpha to 255 so that noise stays
          // opaque.
          for (int c = 0; c < 4; ++c) px[c] = static_cast<std::uint8_t>(seed >> (8 * c));
          px[3] = 255;
          break;
        case Pattern::gradient:
        case Pattern::one_transparent_pixel:
          // The casts wrap: x = 300 gives 44.
          px[0] = static_cast<std::uint8_t>(x);
          px[1] = static_cast<std::uint8_t>(y);
          px[2] = static_cast<std::uint8_t>(x + y);
          px[3] = 255;
          break;
        case Pattern::flat:
          px[0] = 40, px[1] = 90, px[2] = 200, px[3] = 255;
          break;
        case Pattern::alpha_ramp:
          px[0] = static_cast<std::uint8_t>(seed >> 24);
          px[1] = px[2] = static_cast<std::uint8_t>(y * 7);
          px[3] = static_cast<std::uint8_t>(x * 3);
          break;
      }
    }
  }
  // At 31 × 17 there are 2108 bytes, and 2108 / 8 * 4 + 3 = 1055, the alpha of pixel 263 of 527;
  // at 1 × 1 the index is 4 / 8 * 4 + 3 = 3, the only pixel.
  if (p == Pattern::one_transparent_pixel) rgba[rgba.size() / 8 * 4 + 3] = 0;  // alpha of a middle pixel
  return rgba;
}

// The PNG write_png puts into a memory file.
Bytes encode(std::uint32_t w, std::uint32_t h, const Bytes& rgba, unsigned threads = 0) {
  // A memory file, so no disk file is involved.
  const int fd = ::memfd_create("png", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  auto written = write_png(fd, w, h, rgba, threads);
  EXPECT_TRUE(written) << written.error();
  // The writes start at offset 0 and advance it, so SEEK_CUR gives the PNG's length.
  Bytes png(static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR)));
  EXPECT_EQ(::pread(fd, png.data(), png.size(), 0), static_cast<ssize_t>(png.size()));
  ::close(fd);
  return png;
}


// Each case must decode to the same pixels and to the colour type the opacity calls for; the sizes
// range from one pixel to several bands.
TEST(PngWriter, LibpngReadsBackEveryPixel) {
  constexpr int RGB = 2, RGBA = 6;
  struct Case {
    const char* name;
    std::uint32_t width, height;
    Pattern pattern;
    int colour_type;
  } cases[] = {
      {"one opaque pixel", 1, 1, Pattern::gradient, RGB},
      {"one transparent pixel", 1, 1, Pattern::one_transparent_pixel, RGBA},
      {"odd sizes", 3, 2, Pattern::gradient, RGB},
      {"a single non-opaque pixel keeps alpha", 31, 17, Pattern::one_transparent_pixel, RGBA},
      {"alpha ramp", 257, 129, Pattern::alpha_ramp, RGBA},
      {"flat", 640, 480, Pattern::flat, RGB},
      {"one row longer than a batch", 70'000, 2, Pattern::gradient, RGB},
      {"one column", 1, 5'000, Pattern::alpha_ramp, RGBA},
      {"incompressible, many bands", 1'000, 1'100, Pattern::noise, RGB},
      {"alpha, many bands", 1'500, 800, Pattern::alpha_ramp, RGBA},
  };
  for (const auto& c : cases) {
    const Bytes rgba = make_picture(c.width, c.height, c.pattern);
    const auto back = testing::decode_png(encode(c.width, c.height, rgba));
    EXPECT_EQ(back.width, c.width) << c.name;
    EXPECT_EQ(back.height, c.height) << c.name;
    EXPECT_EQ(back.colour_type, c.colour_type) << c.name;
    EXPECT_TRUE(back.rgba == rgba) << c.name;
  }
}

// Band boundaries must not change the output: 1, 2, 3 and 8 threads must give identical files.
TEST(PngWriter, SameFileWhateverTheThreads) {
  const Bytes rgba = make_picture(1'200, 900, Pattern::noise);
  const Bytes one = encode(1'200, 900, rgba, 1);
  for (unsigned threads : {2u, 3u, 8u}) EXPECT_TRUE(encode(1'200, 900, rgba, threads) == one) << threads;
  EXPECT_TRUE(testing::decode_png(one).rgba == rgba);
}

// Every refusal must come before the first write.
TEST(PngWriter, RefusesWhatCannotBeAPicture) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::size_t bytes;
    const char* error;
  } cases[] = {
      {"no columns", 0, 5, 0, "an empty picture cannot be a PNG"},
      {"no rows", 5, 0, 0, "an empty picture cannot be a PNG"},
      {"a pixel short", 4, 4, 4 * 4 * 4 - 4, "too few pixel bytes"},
      {"height beyond PNG", 1, 0x80000000u, 64, "too large for a PNG"},
  };
  for (const auto& c : cases) {
    const int fd = ::memfd_create("png", MFD_CLOEXEC);
    // The case with height 0x80000000 fails the size check before the 64 bytes are compared with
    // what that size needs.
    auto written = write_png(fd, c.width, c.height, Bytes(c.bytes, 255));
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error(), c.error) << c.name;
    // The memory file starts empty, so an end offset of 0 shows that not even the signature was
    // written.
    EXPECT_EQ(::lseek(fd, 0, SEEK_END), 0) << c.name << ": nothing may be written";
    ::close(fd);
  }
}

// Sorted, so the comparison does not depend on the order of the directory.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SavePng, ReplacesTheFileWhole) {
  testing::ScratchDir dir;
  const std::string path = dir.path() / "picture.png";
  std::ofstream(path) << "an older picture";
  const Bytes rgba = make_picture(300, 200, Pattern::alpha_ramp);
  auto saved = save_png(path, 300, 200, rgba);
  ASSERT_TRUE(saved) << saved.error();
  std::ifstream in(path, std::ios::binary);
  const Bytes png((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(testing::decode_png(png).rgba == rgba);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"picture.png"});
  // The file that replaced the old one must be readable by its owner.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::owner_read,
            std::filesystem::perms::owner_read);
}

using SaveFn = std::expected<void, std::string> (*)(const std::string&, std::uint32_t, std::uint32_t,
                                                    std::span<const std::uint8_t>, unsigned);

TEST(SavePng, AWriteThatFailsHalfWayLeavesNoPartOfAPictureAndNoTemporary) {
  struct Case {
    const char* name;
    SaveFn save;
    std::string left;
  } cases[] = {
      {"save_png leaves the older file as it was", save_png, "an older picture"},
      {"overwrite_png leaves the file it writes into as it was", overwrite_png, "an older picture"},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    const std::string path = dir.path() / "picture.png";
    std::ofstream(path) << "an older picture";
    // The disk "fills up" after 64 KiB: run the save in a child whose file
    // size limit makes the write fail half-way.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // 1000 × 1000 noise is about 3 MB of nearly incompressible pixels, far above the 64 KiB
      // limit, so the write fails part way.
      const rlimit limit{64 << 10, 64 << 10};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      auto saved = c.save(path, 1'000, 1'000, make_picture(1'000, 1'000, Pattern::noise), 0);
      // rfind from position 0 is a prefix test.
      const bool reported = !saved && saved.error().rfind("writing " + path + ": ", 0) == 0;
      ::_exit(reported ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit status 0 means the save failed with the "writing <path>: " prefix; a child killed by
    // SIGXFSZ would not be WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": the failed write must be reported";
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.left) << c.name;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"picture.png"}) << c.name;
  }
}

TEST(SavePng, AFolderThatIsNotThereIsReported) {
  testing::ScratchDir dir;
  const std::string path = dir.path() / "missing" / "picture.png";
  auto saved = save_png(path, 2, 2, make_picture(2, 2, Pattern::flat));
  ASSERT_FALSE(saved);
  // The whole message is checked, errno number included.
  EXPECT_EQ(saved.error(), "writing " + path + ": No such file or directory (os error 2)");
}

Bytes read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// What a thumbnail service does: it creates the output, keeps a descriptor
// and reads the picture back through it once the thumbnailer has ended.
TEST(OverwritePng, WritesIntoTheFileAReaderHoldsOpen) {
  const Bytes rgba = make_picture(300, 200, Pattern::alpha_ramp);
  const std::string older(100'000, 'x');  // longer than the new PNG: no tail may remain
  // A link at the path is replaced instead (output_file_test.cc).
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"an empty file the service created", ""},
      {"a longer older picture", older},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    const auto path = dir.path() / "thumb.png";
    std::ofstream(path, std::ios::binary) << c.content;
    // Opened before the call, as the service does; if a new file were renamed in, this descriptor
    // would still see the old one.
    const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0) << c.name;
    struct stat before, after;
    ::fstat(held, &before);

    auto saved = overwrite_png(path, 300, 200, rgba);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error();
    ::fstat(held, &after);
    // The size is read through the held descriptor, so any of the 100000 older bytes left past the
    // PNG would be read too and make the decode fail.
    Bytes seen(static_cast<std::size_t>(after.st_size));
    EXPECT_EQ(::pread(held, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size())) << c.name;
    ::close(held);
    // The same inode shows the PNG was written in place.
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_TRUE(testing::decode_png(seen).rgba == rgba) << c.name;
    EXPECT_EQ(names_in(dir.path()).size(), 1u) << c.name << ": a temporary was left";
  }
}

TEST(OverwritePng, WithNothingThereCreatesTheFileWhole) {
  testing::ScratchDir dir;
  const std::string path = dir.path() / "thumb.png";
  const Bytes rgba = make_picture(64, 48, Pattern::gradient);
  auto saved = overwrite_png(path, 64, 48, rgba);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(testing::decode_png(read_all(path)).rgba == rgba);
  // With nothing at the path, the file is created and no temporary is left.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"thumb.png"});
}

TEST(OverwritePng, RefusesWhatIsNotARegularFile) {
  testing::ScratchDir dir;
  const auto folder = dir.path() / "folder.png", fifo = dir.path() / "fifo.png";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    std::string error;
  } cases[] = {
      {folder, "Is a directory (os error 21)"},
      {fifo, "No such device or address (os error 6)"},  // no reader: the open does not block
      {"/dev/null", "not a regular file"},
  };
  for (const auto& c : cases) {
    auto saved = overwrite_png(c.path, 2, 2, make_picture(2, 2, Pattern::flat));
    ASSERT_FALSE(saved) << c.path;
    EXPECT_EQ(saved.error(), "writing " + c.path.string() + ": " + c.error);
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  // The refused paths remain as they were, and nothing was added beside them.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"fifo.png", "folder.png"}));
}

}  // namespace
}  // namespace brindle::host
