// Tiny files that declare millions of chunks, or chunks of billions of
// samples, and files whose directories overlap or hold thousands of tags,
// answered by a real plug-in process: the level table, every level under
// the render cap and windows at both corners of the largest level, each
// within 1 s of the plug-in's processor time (a level table of overlapping
// directories within 0.2 s), with the process's peak resident size
// (restarted before each request, read after its reply) within the file,
// the reply and 64 MiB. What a file declares must not set the work or the
// memory; what it holds does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>

#include "doc/level_table.h"
#include "plugin_host/host_segment.h"
#include "plugin_host/host_session.h"
#include "plugin_host/image_reader.h"
#include "plugin_host/testing/process_usage.h"
#include "testing/hostile_tiffs.h"
#include "testing/tiff_writer.h"

namespace brindle::tiff {
namespace {

using testing::declare_chunk_arrays;
using testing::declared_strips;
using testing::declared_tiles;
using testing::overlapping_ifds;
using testing::with_page_room;
using testing::with_unknown_tags;

constexpr double MAX_SECONDS = 1.0;
constexpr double MAX_TABLE_SECONDS = 0.2;  // for directories that overlap
constexpr std::uint64_t HEADROOM = 64ull << 20;
constexpr std::uint64_t OUTPUT = RENDER_CAP_PIXELS * 4 + (1 << 16);
constexpr std::uint32_t WINDOW = 64;
constexpr std::chrono::milliseconds GIVE_UP{10'000};

struct Case {
  std::string name;
  std::vector<std::uint8_t> bytes;
  // The reply to render_level 0 (the whole image at the coarsest level):
  // the start of its error text, or "" for a picture.
  std::string smallest_level;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // libtiff reads an array of up to four values whole, and refuses to pad
  // one that short to over a million chunks; it reads a longer one value by
  // value, and has nothing for the chunks beyond it.
  out.push_back({"one-pixel tiles over 60000×60000, one listed", declared_tiles(60000, 60000, 1, 1, 1, false),
                 "chunk 0: Incorrect count for \"TileOffsets\""});
  out.push_back({"one-pixel tiles over 60000×60000, five listed",
                 with_page_room(declared_tiles(60000, 60000, 1, 5, 1, false)),
                 "chunk 5: the file lists no offset and byte count for it"});
  out.push_back({"band-separate one-pixel tiles over 32767×65535, five listed per plane",
                 with_page_room(declared_tiles(32767, 65535, 1, 5, 2, false)),
                 "chunk 10: the file lists no offset and byte count for it"});
  {
    // Every tile declared, the arrays reaching from the first tile's data
    // far past the end of the file.
    auto bytes = declared_tiles(60000, 60000, 1, 5, 1, false);
    declare_chunk_arrays(bytes, true, 60000u * 60000u);
    out.push_back({"one-pixel tiles over 60000×60000, arrays past the end", bytes,
                   "chunk 5: the file lists no offset and byte count for it"});
  }
  out.push_back({"400,000,000 one-row strips, one listed", declared_strips(400'000'000, 1),
                 "chunk 0: Incorrect count for \"StripOffsets\""});
  out.push_back({"400,000,000 one-row strips, five listed", with_page_room(declared_strips(400'000'000, 5)),
                 "chunk 5: the file lists no offset and byte count for it"});
  out.push_back({"4,194,304 one-row strips, arrays past the end", declared_strips(4'194'304, 5, 4'194'304),
                 "chunk 5: the file lists no offset and byte count for it"});
  {
    auto bytes = declared_tiles(60000, 60000, 1, 1, 1, false);
    declare_chunk_arrays(bytes, true, 0);
    out.push_back({"one-pixel tiles over 60000×60000, empty arrays", bytes,
                   "chunk 0: the file lists no offset and byte count for it"});
  }
  for (std::uint32_t size : {65536u, 32768u, 16384u}) {
    // One tile per plane of `size` squared 8-bit RGB samples, no-data 0:
    // the first two over the decoding limit, the last within it but far
    // beyond the file.
    const std::string name = "band-separate RGB in " + std::to_string(size) + "×" + std::to_string(size) +
                             " tiles with no-data";
    out.push_back({name, declared_tiles(size, size, size, 1, 3, true),
                   size == 16384 ? "chunk 0: Read error" : "chunk 0: decoder limits exceeded"});
  }
  return out;
}

// A fresh plug-in process holding one file. A request unanswered after
// GIVE_UP is abandoned, and the process with it.
class Plugin {
 public:
  explicit Plugin(const std::filesystem::path& file, std::uint64_t file_size)
      : file_(file.string()), file_size_(file_size) {
    auto session = host::HostSession::start(TIFF_VIEWER_EXE);
    EXPECT_TRUE(session.has_value()) << session.error();
    if (!session) return;
    session_.emplace(std::move(*session));
    session_->set_wait_hook([](std::chrono::milliseconds waited) { return waited < GIVE_UP; });
  }
  bool ok() const { return session_.has_value(); }
  const std::string& file() const { return file_; }
  int finish() { return session_->finish(static_cast<int>(GIVE_UP.count())).status; }

  // Sends one request and holds its answer to the limits; nullopt when it
  // went unanswered.
  template <typename Send>
  std::optional<host::Reply> within_limits(const std::string& what, Send send, double max_seconds = MAX_SECONDS) {
    const pid_t pid = session_->pid();
    const auto reset = host::reset_peak_resident(pid);
    const auto before = host::processor_seconds(pid);
    auto reply = send(*session_);
    const auto after = host::processor_seconds(pid);
    if (!reply) {
      ADD_FAILURE() << what << ": " << reply.error();
      return std::nullopt;
    }
    const auto peak = host::peak_resident_bytes(pid);
    // A figure that cannot be read fails the request: it must not pass as 0.
    if (!reset || !before || !after || !peak) {
      ADD_FAILURE() << what << ": "
                    << (!reset ? reset.error() : !before ? before.error() : !after ? after.error() : peak.error());
      return std::move(*reply);
    }
    const std::uint64_t budget = file_size_ + reply->written + HEADROOM;
    if (!testing::under_sanitizer()) {
      EXPECT_LE(*after - *before, max_seconds) << what;
      EXPECT_LE(*peak, budget) << what << ": peak " << (*peak >> 20) << " MiB, reply " << (reply->written >> 20)
                               << " MiB";
    }
    return std::move(*reply);
  }

 private:
  std::optional<host::HostSession> session_;
  std::string file_;
  std::uint64_t file_size_ = 0;
};

// The level table, every level under the cap and two windows of the
// largest, each within the limits; the level table within `table_seconds`.
void expect_within_limits(const Case& c, double table_seconds) {
  testing::TempDir dir;
  const auto path = dir / "hostile.tif";
  testing::write_bytes(path, c.bytes);
  Plugin plugin(path, c.bytes.size());
  ASSERT_TRUE(plugin.ok());

  auto table = plugin.within_limits(
      "level table", [&](host::HostSession& s) { return s.render_path(plugin.file(), OUTPUT); }, table_seconds);
  ASSERT_TRUE(table && table->ok()) << (table ? table->error_message : "");
  auto image = host::read_image(*table->payload);
  ASSERT_TRUE(image) << image.error();
  const auto& levels = image->frames;
  ASSERT_FALSE(levels.empty());

  // Every level under the cap, coarsest first, then windows at both
  // corners of the largest.
  using Send = std::function<std::expected<host::Reply, std::string>(host::HostSession&)>;
  std::vector<std::pair<std::string, Send>> requests;
  for (std::uint32_t i = 0; i < levels.size(); ++i) {
    if (std::uint64_t{levels[i].width} * levels[i].height > RENDER_CAP_PIXELS) continue;
    requests.emplace_back("level " + std::to_string(i), [i](host::HostSession& s) { return s.render_level(i, OUTPUT); });
  }
  const auto top = static_cast<std::uint32_t>(levels.size() - 1);
  const std::uint32_t w = levels[top].width, h = levels[top].height;
  for (auto [x, y] : {std::pair<std::uint32_t, std::uint32_t>{0, 0},
                      {w - std::min(w, WINDOW), h - std::min(h, WINDOW)}}) {
    requests.emplace_back("window at " + std::to_string(x) + "," + std::to_string(y),
                          [=](host::HostSession& s) { return s.render_region(top, x, y, WINDOW, WINDOW, OUTPUT); });
  }
  for (const auto& [what, send] : requests) {
    auto reply = plugin.within_limits(what, send);
    if (!reply) return;
    if (what == "level 0") {
      EXPECT_EQ(reply->ok(), c.smallest_level.empty()) << reply->error_message;
      EXPECT_TRUE(reply->error_message.starts_with(c.smallest_level)) << reply->error_message;
    }
  }
  EXPECT_EQ(plugin.finish(), 0);
}

TEST(Limits, DeclaredChunksCostWhatTheFileHolds) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), 12288u) << "a tiny file";
    expect_within_limits(c, MAX_SECONDS);
  }
}

// IFDs a few bytes apart, each declaring thousands of entries over the same
// bytes, cost the square of the file's size to walk one by one; and libtiff
// registers each tag it does not know as it meets it, sorting all it knows
// each time.
TEST(Limits, DirectoriesCostWhatTheFileHolds) {
  const std::vector<Case> directories = {
      {"IFDs 4 bytes apart over 384 KB", overlapping_ifds(384'000), ""},
      {"IFDs 4 bytes apart over 768 KB", overlapping_ifds(768'000), ""},
      {"4,000 unknown tags in IFD 0", with_unknown_tags(testing::deflate_grey(600, 600), 4000), ""},
  };
  for (const Case& c : directories) {
    SCOPED_TRACE(c.name);
    expect_within_limits(c, MAX_TABLE_SECONDS);
  }
}

}  // namespace
}  // namespace brindle::tiff
