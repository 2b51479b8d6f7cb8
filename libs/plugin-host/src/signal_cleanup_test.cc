/*
 * Tests that a signal removes the shared memory segments its process made and still ends the
 * process by that signal, and that a sweep removes only old segments of dead processes.
 */
#include "plugin_host/signal_cleanup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "plugin_host/host_segment.h"
#include "plugin_protocol/fd.h"

namespace brindle::host {
namespace {

namespace fs = std::filesystem;

TEST(SignalCleanup, ASignalRemovesTheSegmentsAndEndsTheProcessByIt) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child installs the handlers, makes two segments, sends their names through the pipe and
    // waits for a signal; exit code 10 marks a failed create.
    if (child == 0) {
      install_signal_cleanup();
      auto first = HostSegment::create(1 << 20);
      auto second = HostSegment::create(4096);
      if (!first || !second) ::_exit(10);
      const std::string names = first->name() + "\n" + second->name() + "\n";
      (void)!::write(ready[1], names.data(), names.size());
      for (;;) ::pause();
    }
    ::close(ready[1]);
    const Fd from_child(ready[0]);
    char buffer[512] = {};
    ASSERT_GT(::read(from_child.get(), buffer, sizeof buffer - 1), 0) << "signal " << sig;
    std::istringstream lines(buffer);
    std::vector<fs::path> segments;
    for (std::string name; std::getline(lines, name);) segments.push_back("/dev/shm" + name);
    ASSERT_EQ(segments.size(), 2u);
    for (const auto& s : segments) EXPECT_TRUE(fs::exists(s)) << s;
    ::kill(child, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The re-raised signal, not a normal exit, must be what ended the child.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
    for (const auto& s : segments) EXPECT_FALSE(fs::exists(s)) << s << " left after signal " << sig;
  }
}

TEST(SignalCleanup, ALaterRunSweepsWhatADeadProcessLeft) {
  // A process id that is gone: a child's, reaped.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Once reaped, the child's id names no process.
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string prefix = "brindle-sweep-test";
  const fs::path dead = fs::path("/dev/shm") / (prefix + "-" + std::to_string(child) + "-0-1"),
                 dead_but_fresh = fs::path("/dev/shm") / (prefix + "-" + std::to_string(child) + "-0-2"),
                 alive = fs::path("/dev/shm") / (prefix + "-" + std::to_string(::getpid()) + "-0-1"),
                 other = fs::path("/dev/shm") / (prefix + "-notapid");
  // Four entries: old with a dead id, fresh with a dead id, old with this process's id, and old
  // with no id in its name.
  for (const auto& p : {dead, dead_but_fresh, alive, other}) std::ofstream(p) << "x";
  // Untouched for an hour, but for the fresh one (a host of another process
  // id namespace may be using it).
  for (const auto& p : {dead, alive, other})
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Only the old entry of the dead id goes, since the fresh one is younger than the default
  // minimum age and the other two are skipped for a live or missing id.
  EXPECT_EQ(sweep_dead_segments(prefix), 1u);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(dead_but_fresh));
  EXPECT_TRUE(fs::exists(alive));
  EXPECT_TRUE(fs::exists(other));
  // What the sweep kept is removed here so later runs start clean.
  for (const auto& p : {dead_but_fresh, alive, other}) fs::remove(p);

  EXPECT_EQ(pid_in_name("brindle-preview-1234-5-678", "brindle-preview"), 1234);
  EXPECT_EQ(pid_in_name("brindle-preview-1234", "brindle-preview"), 0);
  EXPECT_EQ(pid_in_name("brindle-preview-x-1", "brindle-preview"), 0);
  // A prefix that is only the start of a longer word does not match, since '-' must follow it.
  EXPECT_EQ(pid_in_name("brindle-previewer-1-2", "brindle-preview"), 0);
}

}  // namespace
}  // namespace brindle::host
