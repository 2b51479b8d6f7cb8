/*
 * Tests the two path writers, write_output and replace_file, each given a WriteTo callback that
 * fills an open descriptor and may fail. The cases put links, second names, FIFOs and folders at
 * the path, fill a small file system, impose a file size limit, race writers and kill a writer
 * with signals. Each case then checks what is at the path, what it pointed to, and that the folder
 * holds no extra entry. Runs whose effects are process-wide, such as limits, signal dispositions
 * and death by signal, are forked into children and judged by their exit status.
 */
#include "output_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "plugin_host/signal_cleanup.h"
#include "plugin_host/testing/scratch_dir.h"
#include "plugin_protocol/os_io.h"

namespace brindle::host {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes, in binary so nothing is translated; a missing file gives an empty
// string.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts every entry, dot-files included, so a leftover temporary shows as one more than expected.
std::size_t entries_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

const std::string NEW_CONTENT = "the new content";

// The writer that succeeds; its content differs from "other", so a write that went through a link
// would show.
std::expected<void, std::string> write_new(int fd) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(NEW_CONTENT.data()), NEW_CONTENT.size()));
}

// Fails before writing anything; the writers must pass this reason on, prefixed with "writing
// <path>: ".
std::expected<void, std::string> write_nothing(int) { return std::unexpected("refused on purpose"); }

// Crosses five things at the path with both writers and with a write that succeeds or fails: 5 × 2
// × 2 = 20 runs, each in a fresh folder.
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
  // Both writers share one signature, so the same expectations are checked against each.
  const std::pair<std::expected<void, std::string> (*)(const std::string&, const WriteTo&), const char*> calls[] = {
      {write_output, "write_output"},
      {replace_file, "replace_file"},
  };
  for (const auto& [kind, what] : kinds) {
    for (const auto& [call, call_name] : calls) {
      for (const bool fails : {false, true}) {
        const std::string name = std::string(call_name) + " over " + what + (fails ? ", the write failing" : "");
        testing::ScratchDir dir;
        // `link` is made only in the link-to-a-link case.
        const fs::path out = dir.path() / "out.png", other = dir.path() / "other", link = dir.path() / "link";
        // Only two cases have no file named `other`: the folder case makes it a folder, and the
        // dangling case leaves it absent.
        if (kind == Kind::symlink_to_folder) fs::create_directory(other);
        if (kind != Kind::symlink_to_folder && kind != Kind::dangling_symlink) std::ofstream(other) << "other";
        switch (kind) {
          case Kind::symlink_to_symlink:
            fs::create_symlink(other, link);
            fs::create_symlink(link, out);
            break;
          // Here `out` is a second name of `other`, with a link count of 2, so writing in place
          // would change `other` too.
          case Kind::hard_link: fs::create_hard_link(other, out); break;
          default: fs::create_symlink(other, out);
        }
        // The count before the call is 3 for the link to a link (other, link, out), 1 for the
        // dangling link and 2 for the rest; the call must leave it unchanged.
        const std::size_t entries = entries_in(dir.path());

        auto written = call(out.string(), fails ? WriteTo(write_nothing) : WriteTo(write_new));
        if (fails) {
          ASSERT_FALSE(written) << name;
          EXPECT_EQ(written.error(), "writing " + out.string() + ": refused on purpose") << name;
          // As it was: the link, or the other name, still there.
          EXPECT_EQ(fs::is_symlink(out), kind != Kind::hard_link) << name;
          // A link count of 2 shows that `out` is still the second name of `other`.
          if (kind == Kind::hard_link) {
            EXPECT_EQ(fs::hard_link_count(out), 2u) << name;
          }
        } else {
          ASSERT_TRUE(written) << name << ": " << written.error();
          // symlink_status looks at `out` itself, so a link left pointing at a new file fails here
          // even though reading through it would work.
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out))) << name;
          // A count of 1 means a new file took the name; in the hard-link case `other` keeps its
          // inode and its old text.
          EXPECT_EQ(fs::hard_link_count(out), 1u) << name;
          EXPECT_EQ(read_text(out), NEW_CONTENT) << name;
        }
        // The target is checked after success and failure alike: the folder stays empty, the
        // dangling target is never created, and the file keeps "other".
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

