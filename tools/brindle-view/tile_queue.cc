/*
 * Holds the waiting requests in waiting_ and the requests being served in in_flight_. take moves a
 * key from waiting_ into in_flight_, and finish removes it. replace rebuilds waiting_ from scratch
 * on each call.
 */
#include "tile_queue.h"

#include <algorithm>

namespace brindle::view {

std::vector<TileKey> TileQueue::replace(std::span<const TileKey> wanted) {
  const std::set<TileKey> keep(wanted.begin(), wanted.end());
  std::vector<TileKey> dropped;
  for (const auto& key : waiting_)
    if (!keep.contains(key)) dropped.push_back(key);
  waiting_.clear();
  std::set<TileKey> queued;
  for (const auto& key : wanted)
    if (!in_flight_.contains(key) && queued.insert(key).second) waiting_.push_back(key);
  return dropped;
}

std::optional<TileKey> TileQueue::take() {
  if (waiting_.empty()) return std::nullopt;
  const TileKey key = waiting_.front();
  waiting_.pop_front();
  in_flight_.insert(key);
  return key;
}

void TileQueue::finish(const TileKey& key) { in_flight_.erase(key); }

}  // namespace brindle::view
