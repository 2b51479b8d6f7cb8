/*
 * Turns plug-in replies into payloads and pictures. Fetcher asks its session_ for renders and
 * checks each reply. Any failure becomes a Failure whose kind tells a plug-in failure, a timeout,
 * a refusal, bad input or a request that is too large. render asks again with a segment four times
 * larger whenever a payload fills its segment, up to a fixed largest size. fitted chooses a level
 * from the image table for a box. It either renders that level whole and shrinks it, or, for a
 * level over the render cap, renders it in bands of rows and shrinks each band into one output
 * buffer.
 */
#include "plugin_host/fetch.h"

#include <algorithm>

#include "file_signatures/signatures.h"
#include "plugin_protocol/image_payload.h"
#include "plugin_host/input_file.h"
#include "plugin_host/shrink.h"

namespace brindle::host {
namespace {

// render tries segments of 64 MiB, 256 MiB, 1 GiB and 4 GiB in turn, and accepts whatever the last
// one holds.
constexpr std::uint64_t FIRST_RENDER_SEGMENT = 64ull << 20;
constexpr std::uint64_t LARGEST_RENDER_SEGMENT = 4ull << 30;
// A level whose size the table does not give: room for anything under the
// render cap.
constexpr std::uint64_t UNKNOWN_LEVEL_SEGMENT = 64ull << 20;

// Four bytes per pixel, plus the image and frame headers. The sum is computed in 64 bits, so 65535
// × 65535 does not wrap; for example, 100 × 50 gives 20000 bytes plus the headers.
std::uint64_t one_frame_bytes(std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{width} * height * 4 + IMAGE_HEADER_SIZE + IMAGE_FRAME_HEADER_SIZE;
}

}  // namespace

// Returns the text before the first newline, or all of it when there is none; this keeps a refusal
// message to one line.
std::string first_line(std::span<const std::uint8_t> text) {
  const auto end = std::find(text.begin(), text.end(), std::uint8_t{'\n'});
  return std::string(text.begin(), end);
}

// Entry i of the result is the size of level i, in the table's frame order.
std::vector<LevelSize> level_sizes(const ImageView& table) {
  std::vector<LevelSize> out;
  for (const auto& f : table.frames) out.push_back({f.width, f.height});
  return out;
}

Failure Fetcher::plugin_failed(const std::string& what) {
  // The kind is read before finish is called. A session that gave up turns the failure into a
  // timeout.
  const FailureKind kind = session_.gave_up() ? FailureKind::timed_out : FailureKind::plugin_failed;
  // With details_, the session gets 2000 ms to finish, so its standard error can be added to the
  // message; without details_, it gets 0.
  auto exit = session_.finish(details_ ? 2000 : 0);
  std::string message = "the plug-in failed: " + what;
  // For example, a plug-in that ran `exit 3` adds " (exit status 3)", and one killed by SIGKILL
  // adds its signal number.
  message += !exit.status_known ? " (exit status unknown)"
             : exit.exited       ? " (exit status " + std::to_string(exit.status) + ")"
                                 : " (killed by signal " + std::to_string(exit.status) + ")";
  if (details_ && !exit.stderr_text.empty()) message += "\nplug-in said:\n" + exit.stderr_text;
  return {kind, message};
}

std::expected<std::vector<std::uint8_t>, Failure> Fetcher::payload(std::expected<Reply, std::string> reply) {
  // A transport error counts as a plug-in failure. An error reply keeps its own kind, from
  // kind_of_error_reply, together with the code's name and the message.
  if (!reply) return std::unexpected(plugin_failed(reply.error()));
  if (!reply->ok())
    return std::unexpected(
        Failure{kind_of_error_reply(reply->error_code), "error (" + error_code_name(reply->error_code) + "): " + reply->error_message});
  return std::move(*reply->payload);
}

std::expected<Picture, Failure> Fetcher::picture(std::expected<Reply, std::string> reply) {
  auto bytes = payload(std::move(reply));
  if (!bytes) return std::unexpected(bytes.error());
  // The reply must decode to exactly one frame with pixels. Anything else counts as a plug-in
  // failure, which goes through plugin_failed and session_.finish.
  auto image = read_image(*bytes);
  if (!image || image->frames.size() != 1 || image->frames[0].pixels.empty())
    return std::unexpected(plugin_failed("the reply is not a one-frame image"));
  const auto& frame = image->frames[0];
  // The pixels' offset within the payload is found by pointer difference, so Picture keeps the
  // whole buffer together with the offset.
  const auto at = static_cast<std::size_t>(frame.pixels.data() - bytes->data());
  return Picture{frame.width, frame.height, std::move(*bytes), at};
}

std::expected<std::vector<std::uint8_t>, Failure> Fetcher::render(const std::string& file, bool through_shm) {
  std::vector<std::uint8_t> content;
  if (through_shm) {
    // Through shared memory, the host reads the file itself, up to INPUT_BYTES_CAP, using the
    // session's wait hook. A read that timed out gives timed_out; any other failed read gives
    // bad_input.
    auto read = read_input_file(file, INPUT_BYTES_CAP, session_.wait_hook());
    if (!read) return std::unexpected(Failure{read.error().timed_out ? FailureKind::timed_out : FailureKind::bad_input, read.error().message});
    content = std::move(*read);
  }
  // A payload that fills its segment may have been cut: ask again with room.
  for (std::uint64_t size = FIRST_RENDER_SEGMENT;; size *= 4) {
    auto bytes = payload(through_shm ? session_.render_bytes(content, size) : session_.render_path(file, size));
    // A payload that begins with signatures::NOT_AN_EXECUTABLE is the plug-in's refusal, and it is
    // reported with its first line.
    if (bytes && std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())
                     .starts_with(signatures::NOT_AN_EXECUTABLE))
      return std::unexpected(Failure{FailureKind::refused, "the plug-in cannot read the file: " + first_line(*bytes)});
    // Three results are returned as they are: a failure, a payload shorter than its segment (so
    // not cut), or whatever came back at the largest segment size.
    if (!bytes || bytes->size() < size || size >= LARGEST_RENDER_SEGMENT) return bytes;
  }
}

