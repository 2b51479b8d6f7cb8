// tiff-viewer against its peers on the files of make_fixtures, one run:
// the level table, levels and windows on one core against single-threaded
// peers, then decoding on every core against multi-threaded peers.
//   tiff_bench PLUGIN PREVIEW DIR      (PREVIEW: the brindle-preview tool)
//   tiff_bench --floor FILE            (decodes every tile with libtiff alone)
// Wall times are medians of several runs; the plug-in is timed through the
// host session (spawn included) or the host tool, peers as whole processes,
// single-threaded. Peak RSS is VmHWM of the plug-in and ru_maxrss of peers;
// bytes read are the processes' rchar.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_host/host_session.h"
#include "main/tiff_viewer.h"

namespace {

using Clock = std::chrono::steady_clock;
// Seconds elapsed since t, as a fraction.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Returns the number after the first line of /proc/PID/FILE that starts with key, or 0 when the
// file or key is absent. std::stoull skips the spaces after the key and throws if no number
// follows.
std::uint64_t proc_field(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  }
  return 0;
}

// Wall seconds, peak resident size in KiB, bytes read through read() calls, and an exit code, or
// 128 plus the signal number.
struct Run {
  double seconds = 0;
  long max_rss_kb = 0;
  std::uint64_t rchar = 0;
  int status = 0;
};

// The child inherits this process's CPU affinity, which is how the one-core sections confine the
// peers. Its output is sent to /dev/null, it exits with 127 if execvp cannot start the program,
// and the time includes fork and exec.
Run run_process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  siginfo_t info{};
  waitid(P_PID, pid, &info, WEXITED | WNOWAIT);  // keep the zombie to read its I/O counters
  Run r;
  r.seconds = since(start);
  r.rchar = proc_field(pid, "io", "rchar: ");
  struct rusage ru {};
  int status = 0;
  // Reaps the child and collects its resource usage; on Linux ru_maxrss is in KiB.
  wait4(pid, &status, 0, &ru);
  r.max_rss_kb = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Returns the whole run with the middle wall time (the 2nd of 3, the 3rd of 5), so its RSS and
