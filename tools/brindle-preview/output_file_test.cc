#include "output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "plugin_host/testing/scratch_dir.h"
#include "plugin_protocol/os_io.h"

namespace brindle::host {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

const std::string NEW_CONTENT = "the new content";

std::expected<void, std::string> write_new(int fd) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(NEW_CONTENT.data()), NEW_CONTENT.size()));
}

std::expected<void, std::string> write_nothing(int) { return std::unexpected("refused on purpose"); }

TEST(OutputFile, ALinkAtThePathIsReplacedNeverFollowed) {
  // What lies at OUTPUT, made in `dir` beside `other`: a file (or folder)
  // that must come out untouched.
  enum class Kind { symlink_to_file, symlink_to_symlink, symlink_to_folder, dangling_symlink, hard_link };
  const std::pair<Kind, const char*> kinds[] = {
      {Kind::symlink_to_file, "a symbolic link to another file"},
      {Kind::symlink_to_symlink, "a symbolic link to a link to another file"},
      {Kind::symlink_to_folder, "a symbolic link to a folder"},
      {Kind::dangling_symlink, "a symbolic link to nothing"},
      {Kind::hard_link, "another name of a file"},
  };
  const std::pair<std::expected<void, std::string> (*)(const std::string&, const WriteTo&), const char*> calls[] = {
      {write_output, "write_output"},
      {replace_file, "replace_file"},
  };
  for (const auto& [kind, what] : kinds) {
    for (const auto& [call, call_name] : calls) {
      for (const bool fails : {false, true}) {
        const std::string name = std::string(call_name) + " over " + what + (fails ? ", the write failing" : "");
        testing::ScratchDir dir;
        const fs::path out = dir.path() / "out.png", other = dir.path() / "other", link = dir.path() / "link";
        if (kind == Kind::symlink_to_folder) fs::create_directory(other);
        if (kind != Kind::symlink_to_folder && kind != Kind::dangling_symlink) std::ofstream(other) << "other";
        switch (kind) {
          case Kind::symlink_to_symlink:
            fs::create_symlink(other, link);
            fs::create_symlink(link, out);
            break;
          case Kind::hard_link: fs::create_hard_link(other, out); break;
          default: fs::create_symlink(other, out);
        }
        const std::size_t entries = entries_in(dir.path());

        auto written = call(out.string(), fails ? WriteTo(write_nothing) : WriteTo(write_new));
        if (fails) {
          ASSERT_FALSE(written) << name;
          EXPECT_EQ(written.error(), "writing " + out.string() + ": refused on purpose") << name;
          // As it was: the link, or the other name, still there.
          EXPECT_EQ(fs::is_symlink(out), kind != Kind::hard_link) << name;
          if (kind == Kind::hard_link) {
            EXPECT_EQ(fs::hard_link_count(out), 2u) << name;
          }
        } else {
          ASSERT_TRUE(written) << name << ": " << written.error();
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out))) << name;
          EXPECT_EQ(fs::hard_link_count(out), 1u) << name;
          EXPECT_EQ(read_text(out), NEW_CONTENT) << name;
        }
        if (kind == Kind::symlink_to_folder) {
          EXPECT_TRUE(fs::is_empty(other)) << name;
        } else if (kind == Kind::dangling_symlink) {
          EXPECT_FALSE(fs::exists(other)) << name;
        } else {
          EXPECT_EQ(read_text(other), "other") << name;
        }
        EXPECT_EQ(entries_in(dir.path()), entries) << name << ": a temporary was left";
      }
    }
  }
}

}  // namespace
}  // namespace brindle::host
