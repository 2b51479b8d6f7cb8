// The pool on the protocol's test viewer, whose render of "sleep" hangs for
// a minute and of "nap" takes 300 ms (answering "rested"); any other path answers at once with
// "path:<path>;calls:<n>", n counting the renders of that process.
#include "session_pool.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace brindle::view {
namespace {

using namespace std::chrono_literals;
using host::Failure;
using host::HostSession;

struct Answer {
  std::string text;
  pid_t pid = 0;
  std::chrono::steady_clock::duration after{};
};

// Collects answers; each tile's "pixels" are the reply's text and the pid.
class Recorder {
 public:
  TileDone done() {
    return [this](const TileKey& key, std::expected<Tile, Failure> tile) {
      std::lock_guard lock(mutex_);
      Answer a;
      a.after = std::chrono::steady_clock::now() - start_;
      if (tile) {
        a.text.assign(tile->rgba.begin(), tile->rgba.end());
        a.pid = pid_t(tile->width);
      } else {
        a.text = "failed: " + tile.error().message;
      }
      answers_[key] = a;
      seen_.notify_all();
    };
  }
  // Waits until `count` answers arrived (at most `limit`).
  std::map<TileKey, Answer> wait_for(std::size_t count, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(mutex_);
    seen_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable seen_;
  std::map<TileKey, Answer> answers_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

StartSession start_test_viewer() {
  return [](HostSession::WaitHook hook) -> std::expected<HostSession, Failure> {
    auto s = HostSession::start(PROTOCOL_TEST_VIEWER, {}, std::move(hook));
    if (!s) return std::unexpected(Failure{host::FailureKind::plugin_failed, s.error()});
    return std::move(*s);
  };
}

// Column 0 hangs, column 1 naps, others answer at once.
TileWork render_by_column() {
  return [](HostSession& s, const TileKey& key) -> std::expected<Tile, Failure> {
    const std::string path = key.column == 0 ? "sleep" : key.column == 1 ? "nap" : "tile";
    auto reply = s.render_path(path, 4096);
    if (!reply) return std::unexpected(Failure{s.gave_up() ? host::FailureKind::timed_out : host::FailureKind::plugin_failed, reply.error()});
    if (!reply->ok()) return std::unexpected(Failure{host::kind_of_error_reply(reply->error_code), reply->error_message});
    return Tile{std::uint32_t(s.pid()), 0, *reply->payload, {}};
  };
}

TEST(SessionPool, AHungPluginIsEndedAndAFreshOneServesTheNextRequest) {
  Recorder rec;
  SessionPool pool(1, 500ms, start_test_viewer(), render_by_column(), rec.done());
  pool.want({{0, 2, 0}});
  const auto warm = rec.wait_for(1);
  ASSERT_EQ(warm.at({0, 2, 0}).text, "path:tile;calls:1");
  const pid_t first_pid = warm.at({0, 2, 0}).pid;
  pool.want({{0, 0, 0}, {0, 2, 1}});
  const auto answers = rec.wait_for(3);
  ASSERT_EQ(answers.size(), 3u);
  const Answer& hung = answers.at({0, 0, 0});
  EXPECT_EQ(hung.text.rfind("failed: no answer after", 0), 0u) << hung.text;
  // Given up on at the limit, not after the plug-in's minute.
  EXPECT_LT(hung.after, 5s);
  const Answer& next = answers.at({0, 2, 1});
  EXPECT_EQ(next.text, "path:tile;calls:1") << "a fresh process served it";
  EXPECT_NE(next.pid, first_pid);
  EXPECT_EQ(::kill(first_pid, 0), -1) << "the hung process is gone";
  EXPECT_EQ(pool.sessions_started(), 2u);
}

TEST(SessionPool, DropsRequestsTheViewNoLongerNeeds) {
  Recorder rec;
  SessionPool pool(1, 10s, start_test_viewer(), render_by_column(), rec.done());
  pool.want({{0, 1, 0}, {0, 2, 0}, {0, 2, 1}});
  // Let the nap start, then move on: the two waiting behind it are dropped.
  std::this_thread::sleep_for(150ms);
  const auto dropped = pool.want({{0, 2, 5}});
  EXPECT_EQ(dropped, (std::vector<TileKey>{{0, 2, 0}, {0, 2, 1}}));
  const auto answers = rec.wait_for(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers.at({0, 1, 0}).text, "rested");  // in flight: kept
  EXPECT_EQ(answers.at({0, 2, 5}).text, "path:tile;calls:2");
  EXPECT_EQ(pool.sessions_started(), 1u);
}

TEST(SessionPool, WarmingUpStartsTheIdleWorkersSessions) {
  Recorder rec;
  SessionPool pool(3, 10s, start_test_viewer(), render_by_column(), rec.done());
  pool.want({{0, 2, 0}});
  ASSERT_EQ(rec.wait_for(1).size(), 1u);
  EXPECT_EQ(pool.sessions_started(), 1u);
  pool.warm_up();
  for (int i = 0; i < 100 && pool.sessions_started() < 3; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.sessions_started(), 3u);
  // Three at once now, on the processes already running: none starts.
  pool.want({{0, 3, 0}, {0, 3, 1}, {0, 3, 2}});
  const auto answers = rec.wait_for(4);
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(pool.sessions_started(), 3u);
}

TEST(SessionPool, ServesAtOnceOnSeveralProcessesAndStopsPromptly) {
  Recorder rec;
  const auto begin = std::chrono::steady_clock::now();
  {
    SessionPool pool(2, 10s, start_test_viewer(), render_by_column(), rec.done());
    pool.want({{0, 1, 0}, {0, 1, 1}});
    const auto answers = rec.wait_for(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers.at({0, 1, 0}).pid, answers.at({0, 1, 1}).pid);
    EXPECT_EQ(pool.sessions_started(), 2u);
    // Two naps of 300 ms side by side, not one after the other.
    EXPECT_LT(std::max(answers.at({0, 1, 0}).after, answers.at({0, 1, 1}).after), 590ms);
    // A hung request in flight when the window closes.
    pool.want({{0, 0, 0}});
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

}  // namespace
}  // namespace brindle::view
