// What saving a level as PNG adds to fetching it, through the host tool:
//   png_bench PREVIEW DIR [ROUNDS]      (PREVIEW: the brindle-preview tool)
// Writes, once, into DIR two kinds of TIFF whose full-size level is 1, 4 and
// 8 megapixels: a photo-like 8-bit RGB picture (smooth colour, fine texture
// and sensor noise) and a 16-bit elevation grid with no-data around an
// island (so the level has transparent pixels). Per file it times the whole
// tool fetching the full-size level (`--level N`) and fetching and saving it
// (`--level N --out`), the two interleaved, ROUNDS times each (default 15),
// and prints the medians and the ratio (with --out / without), then the
// same for the fastest runs, which other work on a shared machine disturbs
// least; the goal is a ratio of at most 1.25.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin_host/testing/tiff_fixtures.h"

namespace {

using brindle::host::testing::write_elevation_tiff;
using brindle::host::testing::write_photo_tiff;

using Clock = std::chrono::steady_clock;

struct Size {
  const char* label;
  std::uint32_t width, height;
};
// Full-size levels of about 1, 4 and 8 megapixels (the last just under the
// 8,000,000-pixel render cap).
const Size SIZES[] = {{"1 MP", 1224, 817}, {"4 MP", 2448, 1634}, {"8 MP", 3464, 2309}};

double run_seconds(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "png_bench: %s failed\n", args[1].c_str());
    std::exit(1);
  }
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The index of the last (full-size) level, from the tool's level table.
std::string last_level(const std::string& preview, const std::string& file) {
  const std::string command = "'" + preview + "' '" + file + "'";
  FILE* p = popen(command.c_str(), "r");
  unsigned levels = 0;
  if (!p || std::fscanf(p, "%u level", &levels) != 1 || levels == 0) {
    std::fprintf(stderr, "png_bench: no level table for %s\n", file.c_str());
    std::exit(1);
  }
  pclose(p);
  return std::to_string(levels - 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PREVIEW DIR [ROUNDS]\n", argv[0]);
    return 2;
  }
  const std::string preview = argv[1], dir = argv[2];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
  mkdir(dir.c_str(), 0755);

  std::printf("%-20s %21s %21s %10s\n", "", "median of runs", "fastest run", "");
  std::printf("%-20s %8s %8s %5s %8s %8s %5s %10s\n", "level", "render", "+out", "ratio", "render", "+out", "ratio",
              "PNG bytes");
  std::printf("(%d runs of the whole tool each, seconds; ratio = render+out / render, goal <= 1.25)\n", rounds);
  for (const bool photo : {true, false}) {
    for (const auto& s : SIZES) {
      const std::string file = dir + "/" + (photo ? "photo-" : "elevation-") + std::to_string(s.width) + "x" +
                               std::to_string(s.height) + ".tif";
      struct stat st{};
      if (stat(file.c_str(), &st) != 0) {
        auto written = photo ? write_photo_tiff(file, s.width, s.height)
                             : write_elevation_tiff(file, s.width, s.height, {.is_signed = false, .geo = false});
        if (!written) {
          std::fprintf(stderr, "png_bench: %s\n", written.error().c_str());
          return 1;
        }
      }
      const std::string level = last_level(preview, file);
      const std::string png = dir + "/out.png";
      std::vector<double> alone, saved;
      for (int i = 0; i < rounds; ++i) {
        alone.push_back(run_seconds({preview, file, "--level", level}));
        saved.push_back(run_seconds({preview, file, "--level", level, "--out", png}));
      }
      stat(png.c_str(), &st);
      const double a = median(alone), b = median(saved), fa = fastest(alone), fb = fastest(saved);
      const std::string label = std::string(photo ? "RGB photo " : "16-bit elev. ") + s.label;
      std::printf("%-20s %8.3f %8.3f %5.2f %8.3f %8.3f %5.2f %10lld\n", label.c_str(), a, b, b / a, fa, fb, fb / fa,
                  static_cast<long long>(st.st_size));
      std::fflush(stdout);
    }
  }
  return 0;
}