TEST(OutputFile, WhatIsNoFileIsRefusedAndLeftAlone) {
  // A FIFO and a folder stand for every path that is no regular file (a
  // device such as /dev/null among them): renaming a new file over one
  // would take it from everybody who uses it.
  const std::pair<std::expected<void, std::string> (*)(const std::string&, const WriteTo&), const char*> calls[] = {
      {write_output, "write_output"},
      {replace_file, "replace_file"},
  };
  for (const auto& [call, call_name] : calls) {
    testing::ScratchDir dir;
    const fs::path fifo = dir.path() / "fifo", folder = dir.path() / "folder";
    // The FIFO has no reader, so a writer that opened it with a blocking open for writing would
    // hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    for (const auto& path : {fifo, folder}) {
      auto written = call(path.string(), WriteTo(write_new));
      ASSERT_FALSE(written) << call_name << " " << path;
      // Only the prefix is fixed, because the OS reason after it differs between a FIFO and a
      // folder.
      EXPECT_TRUE(written.error().starts_with("writing " + path.string() + ": ")) << call_name << ": " << written.error();
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo))) << call_name;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << call_name;
    // Two entries, the FIFO and the folder, with nothing beside them.
    EXPECT_EQ(entries_in(dir.path()), 2u) << call_name << ": a temporary was left";
  }
}

// Byte i is seed + i % 97, so contents made from different seeds differ at every byte, and any mix
// of two shows.
std::string bytes_of(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i % 97);
  return out;
}

// The lambda holds `content` by reference, so the string must outlive every call of the returned
// WriteTo.
WriteTo writes(const std::string& content) {
  return [&content](int fd) {
    return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  };
}

// A tmpfs of 64 KiB mounted over a scratch folder, unmounted at the end.
class SmallFileSystem {
 public:
  // Mounting needs privilege; when it fails, mounted_ stays false and the test skips instead of
  // failing.
  SmallFileSystem() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0; }
  // Unmounts only what this object mounted, and does it in the body, before dir_ is destroyed;
  // MNT_DETACH detaches the mount at once even if it is still busy.
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return dir_.path(); }

 private:
  testing::ScratchDir dir_;
  bool mounted_ = false;
};

TEST(OutputFile, AnExistingOutputOutlivesAFullFileSystem) {
  SmallFileSystem small;
  if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  const fs::path out = small.path() / "thumb.png";
  const std::string old_content = bytes_of(8192, 'a');
  std::ofstream(out, std::ios::binary) << old_content;
  // The rest of the file system taken, bar a few blocks.
  std::ofstream filler(small.path() / "filler", std::ios::binary);
  const std::string block(4096, 'f');
  while (fs::space(small.path()).available > 3 * 4096) filler << block << std::flush;
  filler.close();

  // Even with the 8192 bytes the old content takes, at most about 20480 bytes are usable, so both
  // sizes must fail, and the failure must not have truncated the old content.
  for (const std::size_t new_size : {std::size_t{40000}, std::size_t{28000}}) {
    const std::string new_content = bytes_of(new_size, 'N');
    const auto written = write_output(out.string(), writes(new_content));
    ASSERT_FALSE(written) << new_size << " bytes fit where they cannot";
    // The OS reason for the failed write must reach the returned error.
    EXPECT_NE(written.error().find("No space left on device"), std::string::npos) << written.error();
    EXPECT_EQ(read_text(out), old_content) << "a failed write of " << new_size << " bytes changed the output";
  }
  // A content that fits is still written in place.
  const std::string small_content = bytes_of(4000, 'S');
  // The inode number tells a write in place (same inode) from a new file renamed over the path.
  struct stat before, after;
  ASSERT_EQ(::stat(out.c_str(), &before), 0);
  ASSERT_TRUE(write_output(out.string(), writes(small_content)));
  ASSERT_EQ(::stat(out.c_str(), &after), 0);
  EXPECT_EQ(read_text(out), small_content);
  EXPECT_EQ(after.st_ino, before.st_ino) << "written beside, not in place";
}

