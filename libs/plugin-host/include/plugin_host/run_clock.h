// One time limit over a whole run of a host: the plug-ins' start-up and
// every request count against the same clock, so a file that makes one
// plug-in slow cannot multiply the wait by the number of requests or of
// plug-ins tried.
//
// The clock is a value: copies share its start. hook() gives the wait hook
// a HostSession asks about every WAIT_TICK while it waits (host_session.h);
// it returns false, which gives the request up and stops the plug-in, once
// the limit has passed. Without a limit the hook never gives up.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "plugin_host/host_session.h"

namespace brindle::host {

class RunClock {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RunClock(std::optional<std::chrono::milliseconds> limit, Clock::time_point start = Clock::now())
      : limit_(limit), start_(start) {}

  bool in_time() const { return !limit_ || Clock::now() - start_ < *limit_; }
  std::optional<std::chrono::milliseconds> limit() const { return limit_; }

  // `on_wait`, when set, is told how long the current wait has lasted.
  HostSession::WaitHook hook(std::function<void(std::chrono::milliseconds)> on_wait = {}) const {
    return [clock = *this, on_wait = std::move(on_wait)](std::chrono::milliseconds waited) {
      if (on_wait) on_wait(waited);
      return clock.in_time();
    };
  }

 private:
  std::optional<std::chrono::milliseconds> limit_;
  Clock::time_point start_;
};

}  // namespace brindle::host
