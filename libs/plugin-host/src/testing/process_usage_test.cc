#include "plugin_host/testing/process_usage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace brindle::host {
namespace {

// This process's processor time by the clock the kernel keeps for it.
double process_clock() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TEST(ProcessUsage, ReadsWhatALiveProcessUsed) {
  const pid_t self = ::getpid();
  ASSERT_TRUE(reset_peak_resident(self).has_value());
  const auto before = processor_seconds(self);
  const double clock_before = process_clock();
  ASSERT_TRUE(before) << before.error();
  while (process_clock() - clock_before < 0.2) {
  }
  const auto after = processor_seconds(self);
  const double clock_after = process_clock();
  ASSERT_TRUE(after) << after.error();
  // /proc counts in clock ticks (usually 10 ms).
  EXPECT_NEAR(*after - *before, clock_after - clock_before, 0.05);

  constexpr std::size_t BLOCK = 64 << 20;
  std::vector<char> touched(BLOCK);
  std::memset(touched.data(), 1, touched.size());
  const auto peak = peak_resident_bytes(self);
  ASSERT_TRUE(peak) << peak.error();
  EXPECT_GE(*peak, BLOCK);
}

// The highest process id this kernel hands out, plus one: no process has it.
pid_t beyond_pid_max() {
  std::ifstream in("/proc/sys/kernel/pid_max");
  long max = 0;
  in >> max;
  return static_cast<pid_t>(max > 0 ? max + 1 : 1 << 30);
}

// Where /proc has no figure, the reading is an error naming the entry: a
// limit test then fails instead of passing on a zero.
TEST(ProcessUsage, FailsWhereProcHasNoFigure) {
  // A child that has exited and is not reaped yet keeps its /proc/{pid}/stat
  // but has no resident size.
  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);

  struct Case {
    const char* name;
    pid_t pid;
    bool has_processor_seconds;
  };
  const std::vector<Case> cases = {
      {"no such process", beyond_pid_max(), false},
      {"exited, not reaped", zombie, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "/proc/" + std::to_string(c.pid) + "/";
    const auto seconds = processor_seconds(c.pid);
    EXPECT_EQ(seconds.has_value(), c.has_processor_seconds);
    if (!seconds) {
      EXPECT_TRUE(seconds.error().starts_with("read " + dir + "stat: ")) << seconds.error();
    }
    const auto peak = peak_resident_bytes(c.pid);
    ASSERT_FALSE(peak.has_value()) << *peak;
    EXPECT_NE(peak.error().find(dir + "status"), std::string::npos) << peak.error();
  }
  const auto reset = reset_peak_resident(beyond_pid_max());
  ASSERT_FALSE(reset.has_value());
  EXPECT_TRUE(reset.error().starts_with("write /proc/")) << reset.error();

  ASSERT_EQ(::waitpid(zombie, nullptr, 0), zombie);
}

}  // namespace
}  // namespace brindle::host
