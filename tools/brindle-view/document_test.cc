// Opening the bundled samples with the real plug-ins.
#include "document.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brindle::view {
namespace {

const std::filesystem::path SAMPLES = SAMPLES_DIR;
const std::string BIN = PLUGIN_BIN_DIR;

const host::HostSession::WaitHook NO_LIMIT = [](auto) { return true; };

TEST(OpenFile, TellsPicturesWithWindowsFromWholeLevelsAndText) {
  struct Case {
    const char* sample;
    const char* plugin;
    bool text, windows;
  } cases[] = {
      {"tiff-viewer-elevation.tif", "tiff-viewer", false, true},
      {"heif-viewer-colour-wheel.heic", "heif-viewer", false, false},
      {"exe-viewer-hello.elf", "exe-viewer", true, false},
  };
  for (const auto& c : cases) {
    auto opened = open_file({BIN + "/" + c.plugin}, (SAMPLES / c.sample).string(), NO_LIMIT);
    ASSERT_TRUE(opened.has_value()) << c.sample << ": " << opened.error().message;
    EXPECT_EQ(!opened->text.empty(), c.text) << c.sample;
    EXPECT_EQ(opened->windows, c.windows) << c.sample;
    EXPECT_EQ(opened->levels.empty(), c.text) << c.sample;
    if (!c.text) {
      EXPECT_GT(opened->bit_depth, 0) << c.sample;
    }
  }
}

TEST(OpenFile, ARefusedFileFailsAndAFreshSessionServesTheSameLevels) {
  const std::string tiff = BIN + "/tiff-viewer";
  EXPECT_FALSE(open_file({tiff}, (SAMPLES / "exe-viewer-hello.elf").string(), NO_LIMIT).has_value());
  auto opened = open_file({tiff}, (SAMPLES / "tiff-viewer-elevation.tif").string(), NO_LIMIT);
  ASSERT_TRUE(opened.has_value());
  auto fresh = ready_session(tiff, (SAMPLES / "tiff-viewer-elevation.tif").string(), 0u, NO_LIMIT);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  auto a = host::Fetcher(opened->session, false).region(0, 0, 0, 8, 8);
  host::Fetcher(opened->session, false).level(nullptr, 0);
  auto b = host::Fetcher(opened->session, false).region(0, 0, 0, 8, 8);
  auto c = host::Fetcher(*fresh, false).region(0, 0, 0, 8, 8);
  ASSERT_TRUE(a && b && c);
  // A 16-bit raster: a window before any level is stretched on its own;
  // after the level it shares the level's contrast, in either process.
  EXPECT_NE(std::vector(a->rgba().begin(), a->rgba().end()), std::vector(b->rgba().begin(), b->rgba().end()));
  EXPECT_EQ(std::vector(b->rgba().begin(), b->rgba().end()), std::vector(c->rgba().begin(), c->rgba().end()));
}

}  // namespace
}  // namespace brindle::view
