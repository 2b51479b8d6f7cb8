// Hostile inputs, and every fixture damaged, answered by a real plug-in
// process, each within its time and within the memory of its file, its
// report and 64 MiB: the process's peak resident size (VmHWM) read after
// the reply, so the file's bytes, the report and whatever the walks held are
// all counted.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

#include "host_segment.h"
#include "host_session.h"
#include "process_usage.h"
#include "main/report.h"
#include "testing/damage.h"
#include "testing/pe_builder.h"
#include "testing/tool_output.h"

namespace brindle::exe {
namespace {

constexpr std::uint64_t HEADROOM = 64ull << 20;
constexpr std::uint64_t OUTPUT_SEGMENT = MAX_REPORT_BYTES + (1 << 20);

bool under_asan() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

struct Hostile {
  std::string name;
  std::vector<std::uint8_t> bytes;
  double seconds;
};

// Descriptors whose fields are all non-zero and whose lookup tables all
// start at the descriptor array itself: every descriptor reads the whole
// array (and what follows) as its imports, so `count` descriptors declare
// about count² / 2.5 of them.
std::vector<std::uint8_t> overlapping_imports(std::uint32_t count, const std::string& library) {
  test::PeLayout layout;
  test::PeSection& s = layout.section;
  layout.import_rva = s.rva();
  layout.import_size = count * static_cast<std::uint32_t>(test::PE_IMPORT_DESCRIPTOR_SIZE);
  s.bytes.resize(layout.import_size);
  std::uint32_t hint_name = s.add({1, 0});
  s.add_string("Sleep");
  std::uint32_t name = s.add_string(library);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t d = layout.import_rva + i * static_cast<std::uint32_t>(test::PE_IMPORT_DESCRIPTOR_SIZE);
    s.put_u32(d, layout.import_rva);  // lookup table: the array itself
    s.put_u32(d + 4, 0x80000001);   // time stamp: sets the by-ordinal bit of 64-bit entries
    s.put_u32(d + 8, hint_name);    // forwarder chain
    s.put_u32(d + 12, name);
    s.put_u32(d + 16, layout.import_rva);
  }
  return test::build_pe(layout);
}

// One library with `count` imports in proper, separate tables, and a name
// of `name_size` bytes that every import row repeats.
std::vector<std::uint8_t> many_long_rows(std::size_t count, std::size_t name_size) {
  test::PeLibrary library{std::string(name_size, 'J'), {}};
  library.imports.reserve(count);
  for (std::size_t i = 0; i < count; ++i) library.imports.emplace_back(std::in_place_type<std::uint16_t>, static_cast<std::uint16_t>(i));
  return test::build_pe_importing({library});
}

std::vector<Hostile> hostile_inputs() {
  std::vector<Hostile> out;
  // 52,432 descriptors in 1 MiB: billions of declared imports.
  out.push_back({"overlapping import tables", overlapping_imports(52432, "a.dll"), 1.0});
  // A few KB whose imports repeat a 2.8 KB library name.
  out.push_back({"overlapping import tables, long library name", overlapping_imports(200, std::string(2800, '\x8f')),
                 1.0});
  // A 100 MB report from a 300 KB file, and one that reaches the cap.
  out.push_back({"100 MB of import rows", many_long_rows(36000, 2800), 2.0});
  out.push_back({"import rows past the report cap", many_long_rows(100000, 2800), 2.0});
  for (const auto& e : std::filesystem::directory_iterator(test::testdata("main"))) {
    std::ifstream in(e.path(), std::ios::binary);
    out.push_back({e.path().filename(), {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}, 2.0});
  }
  return out;
}

class TempFile {
 public:
  explicit TempFile(const std::vector<std::uint8_t>& bytes) {
    char name[] = "/tmp/exe-viewer-limit-XXXXXX";
    int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One plug-in process and the segment its reports go to.
class Plugin {
 public:
  Plugin() {
    auto session = host::HostSession::start(EXE_VIEWER_EXE);
    EXPECT_TRUE(session.has_value()) << session.error();
    auto output = host::HostSegment::create(OUTPUT_SEGMENT);
    EXPECT_TRUE(output.has_value()) << output.error();
    if (session && output) {
      session_.emplace(std::move(*session));
      output_.emplace(std::move(*output));
    }
  }
  bool ok() const { return session_ && output_; }
  pid_t pid() const { return session_->pid(); }
  int finish() { return session_->finish().status; }

  // Renders `bytes` from a file and checks the answer: within `seconds` of
  // the plug-in's processor time (so that other work on a shared machine
  // does not count, nor the host's reading of the report), with the
  // process's peak resident size within file + report + 64 MiB.
  void expect_within(const std::vector<std::uint8_t>& bytes, double seconds) {
    TempFile file(bytes);
    double before = host::processor_seconds(pid());
    auto response = session_->exchange(RequestBody(std::in_place_index<REQUEST_RENDER>,
                                                   RenderRequest{"", 0, output_->name(), OUTPUT_SEGMENT, file.path()}));
    double used = host::processor_seconds(pid()) - before;
    ASSERT_TRUE(response.has_value()) << response.error();
    const auto* written = std::get_if<RESPONSE_WRITTEN>(&response->body);
    ASSERT_NE(written, nullptr);
    std::uint64_t peak = host::peak_resident_bytes(pid());
    std::uint64_t budget = bytes.size() + written->value + HEADROOM;
    // Sanitizers add shadow memory and slow everything down.
    if (!under_asan()) {
      EXPECT_LE(used, seconds);
      EXPECT_LE(peak, budget) << "peak " << peak / 1024 << " KiB, file " << bytes.size() / 1024 << " KiB, report "
                              << written->value / 1024 << " KiB";
    }
    EXPECT_LE(written->value, MAX_REPORT_BYTES + 4096);
  }

 private:
  std::optional<host::HostSession> session_;
  std::optional<host::HostSegment> output_;
};

// A fresh process for each input, so its peak is that input's alone.
TEST(Limits, HostileInputsStayWithinTimeAndMemory) {
  for (const auto& h : hostile_inputs()) {
    SCOPED_TRACE(h.name);
    Plugin plugin;
    ASSERT_TRUE(plugin.ok());
    plugin.expect_within(h.bytes, h.seconds);
    EXPECT_EQ(plugin.finish(), 0);
  }
}

// Every fixture cut short and overwritten, through one process whose peak
// is restarted before each file.
TEST(Limits, DamagedFixturesStayWithinTimeAndMemory) {
  Plugin plugin;
  ASSERT_TRUE(plugin.ok());
  std::mt19937 rng(20261212);
  for (const auto& name : test::fixture_names()) {
    auto bytes = test::read_fixture(name);
    auto copies = test::cut_copies(bytes, 16);
    for (auto& d : test::overwritten_copies(bytes, 16, rng)) copies.push_back(std::move(d));
    for (const auto& d : copies) {
      SCOPED_TRACE(name + " " + d.what);
      ASSERT_TRUE(host::reset_peak_resident(plugin.pid()));
      plugin.expect_within(d.bytes, 2.0);
      if (testing::Test::HasFatalFailure()) return;
    }
  }
  EXPECT_EQ(plugin.finish(), 0);
}

// What the overlapping tables give: the entries read before the walk had
// read as many as the file has room for, and a line that says why the list
// ends there.
TEST(Limits, OverlappingImportTablesAreListedOnceOver) {
  auto bytes = overlapping_imports(2000, "a.dll");
  std::string report = build_report(Bytes(bytes));
  EXPECT_NE(report.find("== Dependencies (1) ==\n  a.dll\n\n"), std::string::npos);
  std::size_t rows = 0;
  for (std::size_t at = report.find("\n  [a.dll]  "); at != std::string::npos; at = report.find("\n  [a.dll]  ", at + 1))
    ++rows;
  EXPECT_GT(rows, 0u);
  EXPECT_LE(rows, bytes.size() / 8);
  EXPECT_NE(report.find("== Imports (" + std::to_string(rows) + ") ==\n"), std::string::npos);
  EXPECT_NE(report.find("  (listing stopped: the import tables overlap and hold more entries than the file has "
                        "room for)\n\n== Symbols (0) ==\n"),
            std::string::npos);
}

}  // namespace
}  // namespace brindle::exe
