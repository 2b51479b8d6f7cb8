// Opening the bundled samples with the real plug-ins.
#include "document.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "plugin_host/testing/scratch_dir.h"
#include "plugin_host/testing/tiff_fixtures.h"

namespace brindle::view {
namespace {

// SAMPLES_DIR and PLUGIN_BIN_DIR are supplied by the build as string macros.
const std::filesystem::path SAMPLES = SAMPLES_DIR;
const std::string BIN = PLUGIN_BIN_DIR;

// Always lets the plug-in go on, so no wait is cut short during the tests.
const host::HostSession::WaitHook NO_LIMIT = [](auto) { return true; };

// Each sample is opened with its own plug-in only: a text answer has no levels and no windows, a
// picture has levels and a bit depth.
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
      // A picture's bit depth is nonzero.
      EXPECT_GT(opened->bit_depth, 0) << c.sample;
    }
  }
}

// tiff-viewer refusing the executable sample makes open_file fail, as no other plug-in is offered.
TEST(OpenFile, ARefusedFileFailsAndAFreshSessionServesTheSameLevels) {
  const std::string tiff = BIN + "/tiff-viewer";
  EXPECT_FALSE(open_file({tiff}, (SAMPLES / "exe-viewer-hello.elf").string(), NO_LIMIT).has_value());
  // 16-bit heights without statistics: the plug-in stretches them.
  host::testing::ScratchDir dir;
  const std::string path = (dir.path() / "heights.tif").string();
  // Writes 1024×1024 heights with default options, giving a 16-bit source.
  ASSERT_TRUE(host::testing::write_elevation_tiff(path, 1024, 1024, {}).has_value());
  auto opened = open_file({tiff}, path, NO_LIMIT);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  ASSERT_EQ(opened->bit_depth, 16);
  // Contrast level 0 makes the fresh session render level 0 before any window is asked of it.
  auto fresh = ready_session(tiff, path, 0u, NO_LIMIT);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  const std::uint32_t full = std::uint32_t(opened->levels.size() - 1);
  // A 64×64 window at (480, 480) of the full level; a failed fetch gives an empty vector, caught
  // by the check on `before`.
  const auto window = [&](host::HostSession& s) {
    auto p = host::Fetcher(s, false).region(full, 480, 480, 64, 64);
    return p ? std::vector(p->rgba().begin(), p->rgba().end()) : std::vector<std::uint8_t>{};
  };
  const auto before = window(opened->session);
  // Rendering level 0 in the first session sets its contrast, as ready_session did in the fresh
  // one.
  ASSERT_TRUE(host::Fetcher(opened->session, false).level(nullptr, 0).has_value());
  const auto after = window(opened->session);
  ASSERT_FALSE(before.empty());
  // A window before any level is stretched on its own content; after the
  // level it shares the level's contrast, in either process.
  EXPECT_NE(before, after);
  // Both processes rendered level 0 last, so their windows match byte for byte.
  EXPECT_EQ(after, window(*fresh));
}

}  // namespace
}  // namespace brindle::view
