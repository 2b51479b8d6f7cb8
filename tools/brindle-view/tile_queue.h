// The tile requests of a view: those waiting for a plug-in, best first, and
// those a plug-in is serving. When the view moves, replace() takes the new
// list of wanted tiles: waiting requests the view no longer wants are
// dropped (never sent), tiles already being served are not asked for twice.
// Requests in flight cannot be called back (the protocol has no
// cancellation); their tiles land in the cache when they arrive.
// Not thread-safe: the session pool holds it under its lock.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "tile_grid.h"

namespace brindle::view {

class TileQueue {
 public:
  // Waiting requests become `wanted` (best first) minus those in flight;
  // returns the waiting requests dropped.
  std::vector<TileKey> replace(std::span<const TileKey> wanted);
  // The best waiting request, now in flight; nothing when none waits.
  std::optional<TileKey> take();
  // A request in flight was answered (or failed).
  void finish(const TileKey& key);

  std::size_t waiting() const { return waiting_.size(); }
  std::size_t in_flight() const { return in_flight_.size(); }

 private:
  std::deque<TileKey> waiting_;
  std::set<TileKey> in_flight_;
};

}  // namespace brindle::view
