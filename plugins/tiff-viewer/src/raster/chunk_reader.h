// Decoding of the chunks (strips or tiles) of one render, position by
// position, into the render's accumulator.
//
// A position is one place of the chunk grid with every plane of it: the
// first plane decides which pixels are no-data, and the other planes of the
// same place add only the pixels it accepted, so band-separate data looks as
// the same data pixel-interleaved does. A chunk that was never written
// (offset and byte count both 0) adds nothing; when it is the first plane's,
// the whole position adds nothing. Planes that cannot reach the picture are
// not decoded.
//
// A reader owns its buffers: one decoded chunk (up to MAX_DECODING_BUFFER),
// one slice of converted floats (up to SLICE_BYTES), the first plane's mask
// and, for images of YCbCr data units, one chunk as RGB. It
// reads through the decoder it was given, which must outlive it and serve
// nobody else meanwhile; it writes only the accumulator entries of the
// output pixels its positions fall in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doc/tiff_decoder.h"
#include "raster/accumulator.h"
#include "raster/direct_pixels.h"
#include "raster/render_plan.h"

namespace brindle::tiff {

// Floats of converted samples held at once by one reader.
inline constexpr std::uint64_t SLICE_BYTES = 16ull << 20;

struct ChunkFailure {
  std::uint64_t index = 0;  // the chunk that failed
  std::string text;         // the reply's text, "chunk {}: …" for decoder failures
};

class ChunkReader {
 public:
  // Adds to `acc`, or, for a plan that writes directly, writes the pixels
  // of the reply's RGBA rows at `direct_pixels`.
  ChunkReader(TiffDecoder& decoder, const RenderPlan& plan, SampleAccumulator& acc, std::uint8_t* direct_pixels);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Adds every used plane of the chunk position at grid row `row`, column
  // `col`. Chunks of index `limit` or above are left alone (a lower chunk
  // has failed already). Returns the first failure of the position.
  std::optional<ChunkFailure> add_position(std::uint64_t row, std::uint64_t col, std::uint64_t limit);

  // The chunks decoded so far, in the order they were decoded.
  const std::vector<std::uint32_t>& decoded() const { return decoded_; }
  // The band ranges of the pixels written directly.
  const DirectRanges& direct_ranges() const { return direct_ranges_; }

 private:
  struct Place;
  // Places the chunk in `where`; fails for a chunk the decoder cannot
  // place, and for one of bytes at offset 0. A chunk of byte count 0 was
  // never written.
  std::optional<ChunkFailure> check_written(std::uint64_t index, TiffDecoder::ChunkPlace& where) const;
  std::optional<ChunkFailure> add_plane(const Place& place, std::uint64_t plane, std::uint64_t index, bool& skip_rest);
  std::optional<ChunkFailure> add_chunk(const Place& place, std::uint64_t plane, std::uint64_t index,
                                        const ChunkData& chunk);
  ChunkFailure decoder_failure(std::uint64_t index, std::string_view fallback) const;

  TiffDecoder& decoder_;
  const RenderPlan& plan_;
  SampleAccumulator& acc_;
  std::uint8_t* direct_pixels_;
  DirectRanges direct_ranges_;
  ZeroedArray<std::uint8_t> buffer_{0};  // allocated at the first chunk read
  std::vector<float> samples_;
  std::vector<std::uint8_t> accepted_;  // first plane's verdict per span pixel, sized once it has data
  std::vector<std::uint8_t> rgb_;  // a chunk of YCbCr units as RGB
  std::vector<std::uint8_t> raw_;  // a chunk's stored bytes, for a plan that places chunks itself
  std::vector<std::uint32_t> decoded_;
};

}  // namespace brindle::tiff
