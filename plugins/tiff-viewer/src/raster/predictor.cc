/*
 * Undoes horizontal differencing on decoded rows for 8, 16, 32 and 64-bit samples.
 * undo_horizontal_predictor picks the sample type from the bit width, and undo_rows restores each
 * row as running sums per interleaved lane, wrapping at the type's width. codec_predicts and
 * undoes_predictor decide whether a layout is routed here at all.
 */
#include "raster/predictor.h"

#include <tiff.h>

#include <cstring>

namespace brindle::tiff {
namespace {

template <typename T>
void undo_rows(std::uint8_t* data, std::uint64_t rows, std::uint64_t row_samples, std::uint64_t lanes) {
  for (std::uint64_t r = 0; r < rows; ++r) {
    std::uint8_t* row = data + r * row_samples * sizeof(T);
    // memcpy reads and writes samples at any alignment, since rows need not start on a multiple of
    // the sample size.
    auto load = [&](std::uint64_t i) {
      T v;
      std::memcpy(&v, row + i * sizeof(T), sizeof v);
      return v;
    };
    auto store = [&](std::uint64_t i, T v) { std::memcpy(row + i * sizeof(T), &v, sizeof v); };
    // With one lane the running sum stays in a local, so each sample is loaded once.
    if (lanes == 1) {
      T sum = 0;
      for (std::uint64_t i = 0; i < row_samples; ++i) {
        sum = static_cast<T>(sum + load(i));
        store(i, sum);
      }
      continue;
    }
    // Each sample adds the already restored sample `lanes` before it. With 3 lanes,
    // [10,20,30,1,2,3] becomes [10,20,30,11,22,33]; the first `lanes` samples are left as stored.
    for (std::uint64_t i = lanes; i < row_samples; ++i) store(i, static_cast<T>(load(i) + load(i - lanes)));
  }
}

}  // namespace

bool codec_predicts(std::uint16_t compression) {
  return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ZSTD || compression == COMPRESSION_LZMA;
}

bool undoes_predictor(std::uint16_t predictor, unsigned bits) {
  return predictor == PREDICTOR_HORIZONTAL && (bits == 8 || bits == 16 || bits == 32 || bits == 64);
}

void undo_horizontal_predictor(std::uint8_t* data, std::uint64_t rows, std::uint64_t row_samples, unsigned bits,
                               std::uint64_t lanes) {
  switch (bits) {
    case 8: undo_rows<std::uint8_t>(data, rows, row_samples, lanes); break;
    case 16: undo_rows<std::uint16_t>(data, rows, row_samples, lanes); break;
    case 32: undo_rows<std::uint32_t>(data, rows, row_samples, lanes); break;
    case 64: undo_rows<std::uint64_t>(data, rows, row_samples, lanes); break;
    // Other widths leave the data as decoded.
    default: break;
  }
}

}  // namespace brindle::tiff
