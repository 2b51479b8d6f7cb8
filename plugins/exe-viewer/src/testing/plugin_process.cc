/*
 * Runs one real plug-in process against a shared output segment and measures what a single render
 * costs. TempFile writes the test bytes to a file that exists for the whole of expect_within.
 * PluginProcess keeps the session and the segment only when both started, so pid(), finish() and
 * expect_within need ok() to be true first. expect_within samples the plug-in's processor time
 * around one exchange and reads the peak resident size after the reply. It checks both against
 * budgets, then copies the report out of the segment.
 */
#include "testing/plugin_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "plugin_host/testing/process_usage.h"
#include "plugin_protocol/os_io.h"

namespace brindle::exe::test {

namespace {

// One MiB above MAX_REPORT_BYTES, so a report at its cap, plus the 4096 bytes of slack allowed
// below, still fits in the segment.
constexpr std::uint64_t OUTPUT_SEGMENT = MAX_REPORT_BYTES + (1 << 20);

bool under_asan() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

}  // namespace

TempFile::TempFile(const std::vector<std::uint8_t>& bytes) {
  // mkstemp replaces the trailing XXXXXX in place and creates the file exclusively, so afterwards
  // `name` holds the real path.
  char name[] = "/tmp/exe-viewer-limit-XXXXXX";
  int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  path_ = name;
  if (fd >= 0) {
    const auto written = write_all(fd, bytes);
    EXPECT_TRUE(written) << written.error();
    ::close(fd);
  }
}

TempFile::~TempFile() { std::filesystem::remove(path_); }

// Either optional is filled only when both calls succeeded, so a half-started pair is never kept
// and ok() reports the failure.
PluginProcess::PluginProcess() {
  auto session = host::HostSession::start(EXE_VIEWER_EXE);
  EXPECT_TRUE(session.has_value()) << session.error();
  auto output = host::HostSegment::create(OUTPUT_SEGMENT);
  EXPECT_TRUE(output.has_value()) << output.error();
  if (session && output) {
    session_.emplace(std::move(*session));
    output_.emplace(std::move(*output));
  }
}

bool PluginProcess::reset_peak() {
  const auto reset = host::reset_peak_resident(pid());
  EXPECT_TRUE(reset.has_value()) << reset.error();
  return reset.has_value();
}

std::string PluginProcess::expect_within(const std::vector<std::uint8_t>& bytes, double seconds) {
  TempFile file(bytes);
  // Processor seconds are taken just before and just after the exchange, so only the plug-in's
  // time for this one request is compared with `seconds`.
  const auto before = host::processor_seconds(pid());
  auto response = session_->exchange(RequestBody(std::in_place_index<REQUEST_RENDER>,
                                                 RenderRequest{"", 0, output_->name(), OUTPUT_SEGMENT, file.path()}));
  const auto after = host::processor_seconds(pid());
  EXPECT_TRUE(response.has_value()) << response.error();
  if (!response) return {};
  const auto* written = std::get_if<RESPONSE_WRITTEN>(&response->body);
  EXPECT_NE(written, nullptr);
  if (!written) return {};
  const auto peak = host::peak_resident_bytes(pid());
  // A figure that cannot be read fails the test: it must not pass as 0.
  EXPECT_TRUE(before.has_value()) << before.error();
  EXPECT_TRUE(after.has_value()) << after.error();
  EXPECT_TRUE(peak.has_value()) << peak.error();
  // For example, a 2 MiB file and a 1 MiB report allow a peak of 2 + 1 + 64 = 67 MiB.
  std::uint64_t budget = bytes.size() + written->value + HEADROOM;
  if (!under_asan() && before && after && peak) {
    EXPECT_LE(*after - *before, seconds);
    EXPECT_LE(*peak, budget) << "peak " << *peak / 1024 << " KiB, file " << bytes.size() / 1024 << " KiB, report "
                             << written->value / 1024 << " KiB";
  }
  // The report may overrun the cap by at most 4096 bytes.
  EXPECT_LE(written->value, MAX_REPORT_BYTES + 4096);
  // Clamped to the segment's size, so an oversized length in the reply cannot read past the
  // mapping.
  auto report = output_->bytes().first(std::min<std::uint64_t>(written->value, OUTPUT_SEGMENT));
  return {reinterpret_cast<const char*>(report.data()), report.size()};
}

}  // namespace brindle::exe::test
