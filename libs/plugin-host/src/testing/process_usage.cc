/*
 * Reads a process's processor time and peak memory from /proc for tests, and resets that peak.
 * Each reading opens /proc/<pid>/<entry> through read_entry and returns an error naming the path
 * when the entry is missing or holds no figure, rather than a zero.
 */
#include "plugin_host/testing/process_usage.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace brindle::host {
namespace {

std::string entry(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

std::expected<std::string, std::string> read_entry(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::unexpected("read " + path + ": " + std::strerror(errno));
  // in.bad() tells a read error apart from a normal end of file.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("read " + path + ": " + std::strerror(errno));
  return text;
}

template <typename T>
bool parse(std::string_view text, T& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text, so "12 kB" is refused.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::expected<double, std::string> processor_seconds(pid_t pid) {
  const std::string path = entry(pid, "stat");
  auto stat = read_entry(path);
  if (!stat) return std::unexpected(stat.error());
  // Fields after the command name, which ends with the last ')': state is
  // field 3, utime and stime are fields 14 and 15.
  const std::size_t name_end = stat->rfind(')');
  std::vector<std::string> f;
  // Splitting starts two past the last ')', skipping ") ", since the command name may hold spaces
  // or ')'; f[0] is then the state, field 3, so fields 14 and 15 are f[11] and f[12].
  if (name_end != std::string::npos && name_end + 2 <= stat->size()) {
    std::istringstream fields(stat->substr(name_end + 2));
    f.assign(std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>());
  }
  std::uint64_t user = 0, system = 0;
  if (f.size() < 13 || !parse(f[11], user) || !parse(f[12], system)) {
    return std::unexpected(path + " holds no processor times");
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::unexpected(std::string("sysconf(_SC_CLK_TCK): ") + std::strerror(errno));
  // Times are in clock ticks: at 100 ticks a second, 250 ticks give 2.5 seconds.
  return static_cast<double>(user + system) / static_cast<double>(ticks);
}

std::expected<std::uint64_t, std::string> peak_resident_bytes(pid_t pid) {
  const std::string path = entry(pid, "status");
  auto status = read_entry(path);
  if (!status) return std::unexpected(status.error());
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("VmHWM:")) continue;
    // "VmHWM:	   12345 kB"
    const std::size_t first = line.find_first_not_of(" \t", 6);
    const std::size_t last = line.find(" kB", first);
    std::uint64_t kib = 0;
    if (first == std::string::npos || last == std::string::npos ||
        !parse(std::string_view(line).substr(first, last - first), kib)) {
      return std::unexpected(path + ": unreadable line \"" + line + "\"");
    }
    // VmHWM is in KiB: "VmHWM:    12345 kB" gives 12641280 bytes.
    return kib * 1024;
  }
  // A process that has exited but is not reaped has no such line.
  return std::unexpected(path + " holds no VmHWM line");
}

std::expected<void, std::string> reset_peak_resident(pid_t pid) {
  const std::string path = entry(pid, "clear_refs");
  std::ofstream out(path);
  if (out) {
    // Writing 5 to clear_refs makes Linux reset the peak resident size that VmHWM reports.
    out << "5";
    out.flush();
  }
  if (!out) return std::unexpected("write " + path + ": " + std::strerror(errno));
  return {};
}

}  // namespace brindle::host
