#include "doc/tiff_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "doc/raster_meta.h"

namespace brindle::tiff {
namespace {

using State = TiffDecoder::State;

State* state_of(thandle_t h) { return static_cast<State*>(h); }

tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
  // libtiff treats a short read as failure, so fill the request if we can.
  auto* s = state_of(h);
  auto* out = static_cast<std::uint8_t*>(buf);
  tmsize_t done = 0;
  while (done < size) {
    auto got = s->stream->read(std::span(out + done, static_cast<std::size_t>(size - done)));
    if (!got) {
      s->errors.push_back(got.error());
      return done > 0 ? done : -1;
    }
    if (*got == 0) break;
    done += static_cast<tmsize_t>(*got);
  }
  return done;
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  auto* s = state_of(h);
  SeekFrom from = whence == SEEK_CUR ? SeekFrom::current : whence == SEEK_END ? SeekFrom::end : SeekFrom::start;
  auto r = s->stream->seek(static_cast<std::int64_t>(off), from);
  if (!r) return static_cast<toff_t>(-1);
  return *r;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return state_of(h)->stream->size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

std::string format(const char* fmt, va_list ap) {
  std::array<char, 1024> buf{};
  std::vsnprintf(buf.data(), buf.size(), fmt, ap);
  return buf.data();
}

// The name libtiff gives the handle; many of its messages begin with it.
constexpr char HANDLE_NAME[] = "tiff";

// A libtiff message without the handle's name in front: callers put their
// own "tiff: " before the texts users see.
std::string message(const char* fmt, va_list ap) {
  std::string text = format(fmt, ap);
  const std::string prefix = std::string(HANDLE_NAME) + ": ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  static_cast<State*>(user)->errors.push_back(message(fmt, ap));
  return 1;  // handled: the global handler is not called
}

int on_warning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* s = static_cast<State*>(user);
  if (s->warnings.size() < 16) s->warnings.push_back(message(fmt, ap));
  return 1;
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

// Our own header check gives the fixed signature texts, whatever libtiff
// would say about a short or foreign file.
std::expected<void, std::string> check_signature(ByteStream& stream) {
  std::array<std::uint8_t, 4> head{};
  std::size_t have = 0;
  while (have < head.size()) {
    auto got = stream.read(std::span(head.data() + have, head.size() - have));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    have += *got;
  }
  if (auto r = stream.seek(0, SeekFrom::start); !r) return std::unexpected(r.error());
  const bool ii = have >= 2 && head[0] == 'I' && head[1] == 'I';
  const bool mm = have >= 2 && head[0] == 'M' && head[1] == 'M';
  if (!ii && !mm) return std::unexpected(std::string("format error: TIFF signature not found"));
  if (have < 4) return std::unexpected(std::string("unexpected end of file"));
  const unsigned magic = ii ? head[2] | (head[3] << 8) : (head[2] << 8) | head[3];
  if (magic != 42 && magic != 43) return std::unexpected(std::string("format error: TIFF signature invalid"));
  return {};
}

std::string describe(const State& state, std::string_view fallback);

// The unsigned integer of `n` bytes (at most 8) at `p`, in the file's byte
// order.
std::uint64_t file_uint(const std::uint8_t* p, int n, bool big_endian) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(big_endian ? p[n - 1 - i] : p[i]) << (8 * i);
  return v;
}

bool read_at(ByteStream& s, std::uint64_t at, std::span<std::uint8_t> out) {
  return at <= static_cast<std::uint64_t>(INT64_MAX) && s.seek(static_cast<std::int64_t>(at), SeekFrom::start) &&
         read_exact(s, out);
}

// libtiff registers each tag it does not know when it meets it in an IFD,
// sorting its whole table of tags every time, and keeps each value in a
// list it searches from the start for the next: an IFD of thousands of
// distinct unknown tags costs the square of that, a fifth of a second per
// directory read at libtiff's limit of MAX_DIRECTORY_ENTRIES entries, and
// every decoder reads IFD 0. An IFD with more than MANY_UNKNOWN_TAGS has
// them registered at once, before libtiff reads its entries, as tags to
// ignore, whose values libtiff does not read; only GDAL's tags, which the
// metadata reads, are registered as libtiff would register them (any
// number of values of the entry's type, whatever that is). No file a
// writer made has nearly as many tags of its own.
constexpr std::size_t MANY_UNKNOWN_TAGS = 64;
constexpr std::uint16_t TAGS_READ_HERE[] = {TAG_GDAL_METADATA, TAG_GDAL_NODATA};
// libtiff's field bit for a tag whose entries it skips (FIELD_IGNORE, in a
// header it does not install); TIFFFieldInfo is how it lets callers set one.
constexpr unsigned short IGNORED_FIELD = 0;
constexpr std::uint64_t MAX_DIRECTORY_ENTRIES = 4096;

// Tags that libtiff's codecs define once the compression is known, and the
// one it reads its own way when it knows it; registered early, these would
// hide libtiff's own definitions.
constexpr std::uint16_t TAGS_LEFT_TO_LIBTIFF[] = {
    TIFFTAG_PREDICTOR,
    TIFFTAG_GROUP3OPTIONS, TIFFTAG_GROUP4OPTIONS, TIFFTAG_BADFAXLINES, TIFFTAG_CLEANFAXDATA,
    TIFFTAG_CONSECUTIVEBADFAXLINES,
    TIFFTAG_JPEGTABLES,
    TIFFTAG_JPEGPROC, TIFFTAG_JPEGIFOFFSET, TIFFTAG_JPEGIFBYTECOUNT, TIFFTAG_JPEGRESTARTINTERVAL,
    TIFFTAG_JPEGLOSSLESSPREDICTORS, TIFFTAG_JPEGPOINTTRANSFORM, TIFFTAG_JPEGQTABLES, TIFFTAG_JPEGDCTABLES,
    TIFFTAG_JPEGACTABLES,
    TIFFTAG_LERC_PARAMETERS,
    EXIFTAG_SUBJECTDISTANCE,
};

// The name libtiff gives a tag it does not know ("Tag 1234"), which its
// messages quote. libtiff keeps the pointer, so all are made at once, when
// first needed, and kept for the process.
char* unknown_tag_name(std::uint16_t tag) {
  using Name = std::array<char, 12>;
  static std::unique_ptr<std::array<Name, 1 << 16>> names;
  static std::once_flag once;
  std::call_once(once, [] {
    names = std::make_unique<std::array<Name, 1 << 16>>();
    for (std::size_t i = 0; i < names->size(); ++i) std::snprintf((*names)[i].data(), sizeof(Name), "Tag %zu", i);
  });
  return (*names)[tag].data();
}

// The entry's type as libtiff's enumeration can hold it; a number beyond
// every type's range defines the tag as badly as any other invalid type.
TIFFDataType entry_type(std::uint64_t type) {
  constexpr std::uint64_t ENUM_RANGE = 32;  // the values 0 to 18 take 5 bits
  return type < ENUM_RANGE ? static_cast<TIFFDataType>(type) : TIFF_NOTYPE;
}

TIFFExtendProc earlier_extender = nullptr;

// Called by libtiff for every directory it starts to read, after it has
// fetched the entries of the IFD at TIFFCurrentDirOffset and set up the
// tags it knows.
void register_unknown_tags(TIFF* tif) {
  if (earlier_extender != nullptr) earlier_extender(tif);
  if (TIFFGetReadProc(tif) != read_proc) return;  // not one of ours
  ByteStream& stream = *state_of(TIFFClientdata(tif))->stream;
  const bool big_endian = (TIFFIsByteSwapped(tif) != 0) == (std::endian::native == std::endian::little);
  const bool big_tiff = TIFFIsBigTIFF(tif) != 0;
  auto get = [&](const std::uint8_t* p, int n) { return file_uint(p, n, big_endian); };
  const int count_size = big_tiff ? 8 : 2;
  const std::uint64_t entry_size = big_tiff ? 20 : 12;
  const std::uint64_t dir = TIFFCurrentDirOffset(tif);
  const std::uint64_t saved = stream.position();
  std::array<std::uint8_t, 8> head{};
  std::vector<std::uint8_t> entries;
  if (read_at(stream, dir, std::span(head.data(), static_cast<std::size_t>(count_size)))) {
    const std::uint64_t count = get(head.data(), count_size);
    if (count > MANY_UNKNOWN_TAGS && count <= MAX_DIRECTORY_ENTRIES) {
      entries.resize(static_cast<std::size_t>(count * entry_size));
      if (!read_at(stream, dir + count_size, entries)) entries.clear();
    }
  }
  (void)stream.seek(static_cast<std::int64_t>(saved), SeekFrom::start);
  if (entries.empty()) return;

  // libtiff reads the first entry of a tag and ignores the others; it sorts
  // the tags it is given itself.
  std::bitset<1 << 16> seen;
  std::vector<TIFFFieldInfo> unknown;
  for (std::size_t at = 0; at < entries.size(); at += entry_size) {
    const auto tag = static_cast<std::uint16_t>(get(entries.data() + at, 2));
    const TIFFDataType type = entry_type(get(entries.data() + at + 2, 2));
    if (seen.test(tag)) continue;
    seen.set(tag);
    if (TIFFFindField(tif, tag, TIFF_ANY) != nullptr ||
        std::ranges::find(TAGS_LEFT_TO_LIBTIFF, tag) != std::end(TAGS_LEFT_TO_LIBTIFF)) {
      continue;
    }
    const bool read_here = std::ranges::find(TAGS_READ_HERE, tag) != std::end(TAGS_READ_HERE);
    const unsigned short bit = read_here ? FIELD_CUSTOM : IGNORED_FIELD;
    unknown.push_back({tag, TIFF_VARIABLE2, TIFF_VARIABLE2, type, bit, 1, 1, unknown_tag_name(tag)});
  }
  if (unknown.size() > MANY_UNKNOWN_TAGS) {
    (void)TIFFMergeFieldInfo(tif, unknown.data(), static_cast<std::uint32_t>(unknown.size()));
  }
}

void install_tag_extender() {
  static std::once_flag once;
  std::call_once(once, [] { earlier_extender = TIFFSetTagExtender(register_unknown_tags); });
}

}  // namespace

