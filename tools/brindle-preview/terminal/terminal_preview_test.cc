// --terminal end to end, with the real plug-ins on the bundled samples (a
// 1024 × 768 16-bit elevation GeoTIFF with a no-data border, a 1200 × 800
// HEIC photo, an ELF executable): each form read back and compared with the
// viewer's level shrunk to the box, as the thumbnail tests compare theirs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plugin_host/image_reader.h"
#include "testing/decode_png.h"
#include "plugin_host/testing/reference_shrink.h"
#include "testing/samples.h"
#include "plugin_host/testing/scratch_dir.h"
#include "testing/terminal_decode.h"
#include "testing/tool_run.h"

namespace brindle::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
// run_tool, and the tool and samples it runs on.
using namespace testing;

// The terminal the tool runs in (its standard error): 100 × 30 cells of
// 8 × 20 pixels.
constexpr winsize TERMINAL{30, 100, 800, 600};

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

ToolRun in_terminal(std::vector<std::string> args) {
  args.insert(args.begin(), TOOL);
  return run_tool(args, true, TERMINAL);
}

// The tool in a session of its own with no terminal on any descriptor; the
// shell that runs it has the terminal on its standard error.
ToolRun in_terminal_detached(const std::vector<std::string>& args) {
  std::string command = "'" + TOOL + "'";
  for (const auto& a : args) command += " '" + a + "'";
  // bash redirects in the child it forks (dash, in itself while the
  // command runs).
  return run_tool({"/usr/bin/setsid", "-w", "/bin/bash", "-c", command + " 2>/dev/null; exit $?"}, true, TERMINAL);
}

struct Expected {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;
};

