/*
 * Keeps tiles least recently used out first. entries_ maps each key to its tile and to its node in
 * uses_, which lists keys most recent first. bytes_ sums the held rgba sizes against max_bytes_.
 */
#include "tile_cache.h"

namespace brindle::view {

std::shared_ptr<const Tile> TileCache::find(const TileKey& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  // splice relinks the node in place, so the iterator stored in the entry stays valid.
  uses_.splice(uses_.begin(), uses_, it->second.use);
  return it->second.tile;
}

void TileCache::insert(const TileKey& key, std::shared_ptr<const Tile> tile) {
  if (auto old = entries_.find(key); old != entries_.end()) {
    bytes_ -= old->second.tile->rgba.size();
    uses_.erase(old->second.use);
    entries_.erase(old);
  }
  const std::size_t size = tile->rgba.size();
  // This check comes before any eviction, so a tile over the whole bound evicts nothing else; an
  // entry it replaces is already gone.
  if (size > max_bytes_) return;
  while (bytes_ + size > max_bytes_) {
    auto victim = entries_.find(uses_.back());
    bytes_ -= victim->second.tile->rgba.size();
    entries_.erase(victim);
    uses_.pop_back();
  }
  uses_.push_front(key);
  entries_.emplace(key, Entry{std::move(tile), uses_.begin()});
  bytes_ += size;
}

void TileCache::clear() {
  entries_.clear();
  uses_.clear();
  bytes_ = 0;
}

}  // namespace brindle::view
