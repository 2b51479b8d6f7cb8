// Runs one viewer the way the request loop would: `render` of argv[1], then
// `render_level` of each further argument (of level 0 when there is none).
// Writes the render payload to standard output as it is (or
// "error <code> <message>"), then, for each render_level, a record
// separator (0x1E) and its outcome the same way. Tests start it with
// LD_LIBRARY_PATH pointing at a stand-in libheif (the notice and the
// scripted-libheif tests).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/heif_viewer.h"

namespace {

void print(const brindle::ViewerResult& result) {
  if (result) {
    std::fwrite(result->data(), 1, result->size(), stdout);
  } else {
    std::printf("error %d %s", static_cast<int>(result.error().code), result.error().message.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  brindle::heif::HeifViewer viewer;
  print(viewer.render(brindle::RenderSource::from_path(argv[1])));
  std::vector<std::uint32_t> levels;
  for (int i = 2; i < argc; ++i) levels.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (levels.empty()) levels.push_back(0);
  for (std::uint32_t level : levels) {
    std::fputc(0x1E, stdout);
    print(viewer.render_level(level));
  }
  return 0;
}
