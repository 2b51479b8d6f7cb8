#include "raster/chunk_reader.h"

#include <algorithm>

#include "raster/lab_color.h"
#include "raster/predictor.h"

namespace brindle::tiff {

// Where a chunk position lies and which of its rows and columns land in the
// output.
struct ChunkReader::Place {
  std::uint64_t position = 0;  // index of the chunk in the first plane
  std::uint64_t cx = 0, cy = 0;  // image column and row of its first pixel
  std::uint64_t dw = 0, dh = 0;  // its pixels with data
  ChunkSpan span;
  bool masked = false;  // the first plane's no-data verdicts steer the others
};

namespace {

// Converts rows [first, last) of a decoded chunk to floats a slice at a
// time and hands each slice [a, b) to `use`, with row a at the start of
// `samples`. Expanding a whole chunk at once could cost 32 times its
// decoded size (1-bit samples become floats); slices keep the expansion to
// SLICE_BYTES, and a single row may not pass the intermediate-buffer limit.
template <typename Use>
std::expected<void, std::string> for_each_slice(const ChunkData& chunk, std::uint64_t first, std::uint64_t last,
                                                std::vector<float>& samples, Use use) {
  const std::uint64_t row_floats = chunk.converted_per_pixel() * chunk.width;
  if (row_floats * sizeof(float) > MAX_INTERMEDIATE_BUFFER) return std::unexpected(std::string(LIMITS_EXCEEDED));
  const std::uint64_t stride =
      chunk.kind == SampleKind::packed
          ? (std::uint64_t{chunk.bits_per_sample} * chunk.samples_per_pixel * chunk.stored_width + 7) / 8
          : chunk.samples_per_pixel * chunk.stored_width * element_size(chunk.kind);
  const std::uint64_t rows = std::max<std::uint64_t>(1, SLICE_BYTES / std::max<std::uint64_t>(row_floats * 4, 1));
  for (std::uint64_t a = first; a < last; a += rows) {
    const std::uint64_t b = std::min(last, a + rows);
    ChunkData part = chunk;
    const std::uint64_t from = std::min<std::uint64_t>(a * stride, chunk.bytes.size());
    part.bytes = chunk.bytes.subspan(from, std::min<std::uint64_t>((b - a) * stride, chunk.bytes.size() - from));
    part.height = static_cast<std::uint32_t>(b - a);
    if (auto ok = convert_chunk(part, samples); !ok) return ok;
    use(a, b);
  }
  return {};
}

std::string chunk_text(std::uint64_t index, std::string_view text) {
  return "chunk " + std::to_string(index) + ": " + std::string(text);
}

}  // namespace

ChunkReader::ChunkReader(TiffDecoder& decoder, const RenderPlan& plan, SampleAccumulator& acc,
                         std::uint8_t* direct_pixels)
    : decoder_(decoder), plan_(plan), acc_(acc), direct_pixels_(direct_pixels), direct_ranges_(plan.layout.bands) {
  configure_decoder(decoder_.handle(), plan_.layout);
}

ChunkReader::~ChunkReader() = default;

ChunkFailure ChunkReader::decoder_failure(std::uint64_t index, std::string_view fallback) const {
  return {index, chunk_text(index, decoder_.error_text(fallback))};
}

std::optional<ChunkFailure> ChunkReader::add_position(std::uint64_t row, std::uint64_t col, std::uint64_t limit) {
  const RenderPlan& p = plan_;
  const ChunkGrid& g = p.grid;
  Place place;
  place.position = row * g.across + col;
  if (place.position >= g.per_plane || place.position >= g.count || place.position >= limit) return std::nullopt;
  place.cx = col * g.cw;
  place.cy = row * g.ch;
  if (place.cx >= p.image_width || place.cy >= p.image_height) return std::nullopt;
  place.dw = std::min(g.cw, p.image_width - place.cx);
  place.dh = std::min(g.ch, p.image_height - place.cy);
  if (place.dw == 0 || place.dh == 0) return std::nullopt;

  // Columns and rows of this chunk that land in the window.
  const std::uint64_t t = p.factor;
  const std::uint64_t c_begin = p.sx0 > place.cx ? p.sx0 - place.cx : 0;
  const std::uint64_t c_end = std::min(place.dw, p.sx1 - std::min(p.sx1, place.cx));
  const std::uint64_t r_begin = p.sy0 > place.cy ? p.sy0 - place.cy : 0;
  const std::uint64_t r_end = std::min(place.dh, p.sy1 - std::min(p.sy1, place.cy));
  // Output column of the first used sample and its phase inside the t
  // samples of that column; stepping avoids a division per sample.
  const std::uint64_t ox_begin = (place.cx + c_begin) / t - p.x0;
  const std::uint64_t phase_begin = (place.cx + c_begin) % t;
  place.span = ChunkSpan{r_begin, r_end, c_begin, c_end, place.cy, p.y0, t, p.w, ox_begin, phase_begin, 0, true};

  place.masked = p.grid.planes > 1 && p.planes_used > 1 && p.rules.has_nodata;
  for (std::uint64_t plane = 0; plane < std::min(g.planes, p.planes_used); ++plane) {
    const std::uint64_t index = plane * g.per_plane + place.position;
    if (index >= g.count || index >= limit) break;
    bool skip_rest = false;
    if (auto failed = add_plane(place, plane, index, skip_rest)) return failed;
    if (skip_rest) break;
  }
  return std::nullopt;
}

std::optional<ChunkFailure> ChunkReader::check_written(std::uint64_t index, TiffDecoder::ChunkPlace& where) const {
  auto place = plan_.listed_arrays ? decoder_.listed_place(*plan_.listed_arrays, index) : decoder_.chunk_place(index);
  if (!place) return ChunkFailure{index, chunk_text(index, place.error())};
  where = *place;
  // A byte count of 0 holds no data, wherever it points: GDAL's writers
  // leave such entries for blocks they found empty, and GDAL reads them so.
  if (place->bytes == 0) return std::nullopt;
  // Offset 0 is the file header; libtiff pads a short offset array so.
  if (place->offset == 0) {
    return ChunkFailure{index, chunk_text(index, std::string("invalid ") + (plan_.grid.tiled ? "tile" : "strip") +
                                                    " offset 0")};
  }
  return std::nullopt;
}

std::optional<ChunkFailure> ChunkReader::add_plane(const Place& place, std::uint64_t plane, std::uint64_t index,
                                                   bool& skip_rest) {
  const RenderPlan& p = plan_;
  TIFF* tif = decoder_.handle();
  const auto strile = static_cast<std::uint32_t>(index);
  TiffDecoder::ChunkPlace where;
  if (auto failed = check_written(index, where)) return failed;
  if (where.bytes == 0) {
    // No samples here; when the first plane is missing the other planes
    // have no pixels to add to.
    skip_rest = plane == 0;
    return std::nullopt;
  }
  if (p.grid.buffer_bytes > MAX_DECODING_BUFFER) return ChunkFailure{index, chunk_text(index, LIMITS_EXCEEDED)};
  decoder_.clear_errors();
  // Allocated at the first chunk read and never cleared by hand: fresh
  // pages are zero already, and a read that fails at once (a chunk beyond
  // the end of the file) then costs nothing for a buffer of up to 256 MiB.
  if (buffer_.empty()) buffer_ = ZeroedArray<std::uint8_t>(static_cast<std::size_t>(p.grid.buffer_bytes));
  // A tile on the bottom edge is decoded down to the image's last row only,
  // as GDAL reads it, so that one stored cut short after that row is read.
  std::uint64_t wanted = buffer_.size();
  if (p.grid.tiled && place.dh < p.grid.ch) {
    wanted = p.ycbcr ? std::min(wanted, p.ycbcr->chunk_bytes(p.grid.cw, place.dh)) : place.dh * (wanted / p.grid.ch);
  }
  tmsize_t got = -1;
  if (p.listed_arrays) {
    auto decoded =
        decoder_.decode_listed(index, where, std::span(buffer_.data(), static_cast<std::size_t>(wanted)), raw_);
    if (!decoded) return ChunkFailure{index, chunk_text(index, decoded.error())};
    got = static_cast<tmsize_t>(*decoded);
  } else {
    got = p.grid.tiled ? TIFFReadEncodedTile(tif, strile, buffer_.data(), static_cast<tmsize_t>(wanted))
                       : TIFFReadEncodedStrip(tif, strile, buffer_.data(), static_cast<tmsize_t>(wanted));
    if (got < 0) return decoder_failure(index, "read error");
  }
  decoded_.push_back(strile);
  if (p.layout.undo_predictor) {
    const std::uint64_t row_samples = p.grid.cw * p.samples_per_chunk_pixel;
    const std::uint64_t row_bytes = row_samples * (p.layout.bits_per_sample / 8);
    undo_horizontal_predictor(buffer_.data(), static_cast<std::uint64_t>(got) / row_bytes, row_samples,
                              p.layout.bits_per_sample, p.samples_per_chunk_pixel);
  }

  if (p.ycbcr) {
    // Data units to RGB, a whole chunk at a time: units span the stored
    // width, the chunk's nominal width.
    const std::uint64_t needed = p.ycbcr->chunk_bytes(p.grid.cw, place.dh);
    if (static_cast<std::uint64_t>(got) < needed) {
      return ChunkFailure{index, "chunk has " + std::to_string(got) + " samples, expected " + std::to_string(needed)};
    }
    p.ycbcr->expand(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(got)), p.grid.cw,
                    place.dw, place.dh, rgb_);
    const ChunkData chunk{rgb_, SampleKind::u8, static_cast<std::uint32_t>(place.dw),
                          static_cast<std::uint32_t>(place.dw), static_cast<std::uint32_t>(place.dh), 3, 8,
                          p.rules.used};
    return add_chunk(place, plane, index, chunk);
  }
  if (p.layout.lab == LabEncoding::cie && (!p.layout.planar || plane == 1 || plane == 2)) {
    const unsigned bytes = p.layout.bits_per_sample / 8;
    offset_cielab_chroma(buffer_.data(), static_cast<std::uint64_t>(got) / bytes, p.layout.bits_per_sample,
                         p.layout.planar ? 1 : p.layout.samples_per_pixel);
  }
  ChunkData chunk{std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(got)),
                  p.kind,
                  static_cast<std::uint32_t>(p.grid.cw),
                  static_cast<std::uint32_t>(place.dw),
                  static_cast<std::uint32_t>(place.dh),
                  p.samples_per_chunk_pixel,
                  p.layout.bits_per_sample,
                  p.rules.used};
  // Only the first plane's samples are tested against the no-data value.
  if (p.rules.has_nodata && plane == 0) chunk.nodata = p.rules.nodata;
  return add_chunk(place, plane, index, chunk);
}