std::expected<Picture, Failure> Fetcher::level(const ImageView* table, std::uint32_t level) {
  // Without a table entry for the level, UNKNOWN_LEVEL_SEGMENT is used; otherwise the segment
  // holds exactly one frame at the level's size.
  std::uint64_t size = UNKNOWN_LEVEL_SEGMENT;
  if (table && level < table->frames.size())
    size = one_frame_bytes(table->frames[level].width, table->frames[level].height);
  return picture(session_.render_level(level, size));
}

std::expected<Picture, Failure> Fetcher::region(std::uint32_t level, std::uint32_t x, std::uint32_t y,
                                                std::uint32_t width, std::uint32_t height) {
  return picture(session_.render_region(level, x, y, width, height, one_frame_bytes(width, height)));
}

std::expected<Picture, Failure> Fetcher::fitted(const ImageView& table, Box box) {
  const auto sizes = level_sizes(table);
  const auto chosen = level_for_box(sizes, box);
  // When no level suits the box, the result is too_large, with level_for_box's message.
  if (!chosen) return std::unexpected(Failure{FailureKind::too_large, chosen.error()});
  const LevelSize size = sizes[*chosen];
  // A level above RENDER_CAP_PIXELS is not rendered whole; it is rendered and shrunk band by band
  // instead.
  if (std::uint64_t{size.width} * size.height > RENDER_CAP_PIXELS)
    return fitted_in_windows(static_cast<std::uint32_t>(*chosen), size, box);
  auto whole = level(&table, static_cast<std::uint32_t>(*chosen));
  if (!whole) return whole;
  const Box target = fit_inside({whole->width, whole->height}, box);
  // A level that already fits the box is returned without shrinking.
  if (target == Box{whole->width, whole->height}) return whole;
  auto shrunk = shrink_rgba(whole->rgba(), whole->width, whole->height, target.width, target.height);
  if (!shrunk) return std::unexpected(Failure{FailureKind::plugin_failed, shrunk.error()});
  // The shrunk buffer holds only pixels, so their offset is 0.
  return Picture{target.width, target.height, std::move(*shrunk), 0};
}

std::expected<Picture, Failure> Fetcher::fitted_in_windows(std::uint32_t level_index, LevelSize size, Box box) {
  const Box target = fit_inside({size.width, size.height}, box);
  std::vector<std::uint8_t> out(std::size_t{target.width} * target.height * 4);
  // Bands of whole rows, each within the render cap, each ending on the
  // last source row of a target row so that it shrinks on its own.
  const std::uint64_t most_rows = std::max<std::uint64_t>(1, RENDER_CAP_PIXELS / size.width);
  for (std::uint32_t t = 0; t < target.height;) {
    const std::uint32_t first = source_rows_for(size.height, target.height, t).first;
    std::uint32_t t_end = t + 1;
    // The band grows by one target row at a time while its source rows, counted from `first`,
    // still fit the limit. Every band covers at least one target row, even when that row alone is
    // over the limit.
    while (t_end < target.height && source_rows_for(size.height, target.height, t_end).end - first <= most_rows)
      ++t_end;
    const std::uint32_t rows = source_rows_for(size.height, target.height, t_end - 1).end - first;
    auto band = region(level_index, 0, first, size.width, rows);
    if (!band) return band;
    // shrink_rgba_rows reads the band as exactly width × rows pixels, so a band of any other size
    // counts as a plug-in failure.
    if (band->width != size.width || band->height != rows)
      return std::unexpected(plugin_failed("a window of " + std::to_string(band->width) + "×" +
                                           std::to_string(band->height) + " where " + std::to_string(size.width) +
                                           "×" + std::to_string(rows) + " was asked for"));
    // Writes target rows t to t_end − 1 into out, starting at row t.
    auto done = shrink_rgba_rows(band->rgba(), size.width, size.height, first, rows, target.width, target.height, t,
                                 t_end - t, std::span(out).subspan(std::size_t{t} * target.width * 4));
    if (!done) return std::unexpected(Failure{FailureKind::plugin_failed, done.error()});
    t = t_end;
  }
  return Picture{target.width, target.height, std::move(out), 0};
}

}  // namespace brindle::host
