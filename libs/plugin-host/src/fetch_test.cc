// What a request's failure is, as the host decides on it: the plug-in's
// own error replies by their code, a plug-in given up on by the run's time
// limit, and the next plug-in's turn after a refusal, against the
// protocol's test viewer (libs/plugin-protocol/tests/test_viewer.cc).
#include "plugin_host/fetch.h"

#include <gtest/gtest.h>

#include <chrono>

#include "plugin_host/plugin_choice.h"
#include "plugin_host/run_clock.h"

namespace brindle::host {
namespace {

using namespace std::chrono_literals;

const std::string TEST_VIEWER = PROTOCOL_TEST_VIEWER;

TEST(Outcome, EachFailureHasTheKindTheHostDecidesOn) {
  struct Case {
    const char* path;  // what the test viewer is asked to render
    std::chrono::milliseconds limit;
    std::optional<FailureKind> kind;  // nothing: an answer
  } cases[] = {
      {"size:64", 10s, std::nullopt},
      // An error reply of code too_large.
      {"fail", 10s, FailureKind::too_large},
      // The viewer throws bad_alloc: the plug-in answers an error of its own.
      {"oom", 10s, FailureKind::damaged},
      // Sleeps a minute: the run's clock gives up, which is no plug-in fault.
      {"sleep", 300ms, FailureKind::timed_out},
  };
  for (const auto& c : cases) {
    const RunClock clock(c.limit);
    auto session = HostSession::start(TEST_VIEWER, {}, clock.hook());
    ASSERT_TRUE(session) << c.path << ": " << session.error();
    const auto start = std::chrono::steady_clock::now();
    auto payload = Fetcher(*session, false).render(c.path, false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.path;
    if (!c.kind) {
      EXPECT_TRUE(payload) << c.path << ": " << payload.error().message;
      continue;
    }
    ASSERT_FALSE(payload) << c.path;
    EXPECT_STREQ(failure_kind_name(payload.error().kind), failure_kind_name(*c.kind))
        << c.path << ": " << payload.error().message;
  }
}

TEST(Outcome, ARefusalLeavesTheFileToTheNextPlugInAndATimeOutDoesNot) {
  // The same viewer twice; the first is asked for "fail", the second for
  // what it can answer, as two plug-ins claiming one file would be.
  const auto run = [&](const std::string& first, std::chrono::milliseconds limit) {
    int tried = 0;
    const RunClock clock(limit);
    return render_with_first_that_reads(
        {TEST_VIEWER, TEST_VIEWER}, [&](const std::string& exe) { return HostSession::start(exe, {}, clock.hook()); },
        [&](HostSession& s) { return Fetcher(s, false).render(tried++ == 0 ? first : "size:8", false); });
  };
  auto after_refusal = run("fail", 10s);
  ASSERT_TRUE(after_refusal) << after_refusal.error().message;
  EXPECT_EQ(after_refusal->payload.size(), 8u);

  auto after_time_out = run("sleep", 300ms);
  ASSERT_FALSE(after_time_out);
  EXPECT_EQ(after_time_out.error().kind, FailureKind::timed_out) << after_time_out.error().message;
}

}  // namespace
}  // namespace brindle::host
