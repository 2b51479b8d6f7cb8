#include "raster/render_raster.h"

#include <algorithm>
#include <memory>

#include "doc/level_table.h"
#include "raster/chunk_reader.h"
#include "raster/raster_layout.h"
#include "raster/render_plan.h"

namespace brindle::tiff {

std::string debug_text(const Window& w) {
  return "Window { x: " + std::to_string(w.x) + ", y: " + std::to_string(w.y) + ", width: " +
         std::to_string(w.width) + ", height: " + std::to_string(w.height) + " }";
}

std::expected<RenderedRaster, std::string> render_raster(TiffDecoder& decoder, std::uint32_t factor,
                                                         const RasterMeta& meta, std::optional<Window> window,
                                                         const std::vector<BandRange>* reuse, RenderStats* stats) {
  decoder.clear_errors();
  auto plan_or = make_render_plan(decoder, factor, meta, window);
  if (!plan_or) return std::unexpected(plan_or.error());
  const RenderPlan& p = **plan_or;
  SampleAccumulator acc(p.layout, static_cast<std::size_t>(p.w * p.h));

  std::optional<ChunkFailure> failure;
  {
    ChunkReader reader(decoder, p, acc);
    std::uint64_t limit = p.grid.count;
    for (std::uint64_t row = p.row_first; row <= p.row_last; ++row) {
      for (std::uint64_t col = p.col_first; col <= p.col_last; ++col) {
        if (auto failed = reader.add_position(row, col, limit)) {
          if (!failure || failed->index < failure->index) failure = std::move(failed);
          limit = failure->index;
        }
      }
    }
    if (stats != nullptr) {
      stats->decoded_chunks = reader.decoded();
      std::sort(stats->decoded_chunks.begin(), stats->decoded_chunks.end());
    }
  }
  if (failure) return std::unexpected(failure->text);
  const OutputGeometry geometry{static_cast<std::uint32_t>(p.w), static_cast<std::uint32_t>(p.h), p.x0, p.y0,
                                p.factor, p.image_width, p.image_height};
  return finish_raster(acc, p.layout, geometry, meta, reuse);
}

}  // namespace brindle::tiff
