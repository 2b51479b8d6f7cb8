#include "raster/render_plan.h"

#include <algorithm>

#include "doc/level_table.h"
#include "raster/direct_pixels.h"
#include "raster/render_raster.h"

namespace brindle::tiff {
namespace {

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

// The samples of a pixel that can reach the picture: the colour bands, CMYK
// black, the palette index and alpha.
std::uint64_t samples_used(const RasterLayout& l) {
  std::uint64_t used = l.bands;
  if (l.cmyk) used = std::max<std::uint64_t>(used, 4);
  if (l.has_alpha) used = std::max<std::uint64_t>(used, l.alpha_index + 1);
  return used;
}

// The lowest chunk position of the span at or beyond the listed chunks,
// found from the grid alone; g.count when every position of the span is
// listed.
std::uint64_t first_unlisted(const RenderPlan& p) {
  const ChunkGrid& g = p.grid;
  const std::uint64_t first = p.row_first * g.across + p.col_first;
  std::uint64_t found = first;
  if (g.listed > first) {
    // The listed chunks end at (row, col); the span goes on from there.
    const std::uint64_t row = g.listed / g.across;
    const std::uint64_t col = g.listed % g.across;
    if (row > p.row_last || (row == p.row_last && col > p.col_last)) return g.count;
    found = col < p.col_first ? row * g.across + p.col_first
            : col <= p.col_last ? g.listed
                                : (row + 1) * g.across + p.col_first;
  }
  return found < std::min(g.per_plane, g.count) ? found : g.count;
}

}  // namespace

std::expected<std::unique_ptr<RenderPlan>, std::string> make_render_plan(TiffDecoder& decoder, std::uint32_t factor,
                                                                         const RasterMeta& meta,
                                                                         std::optional<Window> window) {
  auto layout_or = read_raster_layout(decoder);
  if (!layout_or) return std::unexpected(layout_or.error());
  auto plan = std::make_unique<RenderPlan>();
  RenderPlan& p = *plan;
  p.layout = std::move(*layout_or);
  const RasterLayout& l = p.layout;

  const std::uint64_t t = std::max<std::uint32_t>(factor, 1);
  const std::uint64_t W = decoder.width();
  const std::uint64_t H = decoder.height();
  const std::uint64_t lw = std::max<std::uint64_t>(ceil_div(W, t), 1);
  const std::uint64_t lh = std::max<std::uint64_t>(ceil_div(H, t), 1);
  std::uint64_t x0 = 0, y0 = 0, w = lw, h = lh;
  if (window) {
    if (window->x >= lw || window->y >= lh || window->width == 0 || window->height == 0) {
      return std::unexpected("window " + debug_text(*window) + " outside level " + std::to_string(lw) + "\u00d7" +
                             std::to_string(lh));
    }
    x0 = window->x;
    y0 = window->y;
    w = std::min<std::uint64_t>(window->width, lw - x0);
    h = std::min<std::uint64_t>(window->height, lh - y0);
  }
  if (w * h > RENDER_CAP_PIXELS) {
    // The request handlers refuse such sizes first; this keeps the
    // accumulator bounded whoever calls.
    return std::unexpected(*region_cap_error(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)));
  }
  p.image_width = W;
  p.image_height = H;
  p.factor = t;
  p.x0 = x0;
  p.y0 = y0;
  p.w = w;
  p.h = h;

  auto grid_or = chunk_grid(decoder, l, W, H);
  if (!grid_or) return std::unexpected(grid_or.error());
  p.grid = *grid_or;
  const ChunkGrid& g = p.grid;