std::string map_libtiff_error(const std::string& m) {
  if (contains(m, "bad magic number")) return "format error: TIFF signature not found";
  if (contains(m, "bad version number")) return "format error: TIFF signature invalid";
  if (contains(m, "Cannot read TIFF header")) return "unexpected end of file";
  if (contains(m, "looping") || contains(m, "Cycle detected") || contains(m, "IFD loop")) {
    return "format error: file contained a cycle in the list of IFDs";
  }
  if (contains(m, "directory count") || contains(m, "Failed to read directory") ||
      contains(m, "Can not read TIFF directory") || contains(m, "Error fetching directory count")) {
    return "format error: image file directory not found";
  }
  if (contains(m, "byte limit") || contains(m, "beyond the") || contains(m, "max_single_mem_alloc") ||
      contains(m, "Memory allocation of")) {
    return std::string(LIMITS_EXCEEDED);
  }
  if (contains(m, "Compression scheme") && contains(m, "not implemented")) {
    unsigned scheme = 0;
    std::sscanf(m.c_str(), "Compression scheme %u", &scheme);
    return "unsupported error: compression method " + std::to_string(scheme) + " is unsupported";
  }
  if (contains(m, "Bad value 0 for \"SamplesPerPixel\"")) return "format error: samples per pixel is zero";
  if (contains(m, "Zero dimension") || contains(m, "Cannot handle zero") ||
      (contains(m, "Bad value 0 for") && (contains(m, "\"RowsPerStrip\"") || contains(m, "\"TileWidth\"") ||
                                          contains(m, "\"TileLength\"")))) {
    return "format error: inconsistent sizes encountered";
  }
  return m;
}

