// The fetched tiles, least recently used out first. The cache holds at most
// `max_bytes` of pixels (DEFAULT_BYTES, 128 MiB, is 128 full tiles: a 4K
// window at 100 % with its margin needs about 70); inserting past the bound
// evicts the least recently found or inserted tiles until it fits again. A
// tile larger than the whole bound is not kept. Tiles are shared: one the
// window is painting stays alive after eviction until it lets go.
// Single-threaded; the window owns it on its GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "tile_grid.h"

namespace brindle::view {

// Pixels as the window paints them, rows from the top. The picture that
// fits the window comes with `fitted`: the level shrunk to the window by the
// host library's area averaging (what `brindle-preview --fit` shows), painted
// as it is while the view is at fit.
struct Tile {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::shared_ptr<const Tile> fitted;
};

class TileCache {
 public:
  static constexpr std::size_t DEFAULT_BYTES = std::size_t{128} << 20;

  explicit TileCache(std::size_t max_bytes = DEFAULT_BYTES) : max_bytes_(max_bytes) {}

  // The tile, now the most recently used; null when absent.
  std::shared_ptr<const Tile> find(const TileKey& key);
  bool contains(const TileKey& key) const { return entries_.contains(key); }
  void insert(const TileKey& key, std::shared_ptr<const Tile> tile);
  void clear();

  std::size_t bytes() const { return bytes_; }
  std::size_t size() const { return entries_.size(); }
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  struct Entry {
    std::shared_ptr<const Tile> tile;
    std::list<TileKey>::iterator use;
  };

  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::map<TileKey, Entry> entries_;
  std::list<TileKey> uses_;  // most recent first
};

}  // namespace brindle::view