// The viewer's level `level` of `file`, shrunk to width × height.
Expected viewer_level_shrunk(const fs::path& file, unsigned level, std::uint32_t width, std::uint32_t height) {
  testing::ScratchDir dir;
  const fs::path raw = dir.path() / "level.payload";
  const ToolRun run = run_tool({TOOL, file.string(), "--level", std::to_string(level), "--raw", raw.string()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const Bytes payload = read_bytes(raw);
  const auto image = read_image(payload);
  if (!image || image->frames.size() != 1) {
    ADD_FAILURE() << "no level " << level << " of " << file;
    return {};
  }
  const auto& f = image->frames[0];
  return {width, height, testing::reference_shrink(Bytes(f.pixels.begin(), f.pixels.end()), f.width, f.height, width, height)};
}

// How a decoded picture differs from the expected one, over the expected
// picture's area (padding beyond it must be transparent).
struct Difference {
  double mean_colour = 0;  // over pixels opaque in both
  int worst_colour = 0;
  int drawn_no_data = 0;       // expected transparent, drawn
  int missing = 0;             // expected opaque, not drawn
  int padding_drawn = 0;
};

Difference compare(const testing::TerminalImage& got, const Expected& want) {
  Difference d;
  double sum = 0;
  int counted = 0;
  for (std::uint32_t y = 0; y < got.height; ++y)
    for (std::uint32_t x = 0; x < got.width; ++x) {
      const auto* g = &got.rgba[(std::size_t{y} * got.width + x) * 4];
      if (x >= want.width || y >= want.height) {
        d.padding_drawn += g[3] != 0;
        continue;
      }
      const auto* w = &want.rgba[(std::size_t{y} * want.width + x) * 4];
      if (w[3] == 0) d.drawn_no_data += g[3] != 0;
      if (w[3] == 255 && g[3] < 128) ++d.missing;
      if (w[3] != 255 || g[3] < 128) continue;
      for (int c = 0; c < 3; ++c) {
        const int diff = std::abs(int(g[c]) - int(w[c]));
        sum += diff;
        d.worst_colour = std::max(d.worst_colour, diff);
      }
      ++counted;
    }
  d.mean_colour = counted ? sum / (counted * 3) : 0;
  return d;
}

TEST(TerminalPreview, EachFormShowsTheViewersLevelShrunkToTheBox) {
  const struct Case {
    fs::path file;
    std::string form;
    unsigned level;  // the smallest that fills the box of 40 × 12 cells, 320 × 240 pixels
    std::uint32_t width, height;
    double mean;  // most a colour may be off on average
    int worst;    // and anywhere
  } cases[] = {
      // Levels 256×192, 512×384, 1024×768; no-data around the island.
      {ELEVATION, "kitty", 1, 320, 240, 0.5, 2},
      {ELEVATION, "iterm", 1, 320, 240, 0.5, 2},
      // Sixels: a palette of at most 256 colours, for 256 greys here and
      // every hue of the colour wheel below.
      {ELEVATION, "sixel", 1, 320, 240, 6, 24},
      // Levels 300×200, 600×400, 1200×800.
      {PHOTO, "kitty", 1, 320, 213, 0.5, 2},
      {PHOTO, "iterm", 1, 320, 213, 0.5, 2},
      {PHOTO, "sixel", 1, 320, 213, 10, 48},
  };
  for (const auto& c : cases) {
    const std::string name = c.file.filename().string() + " as " + c.form;
    const ToolRun run = in_terminal({"--terminal", c.file.string(), "40x12", "--terminal-format", c.form});
    ASSERT_EQ(run.exit_status, 0) << name << ": " << run.out;
    const auto got = c.form == "kitty"   ? testing::decode_kitty(run.out)
                     : c.form == "iterm" ? testing::decode_iterm(run.out)
                                         : testing::decode_sixel(run.out);
    ASSERT_TRUE(got) << name << ": does not decode";
    if (c.form == "sixel") {
      EXPECT_EQ(got->width, c.width) << name;
      EXPECT_EQ(got->height, (c.height + 5) / 6 * 6) << name;
    } else {
      // Whole cells of 8 × 20.
      EXPECT_EQ(got->cols, c.width / 8) << name;
      EXPECT_EQ(got->rows, (c.height + 19) / 20) << name;
      EXPECT_EQ(got->width, got->cols * 8) << name;
      EXPECT_EQ(got->height, got->rows * 20) << name;
    }
    const Expected want = viewer_level_shrunk(c.file, c.level, c.width, c.height);
    const Difference d = compare(*got, want);
    EXPECT_LE(d.mean_colour, c.mean) << name;
    EXPECT_LE(d.worst_colour, c.worst) << name;
    EXPECT_EQ(d.drawn_no_data, 0) << name << ": no-data drawn";
    EXPECT_EQ(d.missing, 0) << name << ": picture not drawn";
    EXPECT_EQ(d.padding_drawn, 0) << name << ": padding drawn";
  }
}

TEST(TerminalPreview, ImageMagickReadsTheSixelsAsTheViewersLevel) {
  // The no-data border is the sixels' background (colour register 0 to
  // ImageMagick); everything else the island.
  const ToolRun run = in_terminal({"--terminal", ELEVATION.string(), "40x12", "--terminal-format", "sixel"});
  ASSERT_EQ(run.exit_status, 0) << run.out;
  testing::ScratchDir dir;
  const fs::path sixel = dir.path() / "preview.six", png = dir.path() / "preview.png";
  std::ofstream(sixel, std::ios::binary) << run.out;
  const ToolRun convert = run_tool({"/usr/bin/convert", "sixel:" + sixel.string(), "png:" + png.string()});
  ASSERT_EQ(convert.exit_status, 0) << convert.err;
  const auto decoded = testing::decode_png(read_bytes(png));
  const auto mine = testing::decode_sixel(run.out);
  ASSERT_TRUE(mine);
  ASSERT_EQ(decoded.width, mine->width);
  ASSERT_EQ(decoded.height, mine->height);
  const Expected want = viewer_level_shrunk(ELEVATION, 1, 320, 240);
  double sum = 0;
  int counted = 0;
  for (std::uint32_t y = 0; y < want.height; ++y)
    for (std::uint32_t x = 0; x < want.width; ++x) {
      const auto* w = &want.rgba[(std::size_t{y} * want.width + x) * 4];
      const auto* g = &decoded.rgba[(std::size_t{y} * decoded.width + x) * 4];
      const auto* m = &mine->rgba[(std::size_t{y} * mine->width + x) * 4];
      if (m[3] == 255) {
        // The two decoders agree on every drawn pixel.
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(g[c], m[c], 1) << x << "," << y;
      }
      if (w[3] != 255) continue;
      for (int c = 0; c < 3; ++c) sum += std::abs(int(g[c]) - int(w[c]));
      ++counted;
    }
  EXPECT_LE(sum / (counted * 3), 6.0);
}

TEST(TerminalPreview, SymbolsStayInsideTheBox) {
  const struct Case {
    fs::path file;
    std::string box;
    std::size_t cols, rows;
  } cases[] = {
      {ELEVATION, "40x12", 40, 12},  // 320 × 240 pixels of 8 × 20 cells
      {ELEVATION, "40x30", 40, 12},  // the width limits: 320 × 240
      {PHOTO, "40x12", 40, 11},      // 320 × 213
      {PHOTO, "7x2", 7, 2},          // 56 × 37 of the 300×200 level
  };
  for (const auto& c : cases) {
    const std::string name = c.file.filename().string() + " in " + c.box;
    const ToolRun run = in_terminal({"--terminal", c.file.string(), c.box, "--terminal-format", "symbols"});
    ASSERT_EQ(run.exit_status, 0) << name << ": " << run.out;
    const auto rows = testing::decode_symbols(run.out);
    EXPECT_EQ(rows.size(), c.rows) << name;
    for (const auto& row : rows) EXPECT_EQ(row.symbols.size(), c.cols) << name;
  }
}

TEST(TerminalPreview, TheBoxIsTheTerminalsOwnUnlessGiven) {
  // 100 × 30 cells of 8 × 20: 800 × 600 pixels, from the 1024×768 level.
  const ToolRun whole = in_terminal({"--terminal", ELEVATION.string(), "--terminal-format", "kitty"});
  ASSERT_EQ(whole.exit_status, 0) << whole.out;
  const auto image = testing::decode_kitty(whole.out);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->cols, 100u);
  EXPECT_EQ(image->rows, 30u);
  const Difference d = compare(*image, viewer_level_shrunk(ELEVATION, 2, 800, 600));
  EXPECT_LE(d.worst_colour, 2);
  EXPECT_EQ(d.drawn_no_data, 0);

  // A previewer with no terminal of its own, in a session of its own (as
  // vifm runs it): the terminal its ancestors hold, here the shell's
  // standard error.
  const ToolRun detached = in_terminal_detached({"--terminal", PHOTO.string(), "30x5", "--terminal-format", "kitty"});
  ASSERT_EQ(detached.exit_status, 0) << detached.out << detached.err;
  const auto small = testing::decode_kitty(detached.out);
  ASSERT_TRUE(small);
  // 240 × 100 pixels: the height limits, 150 × 100 from the 300×200 level.
  EXPECT_EQ(small->cols, 19u);  // 150 / 8, a part cell whole
  EXPECT_EQ(small->rows, 5u);
}

TEST(TerminalPreview, TheFormComesFromTheEnvironment) {
  const struct Case {
    std::vector<std::string> variables;
    std::string starts;  // the output's first bytes
  } cases[] = {
      {{"TERM=xterm-kitty"}, "\033_G"},
      {{"TERM=xterm-256color", "TERM_PROGRAM=iTerm.app"}, "\033]1337;File="},
      {{"TERM=foot"}, "\033P"},
      {{"TERM=xterm-256color", "COLORTERM=truecolor"}, "\033[0m"},
      // --terminal-format wins.
      {{"TERM=xterm-kitty", "FORMAT=sixel"}, "\033P"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"/usr/bin/env", "-i"};
    std::string format;
    for (const auto& v : c.variables) {
      if (v.starts_with("FORMAT=")) format = v.substr(7);
      else args.push_back(v);
    }
    args.insert(args.end(), {TOOL, "--terminal", ELEVATION.string(), "20x6"});
    if (!format.empty()) args.insert(args.end(), {"--terminal-format", format});
    const ToolRun run = run_tool(args, true, TERMINAL);
    EXPECT_EQ(run.exit_status, 0) << c.starts;
    EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << c.variables[0] << ": " << run.out.substr(0, 20);
  }
  // Symbols: 24-bit colours with COLORTERM, the palette's without.
  const auto colours = [](const std::string& colorterm) {
    const ToolRun run = run_tool({"/usr/bin/env", "-i", "TERM=xterm", colorterm, TOOL, "--terminal", PHOTO.string(), "20x6"});
    return run.out;
  };
  EXPECT_NE(colours("COLORTERM=truecolor").find("38;2;"), std::string::npos);
  const std::string palette = colours("COLORTERM=");
  EXPECT_EQ(palette.find("38;2;"), std::string::npos);
  EXPECT_NE(palette.find("38;5;"), std::string::npos);
  // A dumb terminal: plain ASCII text, not one escape, even told of colours.
  for (const auto& file : {PHOTO, ELEVATION}) {
    const ToolRun dumb =
        run_tool({"/usr/bin/env", "-i", "TERM=dumb", "COLORTERM=truecolor", TOOL, "--terminal", file.string(), "20x6"});
    EXPECT_EQ(dumb.exit_status, 0) << dumb.out;
    EXPECT_FALSE(dumb.out.empty());
    EXPECT_TRUE(std::all_of(dumb.out.begin(), dumb.out.end(),
                            [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); }))
        << file << ": " << dumb.out;
  }
}