// rchar come from that same run rather than being medians of their own. n must be at least 1.
template <typename F>
Run median(int n, F once) {
  std::vector<Run> runs;
  for (int i = 0; i < n; ++i) runs.push_back(once());
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

// The plug-in through the host session: spawn, render, then optionally one
// render_level, or render_region for each window (x, y, w, h) in `regions`.
Run plugin_run(const std::string& exe, const std::string& file, int level,
               const std::vector<std::uint32_t>& regions = {}) {
  // Timing starts before the spawn, so process start-up is counted. Any failure ends the whole
  // benchmark with status 1.
  const auto start = Clock::now();
  auto session = brindle::host::HostSession::start(exe);
  if (!session) {
    std::fprintf(stderr, "start: %s\n", session.error().c_str());
    std::exit(1);
  }
  auto table = session->render_path(file, 1 << 20);
  if (!table || !table->ok()) {
    std::fprintf(stderr, "render failed\n");
    std::exit(1);
  }
  auto check = [](const auto& reply) {
    if (!reply || !reply->ok()) {
      std::fprintf(stderr, "render_level/region failed: %s\n", reply ? reply->error_message.c_str() : "");
      std::exit(1);
    }
  };
  // Level -1 with no windows times only the level table; a level with no windows adds one
  // render_level.
  if (level >= 0 && regions.empty()) check(session->render_level(static_cast<std::uint32_t>(level), 64 << 20));
  // Windows are read four numbers at a time, and any leftover of fewer than four is ignored. When
  // windows are given, level is the level of each window and no render_level is sent.
  for (std::size_t i = 0; i + 3 < regions.size(); i += 4) {
    check(session->render_region(static_cast<std::uint32_t>(level), regions[i], regions[i + 1], regions[i + 2],
                                 regions[i + 3], 64 << 20));
  }
  // The clock stops before /proc is read and the session is finished, so shutdown is not timed.
  Run r;
  r.seconds = since(start);
  // VmHWM is read while the plug-in is still alive, since it vanishes with the process.
  r.max_rss_kb = static_cast<long>(proc_field(session->pid(), "status", "VmHWM:"));
  r.rchar = proc_field(session->pid(), "io", "rchar: ");
  session->finish();
  return r;
}

// Reads every tile of the first directory into one reused buffer and returns 1 on the first
// failure; it runs as a child process through --floor so it can be timed and measured like the
// peers.
int decode_floor(const char* file) {
  TIFF* t = TIFFOpen(file, "r");
  if (!t) return 1;
  std::uint16_t compression = 0, photometric = 0;
  TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
  // As the plug-in decodes JPEG: to RGB inside libjpeg.
  if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
  std::vector<std::uint8_t> buf(TIFFTileSize(t));
  for (std::uint32_t i = 0; i < TIFFNumberOfTiles(t); ++i) {
    if (TIFFReadEncodedTile(t, i, buf.data(), static_cast<tmsize_t>(buf.size())) < 0) return 1;
  }
  TIFFClose(t);
  return 0;
}

// RSS is converted from KiB to MiB for printing.
void row(const char* what, const Run& r) {
  std::printf("  %-44s %8.3f s  %8.1f MiB peak  %12llu bytes read\n", what, r.seconds, r.max_rss_kb / 1024.0,
              static_cast<unsigned long long>(r.rchar));
}

// Below 1 means the plug-in was faster.
void ratio(const char* what, const Run& ours, const Run& theirs) {
  std::printf("  ratio %-38s %8.2f (plug-in time / other time)\n", what, ours.seconds / theirs.seconds);
}

// The plug-in decoding on one core and on all of them, against libtiff
// decoding every tile on one core and the peers on all cores. On one core
// means the plug-in is started confined to one CPU, so it sees one usable
// core and decodes on one worker.
void every_core(const std::string& plugin, const std::string& self, const std::string& dir, cpu_set_t all_cpus,
                cpu_set_t one_cpu) {
  std::printf("\n== decoding on every core (%d cores usable)\n", CPU_COUNT(&all_cpus));
  // w and h are strings because they go straight to the peers as output sizes.
  struct Case {
    const char* title;
    const char* file;
    int level;  // -1: the largest
    const char* w;
    const char* h;
  };
  const Case cases[] = {
      {"(a) geo16.tif (10000x8000 16-bit Deflate, predictor) at 1250x1000", "geo16.tif", 2, "1250", "1000"},
      {"(b) flat.tif (40000x40000 8-bit Deflate, no overviews) at 313x313", "flat.tif", 0, "313", "313"},
      {"(c) photo.tif (2800x2800 RGB JPEG tiles) at full size", "photo.tif", -1, "2800", "2800"},
  };
  const std::map<std::string, std::string> gdal_env = {{"GDAL_NUM_THREADS", "ALL_CPUS"}};
  for (const Case& c : cases) {
    const std::string file = dir + "/" + c.file;
    int level = c.level;
    // Learns the level count by rendering the file in this process, then takes the last index in
    // the level table.
    if (level < 0) {
      brindle::tiff::TiffViewer viewer;
      if (!viewer.render(brindle::RenderSource::from_path(file))) std::exit(1);
      level = static_cast<int>(viewer.doc()->levels.size() - 1);
    }
    std::printf("%s\n", c.title);
    const Run floor = median(3, [&] { return run_process({self, "--floor", file}); });
    // The plug-in is spawned from this process, so it inherits the one-CPU mask; the mask is
    // restored right after so the next runs see every core.
    sched_setaffinity(0, sizeof one_cpu, &one_cpu);
    const Run one = median(3, [&] { return plugin_run(plugin, file, level); });
    sched_setaffinity(0, sizeof all_cpus, &all_cpus);
    const Run all = median(3, [&] { return plugin_run(plugin, file, level); });
    const Run gdal = median(3, [&] {
      return run_process({"gdal_translate", "-q", "-r", "average", "-outsize", c.w, c.h, file, "/tmp/tiff_bench_out.tif"},
                         gdal_env);
    });
    const Run vips = median(3, [&] {
      return run_process({"vipsthumbnail", file, "--size", std::string(c.w) + "x" + c.h, "-o", "/tmp/tiff_bench_out.v"});
    });
    row("floor: libtiff decodes every tile, one core", floor);
    row("plug-in on one worker (spawn + render + level)", one);
    row("plug-in on every core", all);
    row("gdal_translate -r average (GDAL_NUM_THREADS=ALL_CPUS)", gdal);
    row("vipsthumbnail (all cores)", vips);
    ratio("every core vs decode floor", all, floor);
    ratio("one worker vs decode floor", one, floor);
    ratio("every core vs gdal_translate", all, gdal);
    ratio("every core vs vipsthumbnail", all, vips);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The --floor mode is checked first, so the child decoder needs no other arguments.
  if (argc == 3 && std::string(argv[1]) == "--floor") return decode_floor(argv[2]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PLUGIN PREVIEW DIR | --floor FILE\n", argv[0]);
    return 2;
  }
  const std::string plugin = argv[1], preview = argv[2], dir = argv[3];
  const std::string self = "/proc/self/exe";
  char self_path[4096] = {};
  // readlink does not add a terminator; the zeroed buffer and the size minus one keep self_path
  // terminated.
  if (readlink(self.c_str(), self_path, sizeof self_path - 1) < 0) {
    std::perror("tiff_bench: /proc/self/exe");
    return 2;
  }
  // Keeps gdalinfo and gdal_translate single-threaded with a small cache, to match the one-core
  // plug-in.
  const std::map<std::string, std::string> gdal_env = {{"GDAL_NUM_THREADS", "1"}, {"GDAL_CACHEMAX", "64"}};

  // Everything up to the section on every core runs on one CPU, the
  // plug-in and its single-threaded peers alike.
  cpu_set_t all_cpus;
  sched_getaffinity(0, sizeof all_cpus, &all_cpus);
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  // Picks the lowest-numbered CPU the process may use.
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all_cpus)) {
      CPU_SET(c, &one_cpu);
      break;
    }
  }
  // Every process forked from here on inherits this one-CPU mask until it is widened again.
  sched_setaffinity(0, sizeof one_cpu, &one_cpu);

  std::printf("== render (level table only), one core\n");
  std::printf("  (bytes read = rchar, the bytes of read() calls; tiffinfo and the decode floor map the file,\n"
              "   so their figure leaves the file out)\n");
  for (const char* name : {"big.tif", "pages.tif"}) {
    const std::string file = dir + "/" + name;
    // Opened at the end, so tellg gives the size, or -1 if the file is missing.
    std::ifstream sized(file, std::ios::ate | std::ios::binary);
    std::printf("%s (%lld bytes)\n", name, static_cast<long long>(sized.tellg()));
    const Run ours = median(5, [&] { return run_process({preview, "--plugin", plugin, file}); });
    // Level -1: spawn plus the level table only.
    const Run session = median(5, [&] { return plugin_run(plugin, file, -1); });
    const Run tiffinfo = median(5, [&] { return run_process({"tiffinfo", file}); });
    const Run gdalinfo = median(5, [&] { return run_process({"gdalinfo", file}, gdal_env); });
    row("brindle-preview FILE (whole tool)", ours);
    row("plug-in alone (host session)", session);
    row("tiffinfo FILE", tiffinfo);
    row("gdalinfo FILE", gdalinfo);
    ratio("host tool vs tiffinfo", ours, tiffinfo);
    ratio("host tool vs gdalinfo", ours, gdalinfo);
  }

  std::printf("\n== render_level of geo16.tif (10000x8000 16-bit, no-data), one core\n");
  const std::string geo = dir + "/geo16.tif";
  // The floor does not depend on the level, so it is timed once for both cases.
  const Run floor = median(3, [&] { return run_process({self_path, "--floor", geo}); });
  row("floor: libtiff decodes every tile", floor);
  const std::map<std::string, std::string> vips_env = {{"VIPS_CONCURRENCY", "1"}};
  struct LevelCase {
    int level;
    const char* size;
    const char* w;
    const char* h;
  };
  for (const LevelCase c : {LevelCase{2, "1250x1000", "1250", "1000"}, LevelCase{4, "5000x4000", "5000", "4000"}}) {
    // Each band is 5000 by 1600 = 8000000 pixels, and 1600 + 1600 + 800 covers the 4000 rows.
    std::printf("level %d (%s)\n", c.level, c.size);
    // 5000 x 4000 is above the render cap: render_level refuses it and the
    // host fetches it as three windows of at most 8000000 pixels.
    const std::vector<std::uint32_t> bands =
        c.level == 4 ? std::vector<std::uint32_t>{0, 0, 5000, 1600, 0, 1600, 5000, 1600, 0, 3200, 5000, 800}
                     : std::vector<std::uint32_t>{};
    const Run ours = median(3, [&] { return plugin_run(plugin, geo, c.level, bands); });
    const Run vips = median(3, [&] {
      return run_process({"vipsthumbnail", geo, "--size", c.size, "-o", "/tmp/tiff_bench_out.v"}, vips_env);
    });
    const Run gdal = median(3, [&] {
      return run_process({"gdal_translate", "-q", "-r", "average", "-outsize", c.w, c.h, geo, "/tmp/tiff_bench_out.tif"},
                         gdal_env);
    });
    row(bands.empty() ? "plug-in: spawn + render + render_level" : "plug-in: spawn + render + 3 render_region", ours);
    row("vipsthumbnail (VIPS_CONCURRENCY=1)", vips);
    row("gdal_translate -r average (GDAL_NUM_THREADS=1)", gdal);
    ratio("plug-in vs decode floor", ours, floor);
    ratio("plug-in vs vipsthumbnail", ours, vips);
    ratio("plug-in vs gdal_translate", ours, gdal);
  }

  std::printf("\n== render_region 256x256 at factor 1 of big.tif, window at (20100, 20100), one core\n");
  const std::string big = dir + "/big.tif";
  brindle::tiff::TiffViewer viewer;
  // An in-process viewer finds the last level and counts the tiles decoded for the window; these
  // figures are not from the process timed below.
  if (!viewer.render(brindle::RenderSource::from_path(big))) return 1;
  const auto top = static_cast<std::uint32_t>(viewer.doc()->levels.size() - 1);
  if (!viewer.render_region(top, 20100, 20100, 256, 256)) return 1;
  // With 256-pixel tiles, 20100..20355 falls in tiles 78 and 79 in each direction, hence four.
  std::printf("  tiles decoded by the plug-in: %zu (tiles beneath the window: 4)\n",
              viewer.last_render_stats().decoded_chunks.size());
  const Run ours = median(5, [&] { return plugin_run(plugin, big, static_cast<int>(top), {20100, 20100, 256, 256}); });
  const Run gdal = median(5, [&] {
    return run_process({"gdal_translate", "-q", "-srcwin", "20100", "20100", "256", "256", big, "/tmp/tiff_bench_out.tif"},
                       gdal_env);
  });
  row("plug-in: spawn + render + render_region", ours);
  row("gdal_translate -srcwin", gdal);
  ratio("plug-in vs gdal_translate", ours, gdal);

  // Widens the mask again before every_core, which narrows it only around its one-worker runs.
  sched_setaffinity(0, sizeof all_cpus, &all_cpus);
  every_core(plugin, self_path, dir, all_cpus, one_cpu);
  return 0;
}
