// Horizontal differencing (Predictor 2) undone by the viewer instead of by
// libtiff: libtiff's loop reloads every sum from memory and took as long as
// inflating the data itself (16-bit Deflate tiles); adding along a row in a
// register is several times faster and gives the same samples.
//
// A decoder told (configure_decoder) that the image has no predictor hands
// back the differences, already in native byte order; undo_horizontal_predictor
// then adds each sample to the one `samples_per_pixel` before it, row by
// row, wrapping at the sample's width.
#pragma once

#include <cstdint>

namespace brindle::tiff {

// Whether libtiff's codec for `compression` applies a Predictor tag (the
// others ignore it, and libtiff cannot even report it for them).
bool codec_predicts(std::uint16_t compression);

// Whether the viewer undoes a predictor itself: horizontal differencing of
// 8, 16, 32 or 64-bit samples (libtiff refuses other widths, and keeps
// doing so).
bool undoes_predictor(std::uint16_t predictor, unsigned bits_per_sample);

// `rows` rows of `row_samples` samples of `bits` bits (8, 16, 32 or 64),
// back to back, each row an interleave of `samples_per_pixel` lanes.
void undo_horizontal_predictor(std::uint8_t* data, std::uint64_t rows, std::uint64_t row_samples, unsigned bits,
                               std::uint64_t samples_per_pixel);

}  // namespace brindle::tiff