namespace {

std::string describe(const State& state, std::string_view fallback) {
  if (!state.errors.empty()) return map_libtiff_error(state.errors.front());
  if (state.warnings.empty()) return std::string(fallback);
  return std::string(fallback) + ": " + state.warnings.front();
}

}  // namespace

std::expected<TiffDecoder, std::string> TiffDecoder::open(std::unique_ptr<ByteStream> stream) {
  auto state = std::make_unique<State>();
  state->stream = std::move(stream);
  if (auto r = check_signature(*state->stream); !r) return std::unexpected(r.error());
  install_tag_extender();

  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return std::unexpected(std::string(LIMITS_EXCEEDED));
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(MAX_DECODING_BUFFER));
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, state.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, state.get());
  // "r": read-only; "m": never memory-map; "O": strip and tile offsets are
  // fetched entry by entry when a chunk is read, so walking the IFDs reads
  // no offset arrays and a window reads only the entries beneath it.
  TIFF* tif = TIFFClientOpenExt(HANDLE_NAME, "rmO", state.get(), read_proc, write_proc, seek_proc, close_proc,
                                size_proc, map_proc, unmap_proc, options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return std::unexpected(describe(*state, "format error: image file directory not found"));
  return TiffDecoder(std::move(state), tif);
}

std::string TiffDecoder::error_text(std::string_view fallback) const { return describe(*state_, fallback); }

