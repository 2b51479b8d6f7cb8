// What saving a level as PNG adds to fetching it, through the host tool:
//   png_bench PREVIEW DIR [ROUNDS]      (PREVIEW: the brindle-preview tool)
// Writes, once, into DIR two kinds of TIFF whose full-size level is 1, 4 and
// 8 megapixels: a photo-like 8-bit RGB picture (smooth colour, fine texture
// and sensor noise) and a 16-bit elevation grid with no-data around an
// island (so the level has transparent pixels). Per file it times the whole
// tool fetching the full-size level (`--level N`) and fetching and saving it
// (`--level N --out`), the two interleaved, ROUNDS times each (default 7),
// and prints the medians and the ratio (with --out / without); the goal is
// a ratio of at most 1.25.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const TIFFFieldInfo GDAL_NODATA_FIELD[] = {
    {42113, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII, FIELD_CUSTOM, 1, 1, const_cast<char*>("GDALNoData")}};

struct Size {
  const char* label;
  std::uint32_t width, height;
};
// Full-size levels of about 1, 4 and 8 megapixels (the last just under the
// 8,000,000-pixel render cap).
const Size SIZES[] = {{"1 MP", 1224, 817}, {"4 MP", 2448, 1634}, {"8 MP", 3464, 2309}};
constexpr std::uint32_t ROWS_PER_STRIP = 16;

// A cheap, repeatable hash for noise.
std::uint32_t mix(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

template <typename Row>
bool write_tiff(const std::string& path, std::uint32_t w, std::uint32_t h, int samples, int bits, bool nodata,
                Row fill_row) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  if (nodata) TIFFMergeFieldInfo(t, GDAL_NODATA_FIELD, 1);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, ROWS_PER_STRIP);
  static const char NODATA[] = "0";
  if (nodata) TIFFSetField(t, 42113, static_cast<std::uint32_t>(sizeof NODATA), NODATA);
  std::vector<std::uint8_t> row(TIFFScanlineSize(t));
  bool ok = true;
  for (std::uint32_t y = 0; y < h && ok; ++y) {
    fill_row(y, row.data());
    ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
  }
  TIFFClose(t);
  return ok;
}

bool write_photo(const std::string& path, std::uint32_t w, std::uint32_t h) {
  return write_tiff(path, w, h, 3, 8, false, [&](std::uint32_t y, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = x * 6.0 / w, v = y * 6.0 / h;
      const double texture = 18 * std::sin(x * 0.7) * std::sin(y * 0.55);
      const int noise = static_cast<int>(mix(x, y) % 13) - 6;
      row[3 * x] = clamp_byte(128 + 90 * std::sin(u) * std::cos(v * 0.7) + texture + noise);
      row[3 * x + 1] = clamp_byte(120 + 80 * std::cos(u * 0.8 + v) + texture * 0.5 + noise);
      row[3 * x + 2] = clamp_byte(110 + 70 * std::sin(v * 1.3 - u * 0.4) - texture + noise);
    }
  });
}

bool write_elevation(const std::string& path, std::uint32_t w, std::uint32_t h) {
  return write_tiff(path, w, h, 1, 16, true, [&](std::uint32_t y, std::uint8_t* row) {
    auto* out = reinterpret_cast<std::uint16_t*>(row);
    for (std::uint32_t x = 0; x < w; ++x) {
      const double dx = (x - w / 2.0) / (w / 2.0), dy = (y - h / 2.0) / (h / 2.0);
      const double r = std::sqrt(dx * dx + dy * dy);
      // Sea (no-data 0) around an island of 200..3200 metres with ridges.
      out[x] = r > 0.9 ? 0
                       : static_cast<std::uint16_t>(200 + 3000 * (0.9 - r) / 0.9 +
                                                    150 * std::sin(x * 0.05) * std::cos(y * 0.04) + mix(x, y) % 9);
    }
  });
}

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
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  mkdir(dir.c_str(), 0755);

  std::printf("%-22s %10s %14s %8s %10s\n", "level", "render s", "render+out s", "ratio", "PNG bytes");
  std::printf("(medians of %d runs of the whole tool; ratio = render+out / render, goal <= 1.25)\n", rounds);
  for (const bool photo : {true, false}) {
    for (const auto& s : SIZES) {
      const std::string file = dir + "/" + (photo ? "photo-" : "elevation-") + std::to_string(s.width) + "x" +
                               std::to_string(s.height) + ".tif";
      struct stat st{};
      if (stat(file.c_str(), &st) != 0) {
        const bool ok = photo ? write_photo(file, s.width, s.height) : write_elevation(file, s.width, s.height);
        if (!ok) {
          std::fprintf(stderr, "png_bench: cannot write %s\n", file.c_str());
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
      const double a = median(alone), b = median(saved);
      const std::string label = std::string(photo ? "RGB photo " : "16-bit elev. ") + s.label;
      std::printf("%-22s %10.3f %14.3f %8.2f %10lld\n", label.c_str(), a, b, b / a, static_cast<long long>(st.st_size));
      std::fflush(stdout);
    }
  }
  return 0;
}
