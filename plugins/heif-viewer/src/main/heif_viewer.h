// The heif-viewer's Viewer: `render` probes a HEIF file and answers its
// level table (or the installation notice when libheif cannot decode HEIC
// here); `render_level` answers one level of the last rendered document.
// `render_region` keeps the library's default (unsupported).
//
// The viewer owns at most one HeifDocument. The document owns its source
// (the path, or its own copy of the input bytes, which libheif reads in
// place) and, after the first render_level of a planned level, the decoded
// base from which every planned level is averaged without decoding again.
// A failed render leaves the previous document in place; a failed decode
// leaves no base behind.
//
// When the image carries a faithful thumbnail smaller than every planned
// level (thumbnail_choice.h), the table starts with it: level 0 is then the
// thumbnail, decoded on its own without the image, and level i the planned
// level i − 1. A thumbnail that will not decode is served instead from the
// base, averaged down to the thumbnail's size like any level.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "heif/decode.h"
#include "heif/heif_context.h"
#include "heif/probe.h"
#include "plugin_protocol/viewer.h"

namespace brindle::heif {

// The stored thumbnail that is level 0 of a document.
struct ThumbnailLevel {
  StoredThumbnail stored;
  std::optional<std::vector<std::uint8_t>> rgba;  // once decoded
  bool undecodable = false;                       // decoding failed: the base serves it
  // Set when the thumbnail serves the smallest planned level (of this size)
  // rather than a level of its own ahead of them.
  std::optional<LevelSize> serves_planned;
};

struct HeifDocument {
  HeifSource source;
  ImageSize size;                          // probed
  std::vector<std::uint32_t> levels;       // planned long sides, ascending
  std::optional<ThumbnailLevel> thumbnail;  // ahead of the planned levels, or serving the first
  std::optional<BaseImage> base;           // decoded on demand
};

class HeifViewer final : public Viewer {
 public:
  ViewerResult render(RenderSource source) override;
  ViewerResult render_level(std::uint32_t level) override;

 private:
  std::optional<HeifDocument> document_;
};

}  // namespace brindle::heif