TEST(TerminalPreview, TextIsTheReportCutToTheBox) {
  const ToolRun plain = run_tool({TOOL, EXECUTABLE.string()});
  ASSERT_EQ(plain.exit_status, 0);
  for (const char* form : {"sixel", "symbols"}) {
    // A box that holds it all: the report as it is.
    const ToolRun whole = in_terminal({"--terminal", EXECUTABLE.string(), "200x500", "--terminal-format", form});
    EXPECT_EQ(whole.exit_status, 0);
    EXPECT_EQ(whole.out, plain.out) << form;
    // A small one: its first 11 lines cut to 20 columns, and the count of the rest.
    const ToolRun run = in_terminal({"--terminal", EXECUTABLE.string(), "20x12", "--terminal-format", form});
    EXPECT_EQ(run.exit_status, 0);
    std::string expected;
    std::size_t lines = 0, at = 0;
    for (std::size_t end; (end = plain.out.find('\n', at)) != std::string::npos; at = end + 1, ++lines)
      if (lines < 11) expected += plain.out.substr(at, std::min<std::size_t>(end - at, 20)) + "\n";
    ASSERT_GT(lines, 12u) << "the report fits the small box";
    expected += "… " + std::to_string(lines - 11) + " more lines\n";
    EXPECT_EQ(run.out, expected) << form;
  }
}

