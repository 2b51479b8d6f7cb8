/*
 * Runs worker threads that take keys from one TileQueue under one mutex. Each worker starts a
 * plug-in session when it first needs one, runs the tile work on it and reports through done_. The
 * condition variable wakes workers for new requests, for warm_up (a worker without a session
 * starts one) and for stopping. A worker drops its session after a timeout or plug-in failure. The
 * destructor's stopping_ also makes every wait hook give up before the threads are joined.
 */
#include "session_pool.h"

#include <optional>

#include "plugin_host/run_clock.h"

namespace brindle::view {

// hardware_concurrency may report 0, hence the floor of 1.
std::size_t default_workers() { return std::max(1u, std::thread::hardware_concurrency()); }

bool session_lost(const host::Failure& failure) {
  return failure.kind == host::FailureKind::timed_out || failure.kind == host::FailureKind::plugin_failed;
}

SessionPool::SessionPool(std::size_t workers, std::chrono::milliseconds time_limit, StartSession start,
                         TileWork work, TileDone done)
    : time_limit_(time_limit), start_(std::move(start)), work_(std::move(work)), done_(std::move(done)) {
  // A count of 0 still yields one worker.
  for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) threads_.emplace_back([this] { serve(); });
}

SessionPool::~SessionPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

std::vector<TileKey> SessionPool::want(std::vector<TileKey> wanted) {
  std::vector<TileKey> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = queue_.replace(wanted);
  }
  wake_.notify_all();
  return dropped;
}

void SessionPool::warm_up() {
  {
    std::lock_guard lock(mutex_);
    warm_ = true;
  }
  wake_.notify_all();
}

std::size_t SessionPool::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.waiting() + queue_.in_flight();
}

std::size_t SessionPool::sessions_started() const {
  std::lock_guard lock(mutex_);
  return sessions_started_;
}

void SessionPool::serve() {
  std::optional<host::HostSession> session;
  // Each request (or start) has the limit on its own clock, and gives up
  // at once when the pool stops.
  const auto hook = [this] {
    // Each call of hook() makes a fresh RunClock, so every start and every request gets the whole
    // limit.
    return [this, in_time = host::RunClock(time_limit_).hook()](std::chrono::milliseconds waited) {
      std::lock_guard lock(mutex_);
      return !stopping_ && in_time(waited);
    };
  };
  for (;;) {
    std::optional<TileKey> key;
    {
      std::unique_lock lock(mutex_);
      // A worker without a session also wakes on warm_, and take() then finds no key.
      wake_.wait(lock, [&] { return stopping_ || queue_.waiting() > 0 || (warm_ && !session); });
      if (stopping_) break;
      key = queue_.take();
      // Counted before the start runs, so a failed start counts too.
      if (!session) ++sessions_started_;
    }
    std::expected<Tile, host::Failure> result;
    if (!session) {
      auto started = start_(hook());
      if (started) session.emplace(std::move(*started));
      else result = std::unexpected(started.error());
      // Warming up, a failed start is left for a request to report.
      if (!key) {
        if (!session) {
          std::lock_guard lock(mutex_);
          // Clearing warm_ keeps a worker whose start failed from being woken again and again to
          // retry it.
          warm_ = false;
        }
        continue;
      }
    }
    if (session) {
      session->set_wait_hook(hook());
      result = work_(*session, *key);
      // A lost session is ended and dropped, so the next key this worker takes starts a fresh one.
      if (!result && session_lost(result.error())) {
        session->finish(0);
        session.reset();
      }
    }
    // Finished before it is reported, so that whoever counts what is
    // pending on hearing of the last answer counts nothing.
    {
      std::lock_guard lock(mutex_);
      queue_.finish(*key);
    }
    done_(*key, std::move(result));
  }
  if (session) session->finish(1000);
}

}  // namespace brindle::view
