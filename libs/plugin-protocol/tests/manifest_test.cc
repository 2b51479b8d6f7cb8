// Manifest mode, run on real executables copied into scratch directories.
#include "plugin_protocol/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plugin_host/child_process.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, so a
// content comparison then fails rather than throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each instance is a fresh unique directory, removed with its contents on destruction. Group and
// others may enter and read but not write, which lets the user UnwritableDirectory switches to run
// the copy there without being able to create files.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    char tmpl[] = "/tmp/manifest-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl in place and returns that buffer, which is copied into
    // path before tmpl goes away.
    path = ::mkdtemp(tmpl);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  ~ScratchDir() { fs::remove_all(path); }
};

// Copies `exe` into `dir` as `name` and runs it without arguments.
host::ProcessExit run_copy(const std::string& exe, const fs::path& dir, const std::string& name,
                           std::vector<std::string> prefix = {}) {
  // overwrite_existing lets a name be run twice, and it lets UnwritableDirectory overwrite a file
  // it placed beforehand.
  fs::copy_file(exe, dir / name, fs::copy_options::overwrite_existing);
  // Any wrapper command comes first, and the copied executable is appended so it runs under the
  // wrapper.
  prefix.push_back((dir / name).string());
  auto child = host::ChildProcess::spawn(prefix);
  EXPECT_TRUE(child.has_value());
  return child->wait(10'000);
}

// The plug-ins this build made, and their names.
const std::pair<const char*, const char*> REAL_PLUGINS[] = {
#ifdef TIFF_VIEWER
    {TIFF_VIEWER, "tiff-viewer"},
#endif
#ifdef EXE_VIEWER
    {EXE_VIEWER, "exe-viewer"},
#endif
#ifdef HEIF_VIEWER
    {HEIF_VIEWER, "heif-viewer"},
#endif
};

// Each built plug-in runs from a fresh copy, so its manifest lands beside the copy. It must exit
// 0, print exactly one "wrote <path>" line on stderr, and write a <name>.toml equal byte for byte
// to the file under EXPECTED_DIR.
TEST(Manifest, RealPluginsWriteTheirManifestsByteForByte) {
  for (const auto& [exe, name] : REAL_PLUGINS) {
    ScratchDir dir;
    auto exit = run_copy(exe, dir.path, name);
    EXPECT_EQ(exit.status, 0) << name;
    const auto target = dir.path / (std::string(name) + ".toml");
    EXPECT_EQ(exit.stderr_text, "wrote " + target.string() + "\n");
    EXPECT_EQ(slurp(target), slurp(fs::path(EXPECTED_DIR) / (std::string(name) + ".toml"))) << name;
  }
}

// The test viewer and every built plug-in are run from their build paths with both help flags,
// through the shell.
TEST(PluginMain, StartedByHandWithHelpSaysWhatItIs) {
  std::vector<std::pair<const char*, const char*>> plugins = {{TEST_VIEWER, "protocol-test-viewer"}};
  plugins.insert(plugins.end(), std::begin(REAL_PLUGINS), std::end(REAL_PLUGINS));
  for (const auto& [exe, name] : plugins) {
    for (const char* flag : {"--help", "-h"}) {
      ScratchDir dir;
      // Single quotes keep the shell from splitting the path. stderr goes to a file in the scratch
      // directory so it can be checked to be empty.
      const std::string command = std::string("'") + exe + "' " + flag + " 2>" + (dir.path / "err").string();
      FILE* out = ::popen(command.c_str(), "r");
      ASSERT_NE(out, nullptr);
      std::string text;
      char buffer[4096];
      // stdout is read to end of file before pclose, which then returns the wait status decoded
      // below.
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
      const int status = ::pclose(out);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " " << flag << ": " << status;
      EXPECT_NE(text.find("a viewer plug-in of the Brindle file manager"), std::string::npos) << name << ": " << text;
      EXPECT_NE(text.find("usage: "), std::string::npos) << name << ": " << text;
      EXPECT_EQ(slurp(dir.path / "err"), "") << name << " " << flag;
      // Only the redirected err file may appear in the scratch directory.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << "only err: " << name;
    }
  }
}

// The copy is named tiff-viewer.old, but the manifest takes the stem, so it is tiff-viewer.toml,
// and the test viewer is expected to write version 0.0.1.
TEST(Manifest, NamedAfterTheExecutableStem) {
  ScratchDir dir;
  auto exit = run_copy(TEST_VIEWER, dir.path, "tiff-viewer.old");
  EXPECT_EQ(exit.status, 0);
  const auto written = slurp(dir.path / "tiff-viewer.toml");
  EXPECT_NE(written.find("version = \"0.0.1\"\n"), std::string::npos) << written;
  // A second run replaces the file with the same content.
  EXPECT_EQ(run_copy(TEST_VIEWER, dir.path, "tiff-viewer.old").status, 0);
  EXPECT_EQ(slurp(dir.path / "tiff-viewer.toml"), written);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++files;
  // The two entries are the executable and its manifest, so the rewrite leaves no temporary or
  // extra file behind.
  EXPECT_EQ(files, 2u);
}

// The plug-in cannot create its manifest here. It must exit 1 with a single stderr line starting
// "error writing tiff-viewer.toml: " and leave no file.
TEST(Manifest, UnwritableDirectory) {
  ScratchDir dir;
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    // root writes anywhere: run the copy as nobody in a root-owned directory.
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // Copying before write access is removed means the copy inside run_copy only rewrites an
  // existing file and needs no new directory entry.
  fs::copy_file(TEST_VIEWER, dir.path / "tiff-viewer");
  fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::remove);
  auto exit = run_copy(TEST_VIEWER, dir.path, "tiff-viewer", prefix);
  // Write access is restored at once so that ScratchDir's destructor can remove the tree even when
  // an expectation fails.
  fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(exit.status, 1);
  // rfind(prefix, 0) == 0 tests that the text starts with the prefix.
  EXPECT_EQ(exit.stderr_text.rfind("error writing tiff-viewer.toml: ", 0), 0u) << exit.stderr_text;
  EXPECT_EQ(std::count(exit.stderr_text.begin(), exit.stderr_text.end(), '\n'), 1);
  EXPECT_FALSE(fs::exists(dir.path / "tiff-viewer.toml"));
}

// Only the last extension is dropped: "a.b.c" gives "a.b". A leading-dot name keeps its dot, and
// an invalid byte such as 0xFF in the stem becomes the UTF-8 replacement character.
TEST(Manifest, StemAndTemplateRules) {
  const std::pair<const char*, const char*> stems[] = {
      {"tiff-viewer", "tiff-viewer"}, {"tiff-viewer.bin", "tiff-viewer"}, {".hidden", ".hidden"},
      {"a.b.c", "a.b"},               {"bad\xff.x", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [name, stem] : stems) EXPECT_EQ(manifest_stem(name), stem) << name;

  // Every occurrence of the placeholder is replaced, not just the quoted one, as the bare trailing
  // copy shows.
  EXPECT_EQ(*fill_manifest("v = \"@VANTO_PKG_VERSION@\" @VANTO_PKG_VERSION@\n", "1.2"), "v = \"1.2\" 1.2\n");
  // A template without the exact quoted version line is an error with this message, not passed
  // through unfilled.
  auto missing = fill_manifest("id = \"x\"\n", "1.2");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "manifest template has no `version = \"@VANTO_PKG_VERSION@\"` line");
}

}  // namespace
}  // namespace brindle
