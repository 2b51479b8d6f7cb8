/*
 * Reads a process's processor time and peak resident memory from /proc, and asks the kernel to
 * reset that peak. Each function returns 0 or false when the file is missing or unreadable.
 */
#include "process_usage.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace brindle::host {

double processor_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')': state is
  // field 3, utime and stime are fields 14 and 15.
  const std::size_t name_end = stat.rfind(')');
  // Finding the last ')' gets past a command name that has spaces or ')' in it; skipping ") "
  // makes f[0] field 3, so f[11] and f[12] are fields 14 and 15.
  if (name_end == std::string::npos || name_end + 2 > stat.size()) return 0;
  std::istringstream fields(stat.substr(name_end + 2));
  const std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
  if (f.size() < 13) return 0;
  // The kernel counts in clock ticks; dividing by _SC_CLK_TCK turns them into seconds.
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::uint64_t peak_resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The value is in kB; stoull skips the leading spaces and stops before " kB".
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

bool reset_peak_resident(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  out.flush();
  // The result is only whether the stream accepted the write.
  return out.good();
}

}  // namespace brindle::host