TEST(OutputFile, AnExistingOutputOutlivesAFileSizeLimit) {
  testing::ScratchDir dir;
  const fs::path out = dir.path() / "thumb.png";
  const std::string old_content = bytes_of(3000, 'a');
  std::ofstream(out, std::ios::binary) << old_content;
  // In a child: the limit and the ignored SIGXFSZ are the whole process's.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child, which can then report through its exit status.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit of 8192 bytes is above the 3000 old bytes but below the 20000 new ones.
    const rlimit limit{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string new_content = bytes_of(20000, 'N');
    ::_exit(write_output(out.string(), writes(new_content)) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit status 1 means write_output reported the failure.
  EXPECT_EQ(WEXITSTATUS(status), 1) << "a write over the size limit succeeded";
  EXPECT_EQ(read_text(out), old_content);
}

// Three threads write one path at once, for 20 rounds; after each round the file must equal
// exactly one writer's content.
TEST(OutputFile, RunsWritingOneOutputAtOnceLeaveOneWholeContent) {
  testing::ScratchDir dir;
  const fs::path out = dir.path() / "thumb.png";
  std::ofstream(out) << "old";
  // Contents of different lengths: an interleaving shows as a mix or a
  // length that belongs to neither.
  const std::vector<std::string> contents = {bytes_of(300000, 'a'), bytes_of(70000, 'k'), bytes_of(150000, 'u')};
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> writers;
    for (const auto& c : contents)
      writers.emplace_back([&] { ASSERT_TRUE(write_output(out.string(), writes(c))); });
    for (auto& w : writers) w.join();
    const std::string now = read_text(out);
    ASSERT_TRUE(std::find(contents.begin(), contents.end(), now) != contents.end())
        << "round " << round << ": " << now.size() << " bytes that no writer wrote";
  }
  // After all rounds there is one name, and no temporary beside it.
  EXPECT_EQ(fs::hard_link_count(out), 1u);
  EXPECT_EQ(entries_in(dir.path()), 1u);
}


TEST(OutputFile, ASignalDuringTheWriteLeavesNoTemporaryAndALaterWriteSweepsAKilledOnes) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    testing::ScratchDir dir;
    const fs::path out = dir.path() / "out.png";
    // The child writes a byte to `ready` once its temporary holds data, so the signal is sent only
    // while the write is under way.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Must run before replace_file starts; the test then expects the signal to remove the
      // temporary.
      install_signal_cleanup();
      (void)replace_file(out.string(), [&](int fd) -> std::expected<void, std::string> {
        (void)!::write(fd, "half", 4);
        (void)!::write(ready[1], "!", 1);
        // The callback never returns, so the child ends only by the signal.
        for (;;) ::pause();
      });
      ::_exit(0);
    }
    ::close(ready[1]);
    // Closing the parent's write end first means a child that dies early makes this read return 0
    // instead of hanging.
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // The one entry is the temporary; out.png does not exist until the write finishes.
    EXPECT_EQ(entries_in(dir.path()), 1u) << "the temporary is being written";
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child must die by that same signal, not exit, so the cleanup removes the temporary and
    // still lets the signal end the process.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(entries_in(dir.path()), 0u) << "a temporary left after signal " << sig;
  }
  // What a run killed outright left (its process is gone) goes with the
  // next write there; a live process's temporary stays.
  testing::ScratchDir dir;
  // A child reaped at once gives a pid with no live process behind it.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  // Both names follow the pattern .<name>.<pid>.<n>.tmp; `live` carries the pid of the test's
  // parent, which is running.
  const fs::path left = dir.path() / (".out.png." + std::to_string(gone) + ".0.tmp"),
                 live = dir.path() / (".out.png." + std::to_string(::getppid()) + ".0.tmp");
  std::ofstream(left) << "half";
  std::ofstream(live) << "half";
  // This write into the same folder must sweep `left` and keep `live`.
  ASSERT_TRUE(replace_file((dir.path() / "out.png").string(), write_new));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(live));
}

}  // namespace
}  // namespace brindle::host
