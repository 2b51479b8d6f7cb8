// Plug-in processes serving tile requests in the background. Up to
// `workers` threads (default_workers(): the machine's cores), each with at
// most one plug-in session, which it starts on its first request and keeps;
// each session serves one request at a time, as the protocol requires.
// Requests come from a TileQueue: want() replaces the waiting ones, dropping
// those the view no longer needs.
//
// Every request, and every start of a session, is given `time_limit`: one
// that outlives it is abandoned, its process ended, and the next request of
// that worker starts a fresh one (as does a request whose plug-in died or
// broke the protocol). An error reply (a refused or damaged window) keeps
// the session.
//
// `done` is called on the worker's thread with each answer or failure; it
// must not call back into the pool. Destruction abandons requests in flight
// (within HostSession::WAIT_TICK), ends the processes and joins the threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin_host/fetch.h"
#include "plugin_host/host_session.h"
#include "tile_cache.h"
#include "tile_queue.h"

namespace brindle::view {

// A plug-in started and ready for tile requests (its `render` answered);
// the hook is to be passed on as the session's wait hook while starting.
using StartSession = std::function<std::expected<host::HostSession, host::Failure>(host::HostSession::WaitHook)>;
// One tile request on a ready session.
using TileWork = std::function<std::expected<Tile, host::Failure>(host::HostSession&, const TileKey&)>;
using TileDone = std::function<void(const TileKey&, std::expected<Tile, host::Failure>)>;

// The machine's cores, at least 1.
std::size_t default_workers();

// True when a failure leaves the session unusable (timed out, died, broke
// the protocol, or could not start), so a fresh one must serve the next
// request.
bool session_lost(const host::Failure& failure);

class SessionPool {
 public:
  SessionPool(std::size_t workers, std::chrono::milliseconds time_limit, StartSession start, TileWork work,
              TileDone done);
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;
  ~SessionPool();

  // The view now wants `wanted` (best first); returns the waiting requests
  // dropped.
  std::vector<TileKey> want(std::vector<TileKey> wanted);
  // Has every worker without a session start one now, so that the first
  // requests that spread over all of them find them ready.
  void warm_up();
  // Requests waiting or in flight.
  std::size_t pending() const;
  // Sessions started so far (a replaced one counts again).
  std::size_t sessions_started() const;

 private:
  void serve();

  const std::chrono::milliseconds time_limit_;
  const StartSession start_;
  const TileWork work_;
  const TileDone done_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  TileQueue queue_;
  bool stopping_ = false;
  bool warm_ = false;
  std::size_t sessions_started_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace brindle::view
