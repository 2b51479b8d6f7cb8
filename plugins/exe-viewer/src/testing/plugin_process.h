// A real exe-viewer process driven as the file manager drives it, for tests
// that bound what one render costs: the plug-in's processor time for the
// request, and its peak resident size (VmHWM, read after the reply, so the
// file's bytes, the report and whatever the walks held are all counted)
// against the file, its report and HEADROOM.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plugin_host/host_segment.h"
#include "plugin_host/host_session.h"
#include "main/report.h"

namespace brindle::exe::test {

inline constexpr std::uint64_t HEADROOM = 64ull << 20;

// A file holding `bytes` under /tmp, removed on destruction.
class TempFile {
 public:
  explicit TempFile(const std::vector<std::uint8_t>& bytes);
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One plug-in process and the segment its reports go to (room for a report
// at its cap). Failures to start are test failures; check ok().
class PluginProcess {
 public:
  PluginProcess();
  bool ok() const { return session_ && output_; }
  pid_t pid() const { return session_->pid(); }
  // Closes the connection; a healthy plug-in exits 0.
  int finish() { return session_->finish().status; }

  // Restarts the process's peak resident size from its present size, so
  // the next render's peak is its own.
  bool reset_peak();

  // Renders `bytes` from a file and checks the answer: within `seconds` of
  // the plug-in's processor time (so that other work on a shared machine
  // does not count, nor the host's reading of the report), with the
  // process's peak resident size within file + report + HEADROOM (neither
  // checked under AddressSanitizer, which adds shadow memory and time).
  // Returns the report, empty when the request failed.
  std::string expect_within(const std::vector<std::uint8_t>& bytes, double seconds);

 private:
  std::optional<host::HostSession> session_;
  std::optional<host::HostSegment> output_;
};

}  // namespace brindle::exe::test
