#include "desktop/desktop_choice.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "plugin_host/testing/scratch_dir.h"

namespace brindle::host {
namespace {

namespace fs = std::filesystem;

const fs::path SAMPLES = SAMPLES_DIR;

// A fake home: the installed entries, a user's folders with what a desktop
// leaves there, and the files the cached thumbnails name.
class DesktopChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    entries_ = root_ / "usr/share/thumbnailers";
    user_ = {root_ / "home/.local/share", root_ / "home/.config", root_ / "home/.cache", root_ / "home/.local/state"};
    write(entries_ / "brindle-tiff.thumbnailer", "[Thumbnailer Entry]\nMimeType=image/tiff;image/geotiff;\n");
    write(entries_ / "brindle-heic.thumbnailer", "[Thumbnailer Entry]\nMimeType=image/heic;image/heif;\n");
    write(entries_ / "gdk-pixbuf-thumbnailer.thumbnailer", "[Thumbnailer Entry]\nMimeType=image/tiff;image/png;\n");
    // The user's own entry for another type.
    write(user_.data / "thumbnailers/mine.thumbnailer", "[Thumbnailer Entry]\nMimeType=text/plain;\n");
    // Files of our types and of another, and what the desktops cached.
    fs::create_directories(root_ / "pictures");
    fs::copy_file(SAMPLES / "tiff-viewer-elevation.tif", root_ / "pictures/elevation.tif");
    fs::copy_file(SAMPLES / "heif-viewer-colour-wheel.heic", root_ / "pictures/wheel");
    write(root_ / "pictures/notes.txt", "not a picture\n");
    cache_png("thumbnails/normal/a.png", root_ / "pictures/elevation.tif");
    cache_png("thumbnails/large/b.png", root_ / "pictures/wheel");
    cache_png("thumbnails/fail/gnome-thumbnail-factory/c.png", root_ / "pictures/elevation.tif");
    cache_png("thumbnails/fail/mate-thumbnail-factory/d.png", root_ / "pictures/wheel");
    cache_png("thumbnails/normal/e.png", root_ / "pictures/notes.txt");
    cache_png("thumbnails/fail/gnome-thumbnail-factory/f.png", root_ / "pictures/gone.tif");
  }

  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // A PNG as far as a thumbnail cache reader looks: the signature, the
  // Thumb::URI text chunk (its CRC is not checked), then the end.
  void cache_png(const std::string& name, const fs::path& source) {
    const std::string text = "Thumb::URI" + std::string(1, '\0') + "file://" + source.string();
    std::string png = "\x89PNG\r\n\x1a\n";
    png += std::string{0, 0, char(text.size() >> 8), char(text.size() & 0xff)} + "tEXt" + text + "CRC!";
    png += std::string(4, '\0') + "IENDCRC!";
    write(user_.cache / name, png);
  }

  // Every path under the fake home with what it holds: a link's target or
  // a file's bytes.
  std::map<std::string, std::string> home_tree() const {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root_ / "home"); it != fs::recursive_directory_iterator(); ++it) {
      const std::string key = fs::relative(it->path(), root_).string();
      if (it->is_symlink()) tree[key] = "-> " + fs::read_symlink(it->path()).string();
      else if (it->is_regular_file()) tree[key] = (std::stringstream() << std::ifstream(it->path()).rdbuf()).str();
      else tree[key] = "folder";
    }
    return tree;
  }

  // The cached files SetUp made for files of our types.
  static constexpr std::array<const char*, 4> OUR_TYPES_CACHE = {
      "normal/a.png", "large/b.png", "fail/gnome-thumbnail-factory/c.png", "fail/mate-thumbnail-factory/d.png"};

  // `tree` less those.
  static std::map<std::string, std::string> without_our_types_cache(std::map<std::string, std::string> tree) {
    for (const char* gone : OUR_TYPES_CACHE) tree.erase("home/.cache/thumbnails/" + std::string(gone));
    return tree;
  }

  std::string dolphinrc() const {
    return (std::stringstream() << std::ifstream(user_.config / "dolphinrc").rdbuf()).str();
  }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }

  testing::ScratchDir scratch_;
  fs::path root_, entries_;
  UserFolders user_;
};

