#include "testing/plugin_process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace brindle::exe::test {

namespace {

constexpr std::uint64_t OUTPUT_SEGMENT = MAX_REPORT_BYTES + (1 << 20);

bool under_asan() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

// Seconds of processor time the process has used, user and system.
double processor_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')': state is
  // field 3, utime and stime are fields 14 and 15.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  return (std::stod(f.at(11)) + std::stod(f.at(12))) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::uint64_t peak_resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

}  // namespace

TempFile::TempFile(const std::vector<std::uint8_t>& bytes) {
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

TempFile::~TempFile() { std::filesystem::remove(path_); }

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
  std::ofstream out("/proc/" + std::to_string(pid()) + "/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

std::string PluginProcess::expect_within(const std::vector<std::uint8_t>& bytes, double seconds) {
  TempFile file(bytes);
  double before = processor_seconds(pid());
  auto response = session_->exchange(RequestBody(std::in_place_index<REQUEST_RENDER>,
                                                 RenderRequest{"", 0, output_->name(), OUTPUT_SEGMENT, file.path()}));
  double used = processor_seconds(pid()) - before;
  EXPECT_TRUE(response.has_value()) << response.error();
  if (!response) return {};
  const auto* written = std::get_if<RESPONSE_WRITTEN>(&response->body);
  EXPECT_NE(written, nullptr);
  if (!written) return {};
  std::uint64_t peak = peak_resident_bytes(pid());
  std::uint64_t budget = bytes.size() + written->value + HEADROOM;
  if (!under_asan()) {
    EXPECT_LE(used, seconds);
    EXPECT_LE(peak, budget) << "peak " << peak / 1024 << " KiB, file " << bytes.size() / 1024 << " KiB, report "
                            << written->value / 1024 << " KiB";
  }
  EXPECT_LE(written->value, MAX_REPORT_BYTES + 4096);
  auto report = output_->bytes().first(std::min<std::uint64_t>(written->value, OUTPUT_SEGMENT));
  return {reinterpret_cast<const char*>(report.data()), report.size()};
}

}  // namespace brindle::exe::test