std::uint32_t TiffDecoder::width() const {
  std::uint32_t w = 0;
  TIFFGetField(tif_.get(), TIFFTAG_IMAGEWIDTH, &w);
  return w;
}

std::uint32_t TiffDecoder::height() const {
  std::uint32_t h = 0;
  TIFFGetField(tif_.get(), TIFFTAG_IMAGELENGTH, &h);
  return h;
}

bool TiffDecoder::has_next_ifd() const { return TIFFLastDirectory(tif_.get()) == 0; }

std::expected<void, std::string> TiffDecoder::next_ifd() {
  clear_errors();
  if (TIFFReadDirectory(tif_.get()) != 1) return std::unexpected(error_text("format error: image file directory not found"));
  return {};
}

std::expected<void, std::string> TiffDecoder::go_to_ifd(std::uint64_t index) {
  clear_errors();
  if (index == TIFFCurrentDirectory(tif_.get())) return {};
  if (index > UINT32_MAX - 1 || TIFFSetDirectory(tif_.get(), static_cast<tdir_t>(index)) != 1) {
    return std::unexpected(error_text("format error: image file directory not found"));
  }
  return {};
}

struct TiffDecoder::RawEntry {
  std::uint16_t type = 0;
  std::uint64_t count = 0;
  std::array<std::uint8_t, 8> field{};  // the value, or the offset of the values
  std::uint64_t field_at = 0;            // where the field lies in the file
  bool big_endian = false;
  bool big_tiff = false;

  int field_size() const { return big_tiff ? 8 : 4; }
  // Where `count` values of `width` bytes lie: in the field, or where it points.
  std::uint64_t values_at(int width) const {
    return count * static_cast<std::uint64_t>(width) <= static_cast<std::uint64_t>(field_size())
               ? field_at
               : get(field.data(), field_size());
  }

  std::uint64_t get(const std::uint8_t* p, int n) const { return file_uint(p, n, big_endian); }
};