  p.sx0 = x0 * t;
  p.sx1 = std::min(W, (x0 + w) * t);
  p.sy0 = y0 * t;
  p.sy1 = std::min(H, (y0 + h) * t);
  p.row_first = p.sy0 / g.ch;
  p.row_last = (p.sy1 - 1) / g.ch;
  p.col_first = p.sx0 / g.cw;
  p.col_last = std::min((p.sx1 - 1) / g.cw, g.across - 1);
  if (chunk_array_bytes(g) > decoder.stream().size()) {
    p.listed_arrays = decoder.listed_arrays();
    if (p.listed_arrays) p.grid.listed = p.listed_arrays->listed;
  }
  p.first_missing = first_unlisted(p);
  const std::uint64_t lowest = p.row_first * g.across + p.col_first;
  if (p.listed_arrays) {
    // Every chunk below those the arrays list is placed; the others are not.
    if (p.first_missing < g.count) {
      p.first_missing_text = "chunk " + std::to_string(p.first_missing) + ": " +
                             decoder.listed_place(*p.listed_arrays, p.first_missing).error();
    }
  } else if (p.first_missing > lowest) {
    // The span's lowest chunk is read before any other: when the decoder
    // cannot place it, the render fails there, and need not allocate its
    // output first (for an image of a million chunks libtiff's arrays are
    // all that is spent).
    if (auto place = decoder.chunk_place(lowest); !place) {
      p.first_missing = lowest;
      p.first_missing_text = "chunk " + std::to_string(lowest) + ": " + place.error();
    }
  }
  if (!p.listed_arrays && p.first_missing < g.count && p.first_missing_text.empty()) {
    // Those beyond it are missing too when the decoder cannot place it.
    if (auto place = decoder.chunk_place(p.first_missing); place) {
      p.first_missing = g.count;
    } else {
      p.first_missing_text = "chunk " + std::to_string(p.first_missing) + ": " + place.error();
    }
  }

  p.samples_per_chunk_pixel = l.planar ? 1 : l.samples_per_pixel;
  if (l.ycbcr_units) {
    auto units = YCbCrUnits::create(decoder.handle());
    if (!units) return std::unexpected(units.error());
    p.ycbcr = std::move(*units);
  }
  p.planes_used = samples_used(l);
  p.kind = sample_kind(l);
  p.rules = PixelRules{&p.layout, std::min(samples_used(l), p.samples_per_chunk_pixel), palette_stride(l),
                       meta.nodata.has_value(), 0.0f};
  if (p.rules.has_nodata) p.rules.nodata = static_cast<float>(*meta.nodata);
  p.direct = writes_directly(l, t, p.samples_per_chunk_pixel);
  return plan;
}

std::expected<ChunkGrid, std::string> chunk_grid(TiffDecoder& decoder, const RasterLayout& l, std::uint64_t W,
                                                 std::uint64_t H) {
  TIFF* tif = decoder.handle();
  decoder.clear_errors();
  ChunkGrid g;
  g.tiled = TIFFIsTiled(tif) != 0;
  if (g.tiled) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    g.cw = tw;
    g.ch = th;
    g.count = TIFFNumberOfTiles(tif);
    g.buffer_bytes = TIFFTileSize64(tif);
  } else {
    std::uint32_t rps = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    g.cw = W;
    g.ch = std::min<std::uint64_t>(rps, H);
    g.count = TIFFNumberOfStrips(tif);
    g.buffer_bytes = TIFFStripSize64(tif);
  }
  if (g.count == 0 || g.cw == 0 || g.ch == 0 || g.buffer_bytes == 0) {
    return std::unexpected(decoder.error_text("format error: inconsistent sizes encountered"));
  }
  g.listed = g.tiled ? std::min(decoder.stored_value_count(TIFFTAG_TILEOFFSETS),
                                decoder.stored_value_count(TIFFTAG_TILEBYTECOUNTS))
                     : std::min(decoder.stored_value_count(TIFFTAG_STRIPOFFSETS),
                                decoder.stored_value_count(TIFFTAG_STRIPBYTECOUNTS));
  g.planes = (l.planar && l.samples_per_pixel >= 2) ? l.samples_per_pixel : 1;
  g.per_plane = std::max<std::uint64_t>(g.count / g.planes, 1);
  g.across = std::max<std::uint64_t>(ceil_div(W, std::max<std::uint64_t>(g.cw, 1)), 1);
  return g;
}

}  // namespace brindle::tiff
