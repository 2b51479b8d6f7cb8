#include "raster/render_plan.h"

#include <algorithm>

namespace brindle::tiff {
namespace {

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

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
  g.listed = g.tiled ? std::min(decoder.raw_tag_count(TIFFTAG_TILEOFFSETS), decoder.raw_tag_count(TIFFTAG_TILEBYTECOUNTS))
                     : std::min(decoder.raw_tag_count(TIFFTAG_STRIPOFFSETS),
                                decoder.raw_tag_count(TIFFTAG_STRIPBYTECOUNTS));
  g.planes = (l.planar && l.samples_per_pixel >= 2) ? l.samples_per_pixel : 1;
  g.per_plane = std::max<std::uint64_t>(g.count / g.planes, 1);
  g.across = std::max<std::uint64_t>(ceil_div(W, std::max<std::uint64_t>(g.cw, 1)), 1);
  return g;
}

}  // namespace brindle::tiff