TEST(TerminalPreview, AFailureIsOneLineInThePreview) {
  testing::ScratchDir dir;
  const Bytes tiff = read_bytes(ELEVATION);
  const fs::path cut = dir.path() / "cut.tif", notes = dir.path() / "notes.txt";
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(tiff.data()), 3000);
  std::ofstream(notes) << "hi";
  const struct Case {
    std::vector<std::string> args;
    int exit_status;
    std::string line;  // its start; empty: nothing on standard output
  } cases[] = {
      {{"--terminal", cut.string(), "40x12"}, 1, "brindle-preview: error ("},
      {{"--terminal", (dir.path() / "missing.heic").string()}, 1, "brindle-preview: error ("},
      // Not ours: the file manager's other previewers have their turn.
      {{"--terminal", notes.string(), "40x12"}, 2, ""},
      // The test viewer sleeps a minute on a file named "sleep".
      {{"--plugin", TEST_VIEWER, "--time-limit", "1", "--terminal", "sleep"}, 3,
       "brindle-preview: the plug-in failed: no answer after"},
  };
  for (const auto& c : cases) {
    const ToolRun run = in_terminal(c.args);
    const std::string name = c.args[c.args.size() - (c.args.back() == "40x12" ? 2 : 1)];
    EXPECT_EQ(run.exit_status, c.exit_status) << name << ": " << run.out;
    EXPECT_LT(run.seconds, 10) << name;
    if (c.line.empty()) {
      EXPECT_EQ(run.out, "") << name;
      continue;
    }
    EXPECT_EQ(run.out.rfind(c.line, 0), 0u) << name << ": " << run.out;
    const std::string shown_name = fs::path(name).filename().string();
    EXPECT_TRUE(run.out.ends_with(" (cannot preview " + shown_name + ")\n")) << name << ": " << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << name << ": " << run.out;
    EXPECT_EQ(run.out.back(), '\n') << name;
    // Nothing for the terminal on standard error: no elapsed-time line.
    EXPECT_EQ(run.err.find("rendering"), std::string::npos) << name << ": " << run.err;
  }
}

}  // namespace
}  // namespace brindle::host
