/*
 * Checks the order plugins_for_file gives against three made-up manifests, using sample pictures
 * and a program copied under fitting, misleading or no extensions, and plain text files, all in a
 * scratch folder.
 */
#include "plugin_host/plugin_choice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "plugin_host/testing/scratch_dir.h"

namespace brindle::host {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The folder of sample files the cases copy from.
const fs::path SAMPLES = SAMPLES_DIR;

TEST(PluginChoice, ExtensionFirstThenTheCallersTypeThenTheContents) {
  const std::vector<PluginEntry> plugins = {
      {"tiff", {"tif", "tiff"}, {"image/tiff"}},
      {"heif", {"heic"}, {"image/heic", "image/heif"}},
      {"exe", {"exe", "so"}, {"application/x-executable"}},
  };
  testing::ScratchDir dir;
  // Each helper creates its file while the case list is built; braced initializers run in order,
  // so later cases can name a file an earlier one made, as "photo.tif" and "notes" do.
  const auto copy = [&](const fs::path& from, const std::string& name) {
    fs::copy_file(from, dir.path() / name);
    return (dir.path() / name).string();
  };
  const auto text = [&](const std::string& name) {
    std::ofstream(dir.path() / name) << "notes\n";
    return (dir.path() / name).string();
  };
  const fs::path tiff = SAMPLES / "tiff-viewer-elevation.tif", heic = SAMPLES / "heif-viewer-colour-wheel.heic";
  struct Case {
    const char* name;
    std::string path;
    std::string mime_type;  // the caller's
    Names plugins;
  } cases[] = {
      {"a TIFF named .tif", copy(tiff, "scene.tif"), "", {"tiff"}},
      {"an extension in capitals", copy(tiff, "SCENE.TIF"), "", {"tiff"}},
      {"a TIFF without extension", copy(tiff, "scan0001"), "", {"tiff"}},
      {"a HEIC photo named .tif", copy(heic, "photo.tif"), "", {"tiff", "heif"}},
      {"the same with the caller's type", dir.path() / "photo.tif", "image/heif", {"tiff", "heif"}},
      {"the caller's type before the content's", dir.path() / "scan0001", "IMAGE/HEIF", {"heif", "tiff"}},
      {"an executable without extension", copy(SAMPLES / "exe-viewer-hello.elf", "hello"), "", {"exe"}},
      {"text named .txt", text("notes.txt"), "", {}},
      {"text the caller calls a TIFF", text("notes"), "image/tiff", {"tiff"}},
      {"a type nobody claims", dir.path() / "notes", "text/plain", {}},
      {"nothing there", dir.path() / "missing", "", {}},
  };
  // A HEIC named .tif lists tiff by its extension before heif by its contents; an upper-case
  // caller type still matches, and a missing file gets an empty list.
  for (const auto& c : cases) EXPECT_EQ(plugins_for_file(plugins, c.path, c.mime_type), c.plugins) << c.name;
}

}  // namespace
}  // namespace brindle::host
