// The TIFF decoder: a libtiff handle opened with TIFFClientOpenExt on one of
// our own streams.
//
// A TiffDecoder owns the stream it reads and the libtiff handle; both die
// with it. libtiff's errors and warnings are caught by per-handle handlers
// and kept here (nothing reaches standard error); `error_text()` turns the
// first error since the last `clear_errors()` into the text the host sees.
// Decoding limits hold whatever a file claims.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "doc/byte_stream.h"

namespace brindle::tiff {

inline constexpr std::uint64_t MAX_DECODING_BUFFER = 256ull << 20;   // one decoding buffer
inline constexpr std::uint64_t MAX_TAG_VALUE = 1ull << 20;           // one IFD tag value we read
inline constexpr std::uint64_t MAX_INTERMEDIATE_BUFFER = 128ull << 20;  // one intermediate buffer
inline constexpr std::string_view LIMITS_EXCEEDED = "decoder limits exceeded";

class TiffDecoder {
 public:
  // Reads the header and IFD 0. The error is a decoder failure text without
  // the "tiff: " prefix.
  static std::expected<TiffDecoder, std::string> open(std::unique_ptr<ByteStream> stream);

  TIFF* handle() const { return tif_.get(); }
  ByteStream& stream() { return *state_->stream; }

  // The text for the first libtiff error since the last clear; without one,
  // `fallback` followed by the first warning since then, if any.
  std::string error_text(std::string_view fallback) const;
  void clear_errors() {
    state_->errors.clear();
    state_->warnings.clear();
  }

  std::uint32_t width() const;
  std::uint32_t height() const;
  // Follows the chain of top-level IFDs.
  bool has_next_ifd() const;
  std::expected<void, std::string> next_ifd();
  // A decoder already on that IFD stays as it is, settings made on it
  // included (libtiff would read the IFD again, every tag of it).
  std::expected<void, std::string> go_to_ifd(std::uint64_t index);

  // Tag access by number on the current IFD. nullopt: absent. The text of
  // an ASCII tag keeps every stored byte except the single terminating NUL.
  std::optional<std::string> ascii_tag(std::uint32_t tag) const;
  // The SHORT values of a tag of the current IFD read from the raw entry,
  // for values libtiff refuses (a ColorMap shorter than 3 * 2^bits). At
  // most MAX_TAG_VALUE bytes; nullopt when absent or unreadable.
  std::optional<std::vector<std::uint16_t>> raw_short_tag(std::uint16_t tag);
  // The number of values of the current IFD's raw entry for `tag` that the
  // file holds: the count it declares, cut where the values would run past
  // the end of the file; 0 when there is no such entry. An offset or byte
  // count array can list no more chunks than that, whatever the image's
  // size.
  std::uint64_t stored_value_count(std::uint16_t tag);

  // Where chunk `index` (strip or tile) of the current IFD lies, as libtiff
  // reads the offset and byte-count arrays: libtiff pads an array of up to
  // four values with zeros for an image of up to a million chunks, and
  // fails for the values of a longer array that it lacks or that lie beyond
  // the file. The error is the decoder's text.
  struct ChunkPlace {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
  };
  std::expected<ChunkPlace, std::string> chunk_place(std::uint64_t index);

  // The offset and byte-count arrays of the current IFD as the file holds
  // them, to be read here value by value instead of through libtiff, which
  // keeps an entry for every chunk of an image of up to a million (16 MiB
  // for a million) in every decoder, however few values the file lists.
  // Only arrays libtiff itself would read value by value qualify (more than
  // four values each), in an image whose codec reads the chunk's bytes it
  // is handed (not old-style JPEG); arrays of a type libtiff does not read
  // them in list no chunk.
  struct ListedArrays {
    std::uint64_t offsets_at = 0;      // where the values start
    std::uint64_t byte_counts_at = 0;
    int offset_width = 0;              // bytes per value
    int byte_count_width = 0;
    std::uint64_t listed = 0;          // values both arrays hold within the file
    bool big_endian = false;
  };
  std::optional<ListedArrays> listed_arrays();
  // Where chunk `index` lies by those arrays: the values libtiff would read;
  // "the file lists no offset and byte count for it" beyond them.
  std::expected<ChunkPlace, std::string> listed_place(const ListedArrays& arrays, std::uint64_t index);
  // Decodes chunk `index`, which lies at `place`, into `out` as
  // TIFFReadEncodedStrip or TIFFReadEncodedTile would with out.size() bytes
  // of room, but from its stored bytes read here into `raw`, so that libtiff
  // never loads its arrays. The bytes decoded, or the decoder's text.
  std::expected<std::uint64_t, std::string> decode_listed(std::uint64_t index, const ChunkPlace& place,
                                                          std::span<std::uint8_t> out, std::vector<std::uint8_t>& raw);

  struct State {
    std::unique_ptr<ByteStream> stream;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::string place_error;  // why chunk_place failed first
  };

 private:
  struct Closer {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
  };
  TiffDecoder(std::unique_ptr<State> state, TIFF* tif) : state_(std::move(state)), tif_(tif) {}
  struct RawEntry;
  // Finds the raw entry of `tag` in the current IFD; the stream position is
  // restored by the caller.
  std::optional<RawEntry> find_raw_entry(std::uint16_t tag);
  // Declared first so it outlives the handle: its address is libtiff's
  // client data and error-handler data, stable across moves.
  std::unique_ptr<State> state_;
  std::unique_ptr<TIFF, Closer> tif_;
};

// Maps one libtiff error message to the decoder failure text shown to users.
std::string map_libtiff_error(const std::string& message);

}  // namespace brindle::tiff
