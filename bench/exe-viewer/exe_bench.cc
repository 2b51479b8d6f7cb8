// One `render` of large real binaries through the exe-viewer plug-in, side
// by side with `nm -DC` and `readelf -W -S -d --dyn-syms` on the same files:
// wall time and processor time (medians of RUNS runs) and peak resident
// memory of each process. Processor time is what a machine busy with other
// work disturbs least.
//
//   exe_bench PLUGIN [FILE...]
//
// Without files it measures the shared LLVM library and /usr/bin/node (or,
// where node is missing, the largest ELF file under /usr). The plug-in is
// timed from its start to its reply, like the tools, which run whole; the
// host's reading of the report out of the segment is not counted. Ratios
// are plug-in time / tool time: below 1 the plug-in is faster.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plugin_host/host_segment.h"
#include "plugin_host/host_session.h"

namespace {

constexpr int RUNS = 7;
constexpr std::uint64_t OUTPUT_SEGMENT = 257ull << 20;
constexpr std::uint64_t HEADROOM = 64ull << 20;
// The release's shared LLVM library (from the build: llvm-config --libfiles).
constexpr const char* LLVM_LIBRARY = BRINDLE_LLVM_LIBRARY;
constexpr const char* NODE = "/usr/bin/node";

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Sample {
  std::vector<double> seconds;
  std::vector<double> cpu_seconds;
  std::uint64_t peak_kib = 0;
  std::uint64_t output_bytes = 0;
  bool ok = true;

  double median() const { return median_of(seconds); }
  double cpu_median() const { return median_of(cpu_seconds); }
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint64_t vm_hwm_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

// Processor time of every thread of a live process so far, from the
// scheduler's nanosecond count.
double cpu_seconds_of(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    std::uint64_t ns = 0;
    if (in >> ns) total += static_cast<double>(ns) * 1e-9;
  }
  return total;
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

Sample run_plugin(const std::string& plugin, const std::string& file) {
  Sample s;
  auto output = brindle::host::HostSegment::create(OUTPUT_SEGMENT);
  if (!output) {
    std::fprintf(stderr, "segment: %s\n", output.error().c_str());
    s.ok = false;
    return s;
  }
  for (int i = 0; i < RUNS; ++i) {
    double t0 = now();
    auto session = brindle::host::HostSession::start(plugin);
    if (!session) {
      std::fprintf(stderr, "start: %s\n", session.error().c_str());
      s.ok = false;
      return s;
    }
    auto response = session->exchange(brindle::RequestBody(
        std::in_place_index<brindle::REQUEST_RENDER>, brindle::RenderRequest{"", 0, output->name(), OUTPUT_SEGMENT, file}));
    double t1 = now();
    const auto* written = response ? std::get_if<brindle::RESPONSE_WRITTEN>(&response->body) : nullptr;
    if (!written) {
      s.ok = false;
      return s;
    }
    s.output_bytes = written->value;
    s.seconds.push_back(t1 - t0);
    s.cpu_seconds.push_back(cpu_seconds_of(session->pid()));
    s.peak_kib = std::max(s.peak_kib, vm_hwm_kib(session->pid()));
    session->finish();
  }
  return s;
}

Sample run_tool(const std::vector<std::string>& argv) {
  Sample s;
  for (int i = 0; i < RUNS; ++i) {
    double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    s.seconds.push_back(now() - t0);
    s.cpu_seconds.push_back(seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime));
    s.ok = s.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    s.peak_kib = std::max(s.peak_kib, static_cast<std::uint64_t>(usage.ru_maxrss));
  }
  return s;
}

// The largest regular file under /usr that starts with the ELF magic.
std::string largest_elf() {
  std::string best;
  std::uintmax_t best_size = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           "/usr", std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    auto size = it->file_size(ec);
    if (ec || size <= best_size) continue;
    char magic[4] = {};
    std::ifstream(it->path(), std::ios::binary).read(magic, 4);
    if (std::string_view(magic, 4) != "\x7F" "ELF") continue;
    best = it->path();
    best_size = size;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PLUGIN [FILE...]\n", argv[0]);
    return 2;
  }
  std::string plugin = argv[1];
  std::vector<std::string> files(argv + 2, argv + argc);
  if (files.empty()) files = {LLVM_LIBRARY, std::filesystem::exists(NODE) ? std::string(NODE) : largest_elf()};

  std::printf("median of %d runs; plug-in from start to reply, tools whole\n", RUNS);
  std::printf("%-44s %9s %9s %9s  %s\n", "file / tool", "wall s", "cpu s", "peak MiB", "note");
  int status = 0;
  for (const auto& file : files) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
      std::fprintf(stderr, "cannot stat %s\n", file.c_str());
      return 1;
    }
    Sample plug = run_plugin(plugin, file);
    Sample nm = run_tool({"nm", "-DC", file});
    Sample readelf = run_tool({"readelf", "-W", "-S", "-d", "--dyn-syms", file});
    std::uint64_t budget_kib = (static_cast<std::uint64_t>(st.st_size) + plug.output_bytes + HEADROOM) / 1024;
    double ours = plug.median();
    double ours_cpu = plug.cpu_median();
    std::printf("%s (%.1f MiB, report %.1f MiB)\n", file.c_str(), static_cast<double>(st.st_size) / (1 << 20),
                static_cast<double>(plug.output_bytes) / (1 << 20));
    std::printf("  %-42s %9.3f %9.3f %9.1f  budget %.1f MiB: %s\n", "exe-viewer start and render", ours, ours_cpu,
                plug.peak_kib / 1024.0, budget_kib / 1024.0, plug.peak_kib <= budget_kib ? "within" : "OVER");
    std::printf("  %-42s %9.3f %9.3f %9.1f  %s\n", "nm -DC", nm.median(), nm.cpu_median(), nm.peak_kib / 1024.0,
                nm.ok ? "" : "(failed)");
    std::printf("  %-42s %9.3f %9.3f %9.1f  %s\n", "readelf -W -S -d --dyn-syms", readelf.median(),
                readelf.cpu_median(), readelf.peak_kib / 1024.0, readelf.ok ? "" : "(failed)");
    std::printf("  ratio exe-viewer / nm -DC: wall %.2f, cpu %.2f   exe-viewer / readelf: wall %.2f, cpu %.2f\n",
                ours / nm.median(), ours_cpu / nm.cpu_median(), ours / readelf.median(), ours_cpu / readelf.cpu_median());
    if (!plug.ok) status = 1;
  }
  return status;
}