TEST_F(DesktopChoiceTest, PreferLinksEnablesAndForgetsOurTypesThenRestoreUndoesExactlyThat) {
  write(user_.config / "dolphinrc",
        "[General]\nPlugins=not,these\n\n[PreviewSettings]\nMaximumSize=5242880\nPlugins=imagethumbnail,jpegthumbnail\n");
  const auto before = home_tree();

  auto said = prefer_ours(user_, entries_);
  ASSERT_TRUE(said) << said.error();
  const fs::path links = user_.data / "thumbnailers";
  EXPECT_EQ(fs::read_symlink(links / "brindle-tiff.thumbnailer"), entries_ / "brindle-tiff.thumbnailer");
  EXPECT_EQ(fs::read_symlink(links / "brindle-heic.thumbnailer"), entries_ / "brindle-heic.thumbnailer");
  EXPECT_FALSE(fs::exists(links / "gdk-pixbuf-thumbnailer.thumbnailer")) << "only our entries are linked";
  EXPECT_TRUE(fs::exists(links / "mine.thumbnailer"));
  // Ours added to the preview list only; the other group's key is not it.
  EXPECT_EQ(dolphinrc(),
            "[General]\nPlugins=not,these\n\n[PreviewSettings]\nMaximumSize=5242880\n"
            "Plugins=imagethumbnail,jpegthumbnail,brindlethumbnail\n");
  // The thumbnails and failures of the TIFF and the HEIC photo (named
  // without extension) go; those of another type and of a file that is
  // gone stay.
  const fs::path thumbs = user_.cache / "thumbnails";
  for (const char* gone : OUR_TYPES_CACHE) EXPECT_FALSE(fs::exists(thumbs / gone)) << gone;
  for (const char* kept : {"normal/e.png", "fail/gnome-thumbnail-factory/f.png"})
    EXPECT_TRUE(fs::exists(thumbs / kept)) << kept;
  EXPECT_NE(joined(*said).find("removed 4 cached thumbnail(s)"), std::string::npos) << joined(*said);

  // Again: nothing changes.
  const auto preferred = home_tree();
  auto again = prefer_ours(user_, entries_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(joined(*again), "nothing to do: our thumbnailers are preferred already\n");
  EXPECT_EQ(home_tree(), preferred);

  // A thumbnail made meanwhile (by ours) is forgotten again on restore.
  cache_png("thumbnails/normal/a.png", root_ / "pictures/elevation.tif");
  auto restored = restore_desktops(user_, entries_);
  ASSERT_TRUE(restored) << restored.error();
  const auto expected = without_our_types_cache(before);
  EXPECT_EQ(home_tree(), expected) << joined(*restored);

  auto twice = restore_desktops(user_, entries_);
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(joined(*twice), "nothing to do: no record of a --desktop prefer\n");
  EXPECT_EQ(home_tree(), expected);
}

TEST_F(DesktopChoiceTest, WhatTheUserHadBeforeIsLeftAloneByBoth) {
  // Linked by hand before (as an older README said), a file of the user's
  // under our other entry's name, ours ticked in Dolphin already.
  const fs::path links = user_.data / "thumbnailers";
  fs::create_symlink(entries_ / "brindle-tiff.thumbnailer", links / "brindle-tiff.thumbnailer");
  write(links / "brindle-heic.thumbnailer", "[Thumbnailer Entry]\nMimeType=image/heic;\n");
  write(user_.config / "dolphinrc", "[PreviewSettings]\nPlugins=brindlethumbnail,imagethumbnail\n");
  const auto before = home_tree();

  auto said = prefer_ours(user_, entries_);
  ASSERT_TRUE(said) << said.error();
  EXPECT_NE(joined(*said).find("left alone " + (links / "brindle-heic.thumbnailer").string()), std::string::npos);
  auto restored = restore_desktops(user_, entries_);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(home_tree(), before) << joined(*said) << joined(*restored);
}

TEST_F(DesktopChoiceTest, DolphinSettingsKeptElsewhereStayALinkWithTheirPermissions) {
  const fs::path kept = root_ / "dotfiles/dolphinrc";
  write(kept, "[PreviewSettings]\nPlugins=imagethumbnail\n");
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(user_.config);
  fs::create_symlink(kept, user_.config / "dolphinrc");
  ASSERT_TRUE(prefer_ours(user_, entries_));
  EXPECT_TRUE(fs::is_symlink(user_.config / "dolphinrc"));
  EXPECT_EQ(dolphinrc(), "[PreviewSettings]\nPlugins=imagethumbnail,brindlethumbnail\n");
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(restore_desktops(user_, entries_));
  EXPECT_TRUE(fs::is_symlink(user_.config / "dolphinrc"));
  EXPECT_EQ(dolphinrc(), "[PreviewSettings]\nPlugins=imagethumbnail\n");
}

TEST_F(DesktopChoiceTest, DolphinSettingsWithoutAPluginListStayUntouched) {
  // No list means every plug-in is enabled, ours too; no dolphinrc at all
  // means the same.
  for (const std::string rc : {"[PreviewSettings]\nMaximumSize=1\n", "[General]\nPlugins=a\n"}) {
    write(user_.config / "dolphinrc", rc);
    auto said = prefer_ours(user_, entries_);
    ASSERT_TRUE(said) << said.error();
    EXPECT_EQ(dolphinrc(), rc);
    ASSERT_TRUE(restore_desktops(user_, entries_));
  }
  fs::remove(user_.config / "dolphinrc");
  ASSERT_TRUE(prefer_ours(user_, entries_));
  EXPECT_FALSE(fs::exists(user_.config / "dolphinrc"));
}

TEST_F(DesktopChoiceTest, RestoreLeavesALinkTheUserPointedElsewhere) {
  ASSERT_TRUE(prefer_ours(user_, entries_));
  const fs::path link = user_.data / "thumbnailers/brindle-tiff.thumbnailer";
  fs::remove(link);
  fs::create_symlink(root_ / "elsewhere.thumbnailer", link);
  ASSERT_TRUE(restore_desktops(user_, entries_));
  EXPECT_EQ(fs::read_symlink(link), root_ / "elsewhere.thumbnailer");
  EXPECT_FALSE(fs::is_symlink(user_.data / "thumbnailers/brindle-heic.thumbnailer"));
}

TEST_F(DesktopChoiceTest, FoldersPreferMadeGoOnRestoreAndNoOthers) {
  // No ~/.local at all: prefer makes the links' folders and the record's,
  // restore removes them all, the one above both last.
  fs::remove_all(root_ / "home/.local");
  fs::create_directories(user_.config / "other-program");
  const auto before = home_tree();
  ASSERT_TRUE(prefer_ours(user_, entries_));
  EXPECT_TRUE(fs::is_symlink(user_.data / "thumbnailers/brindle-tiff.thumbnailer"));
  auto restored = restore_desktops(user_, entries_);
  ASSERT_TRUE(restored) << restored.error();
  const auto expected = without_our_types_cache(before);
  EXPECT_EQ(home_tree(), expected) << joined(*restored);
}

TEST_F(DesktopChoiceTest, FailsWithoutOurEntries) {
  const auto before = home_tree();
  for (const fs::path& dir : {root_ / "nowhere", root_ / "pictures"}) {
    auto said = prefer_ours(user_, dir);
    ASSERT_FALSE(said) << dir;
    EXPECT_NE(said.error().find(dir.string()), std::string::npos) << said.error();
  }
  EXPECT_EQ(home_tree(), before);
}

TEST(UserFolders, FollowTheXdgVariablesElseHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string data, config, cache, state;  // "" when it must fail
  };
  const Case cases[] = {
      {{{"HOME", "/h"}}, "/h/.local/share", "/h/.config", "/h/.cache", "/h/.local/state"},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"},
        {"XDG_STATE_HOME", "/s"}},
       "/d", "/c", "/k", "/s"},
      // A relative or empty value counts as unset.
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
       "/h/.local/share", "/h/.config", "/h/.cache", "/h/.local/state"},
      {{{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}, {"XDG_CACHE_HOME", "/k"}, {"XDG_STATE_HOME", "/s"}},
       "/d", "/c", "/k", "/s"},
      {{}, "", "", "", ""},
      {{{"HOME", "h"}}, "", "", "", ""},
  };
  static const std::map<std::string, std::string>* env = nullptr;
  for (const auto& c : cases) {
    env = &c.env;
    auto folders = user_folders([](const char* name) -> const char* {
      auto it = env->find(name);
      return it == env->end() ? nullptr : it->second.c_str();
    });
    if (c.data.empty()) {
      EXPECT_FALSE(folders) << c.env.size();
      continue;
    }
    ASSERT_TRUE(folders) << folders.error();
    EXPECT_EQ(folders->data, c.data);
    EXPECT_EQ(folders->config, c.config);
    EXPECT_EQ(folders->cache, c.cache);
    EXPECT_EQ(folders->state, c.state);
  }
}

}  // namespace
}  // namespace brindle::host