std::optional<TiffDecoder::RawEntry> TiffDecoder::find_raw_entry(std::uint16_t tag) {
  ByteStream& s = *state_->stream;
  RawEntry found;
  found.big_endian = (TIFFIsByteSwapped(tif_.get()) != 0) == (std::endian::native == std::endian::little);
  found.big_tiff = TIFFIsBigTIFF(tif_.get()) != 0;
  const std::uint64_t dir = TIFFCurrentDirOffset(tif_.get());
  const int count_size = found.big_tiff ? 8 : 2;
  const int entry_size = found.big_tiff ? 20 : 12;
  std::array<std::uint8_t, 20> e{};
  if (!read_at(s, dir, std::span(e.data(), static_cast<std::size_t>(count_size)))) return std::nullopt;
  const std::uint64_t entries = std::min<std::uint64_t>(found.get(e.data(), count_size), 65536);
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (!read_at(s, dir + count_size + i * entry_size, std::span(e.data(), static_cast<std::size_t>(entry_size)))) {
      return std::nullopt;
    }
    if (found.get(e.data(), 2) != tag) continue;
    found.type = static_cast<std::uint16_t>(found.get(e.data() + 2, 2));
    found.count = found.big_tiff ? found.get(e.data() + 4, 8) : found.get(e.data() + 4, 4);
    std::memcpy(found.field.data(), e.data() + (found.big_tiff ? 12 : 8), found.big_tiff ? 8 : 4);
    found.field_at = dir + count_size + i * entry_size + (found.big_tiff ? 12 : 8);
    return found;
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint16_t>> TiffDecoder::raw_short_tag(std::uint16_t tag) {
  ByteStream& s = *state_->stream;
  const std::uint64_t saved = s.position();
  std::optional<std::vector<std::uint16_t>> result;
  if (auto entry = find_raw_entry(tag); entry && entry->type == TIFF_SHORT && entry->count != 0 &&
                                        entry->count * 2 <= MAX_TAG_VALUE) {
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(entry->count * 2));
    const int field = entry->big_tiff ? 8 : 4;
    bool ok = true;
    if (raw.size() <= static_cast<std::size_t>(field)) {
      std::memcpy(raw.data(), entry->field.data(), raw.size());
    } else {
      ok = read_at(s, entry->get(entry->field.data(), field), raw);
    }
    if (ok) {
      std::vector<std::uint16_t> values(static_cast<std::size_t>(entry->count));
      for (std::size_t j = 0; j < values.size(); ++j) values[j] = static_cast<std::uint16_t>(entry->get(raw.data() + 2 * j, 2));
      result = std::move(values);
    }
  }
  (void)s.seek(static_cast<std::int64_t>(saved), SeekFrom::start);
  return result;
}

std::uint64_t TiffDecoder::stored_value_count(std::uint16_t tag) {
  ByteStream& s = *state_->stream;
  const std::uint64_t saved = s.position();
  const auto entry = find_raw_entry(tag);
  (void)s.seek(static_cast<std::int64_t>(saved), SeekFrom::start);
  if (!entry) return 0;
  const int width = TIFFDataWidth(static_cast<TIFFDataType>(entry->type));
  if (width <= 0) return 0;
  const int field = entry->big_tiff ? 8 : 4;
  if (entry->count <= static_cast<std::uint64_t>(field / width)) return entry->count;  // in the entry itself
  const std::uint64_t at = entry->get(entry->field.data(), field);
  const std::uint64_t size = s.size();
  return at < size ? std::min(entry->count, (size - at) / static_cast<std::uint64_t>(width)) : 0;
}

std::expected<TiffDecoder::ChunkPlace, std::string> TiffDecoder::chunk_place(std::uint64_t index) {
  TIFF* tif = tif_.get();
  clear_errors();
  int error = index > UINT32_MAX ? 1 : 0;
  const auto strile = static_cast<std::uint32_t>(index);
  ChunkPlace place;
  if (error == 0) place.bytes = TIFFGetStrileByteCountWithErr(tif, strile, &error);
  if (error == 0) place.offset = TIFFGetStrileOffsetWithErr(tif, strile, &error);
  if (error != 0) {
    // libtiff says why only the first time it fails to load an array.
    if (state_->errors.empty() && !state_->place_error.empty()) return std::unexpected(state_->place_error);
    state_->place_error = error_text("the file lists no offset and byte count for it");
    return std::unexpected(state_->place_error);
  }
  return place;
}