std::optional<ChunkFailure> ChunkReader::add_chunk(const Place& place, std::uint64_t plane, std::uint64_t index,
                                                   const ChunkData& chunk) {
  const RenderPlan& p = plan_;
  ChunkSpan span = place.span;
  span.plane = plane;
  span.first_plane = plane == 0;
  if (auto ok = check_chunk_size(chunk); !ok) return ChunkFailure{index, ok.error()};
  if (place.masked) {
    // Sized only now that the first plane has data: a chunk the file
    // declares but cannot hold must not cost its mask.
    const std::uint64_t pixels = (span.r_end - span.r_begin) * (span.c_end - span.c_begin);
    if (plane == 0) accepted_.resize(static_cast<std::size_t>(pixels));
    span.accepted = accepted_.data();
  }
  if (direct_pixels_ != nullptr) {
    write_direct(direct_pixels_, span, chunk, p.rules, direct_ranges_);
    return std::nullopt;
  }
  if (add_in_place(acc_, span, chunk, p.rules)) return std::nullopt;
  auto sliced = for_each_slice(chunk, span.r_begin, span.r_end, samples_, [&](std::uint64_t a, std::uint64_t b) {
    add_converted(acc_, span, place.dw, p.rules, samples_.data(), a, b);
  });
  if (!sliced) return ChunkFailure{index, sliced.error()};
  return std::nullopt;
}

}  // namespace brindle::tiff