namespace {

// The width of one value of a chunk array of `type`, for the types libtiff
// reads such arrays in; 0 for any other.
int chunk_value_width(std::uint16_t type) {
  switch (type) {
    case TIFF_SHORT: return 2;
    case TIFF_LONG: return 4;
    case TIFF_LONG8:
    case TIFF_SLONG8: return 8;
    default: return 0;
  }
}

// libtiff reads at most this many bytes of a chunk larger than 1 MiB, ten
// times the chunk's decoded size and a page: more cannot be needed.
std::uint64_t readable_bytes(std::uint64_t stored, std::uint64_t decoded_size) {
  constexpr std::uint64_t LARGE = 1 << 20;
  constexpr std::uint64_t MARGIN = 4096;
  constexpr std::uint64_t RATIO = 10;
  if (stored > LARGE && decoded_size != 0 && (stored - MARGIN) / RATIO > decoded_size) {
    return decoded_size * RATIO + MARGIN;
  }
  return stored;
}

}  // namespace

std::optional<TiffDecoder::ListedArrays> TiffDecoder::listed_arrays() {
  TIFF* tif = tif_.get();
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_OJPEG) return std::nullopt;  // it reads the file itself
  const bool tiled = TIFFIsTiled(tif) != 0;
  ByteStream& s = *state_->stream;
  const std::uint64_t saved = s.position();
  const auto offsets = find_raw_entry(tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS);
  const auto byte_counts = find_raw_entry(tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS);
  (void)s.seek(static_cast<std::int64_t>(saved), SeekFrom::start);
  // libtiff reads arrays of up to four values whole; once either array is
  // longer, it keeps an entry for every chunk (or a million) of both.
  constexpr std::uint64_t READ_WHOLE = 4;
  if (!offsets || !byte_counts || std::max(offsets->count, byte_counts->count) <= READ_WHOLE) return std::nullopt;
  ListedArrays arrays;
  arrays.offset_width = chunk_value_width(offsets->type);
  arrays.byte_count_width = chunk_value_width(byte_counts->type);
  arrays.big_endian = offsets->big_endian;
  // Values of another type are none libtiff would read.
  if (arrays.offset_width == 0 || arrays.byte_count_width == 0) return arrays;
  arrays.offsets_at = offsets->values_at(arrays.offset_width);
  arrays.byte_counts_at = byte_counts->values_at(arrays.byte_count_width);
  const std::uint64_t size = s.size();
  auto held = [size](std::uint64_t at, std::uint64_t count, int width) {
    return at < size ? std::min(count, (size - at) / static_cast<std::uint64_t>(width)) : 0;
  };
  arrays.listed = std::min(held(arrays.offsets_at, offsets->count, arrays.offset_width),
                           held(arrays.byte_counts_at, byte_counts->count, arrays.byte_count_width));
  return arrays;
}

std::expected<TiffDecoder::ChunkPlace, std::string> TiffDecoder::listed_place(const ListedArrays& arrays,
                                                                              std::uint64_t index) {
  if (index >= arrays.listed) return std::unexpected(std::string("the file lists no offset and byte count for it"));
  ByteStream& s = *state_->stream;
  const std::uint64_t saved = s.position();
  auto value = [&](std::uint64_t at, int width) -> std::optional<std::uint64_t> {
    std::array<std::uint8_t, 8> bytes{};
    if (!read_at(s, at + index * static_cast<std::uint64_t>(width), std::span(bytes.data(), static_cast<std::size_t>(width)))) {
      return std::nullopt;
    }
    return file_uint(bytes.data(), width, arrays.big_endian);
  };
  const auto offset = value(arrays.offsets_at, arrays.offset_width);
  const auto bytes = value(arrays.byte_counts_at, arrays.byte_count_width);
  (void)s.seek(static_cast<std::int64_t>(saved), SeekFrom::start);
  if (!offset || !bytes) return std::unexpected(std::string("the file lists no offset and byte count for it"));
  return ChunkPlace{*offset, *bytes};
}

std::expected<std::uint64_t, std::string> TiffDecoder::decode_listed(std::uint64_t index, const ChunkPlace& place,
                                                                     std::span<std::uint8_t> out,
                                                                     std::vector<std::uint8_t>& raw) {
  TIFF* tif = tif_.get();
  clear_errors();
  const bool tiled = TIFFIsTiled(tif) != 0;
  const char* kind = tiled ? "tile" : "strip";
  const auto strile = static_cast<std::uint32_t>(index);
  // The decoded size of this chunk: a strip at the bottom of a plane holds
  // only the rows left.
  std::uint64_t full = 0;
  std::uint64_t size = out.size();
  if (tiled) {
    full = static_cast<std::uint64_t>(TIFFTileSize64(tif));
  } else {
    full = static_cast<std::uint64_t>(TIFFStripSize64(tif));
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    const std::uint64_t height = this->height();
    const std::uint64_t rps = std::max<std::uint64_t>(1, std::min<std::uint64_t>(rows_per_strip, height));
    const std::uint64_t per_plane = std::max<std::uint64_t>(1, (height + rps - 1) / rps);
    const std::uint64_t rows = std::min(rps, height - std::min(height, (index % per_plane) * rps));
    size = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(TIFFVStripSize64(tif, static_cast<std::uint32_t>(rows))));
  }
  size = std::min(size, full);
  if (size == 0) return std::unexpected(error_text("read error"));
  // Uncompressed chunks are read at their decoded size from their offset,
  // whatever their byte count says, as libtiff reads them.
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const std::uint64_t wanted =
      compression == COMPRESSION_NONE && (!tiled || size == full) ? size : readable_bytes(place.bytes, full);
  const std::uint64_t file = state_->stream->size();
  const std::uint64_t got = place.offset < file ? std::min(wanted, file - place.offset) : 0;
  if (got < wanted) {
    return std::unexpected("Read error on " + std::string(kind) + " " + std::to_string(index) + "; got " +
                           std::to_string(got) + " bytes, expected " + std::to_string(wanted));
  }
  raw.resize(static_cast<std::size_t>(wanted));
  ByteStream& s = *state_->stream;
  const std::uint64_t saved = s.position();
  const bool read = read_at(s, place.offset, raw);
  (void)s.seek(static_cast<std::int64_t>(saved), SeekFrom::start);
  if (!read) return std::unexpected(error_text("read error"));
  if (TIFFReadFromUserBuffer(tif, strile, raw.data(), static_cast<tmsize_t>(raw.size()), out.data(),
                             static_cast<tmsize_t>(size)) != 1) {
    return std::unexpected(error_text("read error"));
  }
  return size;
}

std::optional<std::string> TiffDecoder::ascii_tag(std::uint32_t tag) const {
  const TIFFField* field = TIFFFindField(tif_.get(), tag, TIFF_ANY);
  if (field == nullptr || TIFFFieldDataType(field) != TIFF_ASCII) return std::nullopt;
  const char* data = nullptr;
  std::uint64_t count = 0;
  if (TIFFFieldPassCount(field)) {
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
      std::uint32_t n = 0;
      if (TIFFGetField(tif_.get(), tag, &n, &data) != 1) return std::nullopt;
      count = n;
    } else {
      std::uint16_t n = 0;
      if (TIFFGetField(tif_.get(), tag, &n, &data) != 1) return std::nullopt;
      count = n;
    }
  } else {
    if (TIFFGetField(tif_.get(), tag, &data) != 1 || data == nullptr) return std::nullopt;
    count = std::strlen(data) + 1;
  }
  if (data == nullptr || count > MAX_TAG_VALUE) return std::nullopt;
  std::string text(data, static_cast<std::size_t>(count));
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace brindle::tiff
