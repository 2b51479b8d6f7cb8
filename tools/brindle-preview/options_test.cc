/*
 * Tests parse_options only through its result. One test accepts a sample of each mode and checks
 * the fields it fills. A table lists refused argument lists with the exact reason expected. A
 * third test covers how "--" and a lone "-" turn words into files. Table cases print their joined
 * arguments on failure so the failing case can be found.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace brindle::host {
namespace {

using Args = std::vector<std::string>;

TEST(ParseOptions, TakesEachMode) {
  auto table = parse_options({"scene.tif"});
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->file, "scene.tif");
  // Plain mode with no options leaves every mode field empty.
  EXPECT_FALSE(table->level || table->region || table->fit || table->thumbnail);

  // Options and the file may be interleaved; the "-" after --out is taken as its value, not as a
  // file.
  auto level = parse_options({"--plugin", "tv", "scene.tif", "--level", "3", "--out", "-"});
  ASSERT_TRUE(level) << level.error();
  EXPECT_EQ(level->plugin, "tv");
  EXPECT_EQ(level->level, 3u);
  EXPECT_EQ(level->out, "-");

  auto region = parse_options({"scene.tif", "--region", "5", "0", "10", "512", "256"});
  ASSERT_TRUE(region) << region.error();
  EXPECT_EQ(*region->region, (std::array<std::uint32_t, 5>{5, 0, 10, 512, 256}));

  // --fit may come before the file, and --time-limit stores its seconds as given.
  auto fit = parse_options({"--fit", "800x600", "scene.tif", "--out", "a.png", "--time-limit", "9"});
  ASSERT_TRUE(fit) << fit.error();
  EXPECT_EQ(*fit->fit, (Box{800, 600}));
  EXPECT_EQ(fit->time_limit_s, 9u);

  // As a .thumbnailer entry runs it.
  auto thumb = parse_options({"--thumbnail", "256", "file:///tmp/x.tif", "/tmp/out.png"});
  ASSERT_TRUE(thumb) << thumb.error();
  EXPECT_EQ(thumb->thumbnail->size, 256u);
  EXPECT_EQ(thumb->thumbnail->input, "file:///tmp/x.tif");
  EXPECT_EQ(thumb->thumbnail->output, "/tmp/out.png");

  // As a terminal file manager's previewer runs it.
  auto terminal = parse_options({"--terminal", "scene.tif", "80x24", "--terminal-format", "kitty"});
  ASSERT_TRUE(terminal) << terminal.error();
  EXPECT_EQ(terminal->file, "scene.tif");
  EXPECT_EQ(terminal->terminal->cells, (Box{80, 24}));
  EXPECT_EQ(terminal->terminal->form, TerminalForm::kitty);
  // --terminal may come after the file and other options; with no COLSxROWS or format, both stay
  // empty.
  auto whole = parse_options({"scene.tif", "--time-limit", "3", "--terminal"});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_FALSE(whole->terminal->cells || whole->terminal->form);

  // Each --desktop word must map to its own DesktopAction.
  for (const auto& [word, action] : {std::pair{"prefer", DesktopAction::prefer}, {"restore", DesktopAction::restore}}) {
    auto desktop = parse_options({"--desktop", word});
    ASSERT_TRUE(desktop) << desktop.error();
    EXPECT_EQ(desktop->desktop, action);
  }
}

// Every case must fail with its reason matched word for word, so a changed message means changing
// its case here.
TEST(ParseOptions, RefusesWithAReason) {
  // The cases reach each refusal path: number's rejects (a sign, one past 32 bits, zero where at
  // least 1 is needed), malformed boxes, mode conflicts and the order of the checks. For example,
  // "a.tif 80x24" fails as a second file rather than being taken as a size.
  struct Case {
    Args args;
    const char* error;
  } cases[] = {
      {{}, "no file given"},
      {{"a.tif", "b.tif"}, "more than one file given"},
      {{"a.tif", "--frobnicate"}, "unknown option --frobnicate"},
      {{"a.tif", "--level"}, "--level needs a value"},
      {{"a.tif", "--level", "-1"}, "not a level number: -1"},
      {{"a.tif", "--level", "4294967296"}, "not a level number: 4294967296"},
      {{"a.tif", "--region", "1", "2", "3"}, "--region needs N X Y W H"},
      {{"a.tif", "--fit", "800"}, "--fit needs WIDTHxHEIGHT, both at least 1: 800"},
      {{"a.tif", "--fit", "0x600"}, "--fit needs WIDTHxHEIGHT, both at least 1: 0x600"},
      {{"a.tif", "--fit", "800x"}, "--fit needs WIDTHxHEIGHT, both at least 1: 800x"},
      {{"a.tif", "--level", "1", "--fit", "8x8"}, "--level, --region and --fit exclude each other"},
      {{"a.tif", "--out", "a.png"}, "--out needs --level, --region or --fit"},
      {{"a.tif", "--fit", "8x8", "--raw", "p"}, "--raw and --fit exclude each other"},
      {{"a.tif", "--time-limit", "0"}, "not a number of seconds: 0"},
      {{"--thumbnail", "256", "in.tif"}, "--thumbnail needs SIZE INPUT OUTPUT"},
      {{"--thumbnail", "0", "in.tif", "out.png"}, "not a thumbnail size: 0"},
      {{"--thumbnail", "big", "in.tif", "out.png"}, "not a thumbnail size: big"},
      {{"--thumbnail", "256", "in.tif", "out.png", "--level", "2"},
       "--thumbnail takes no FILE, --level, --region, --fit, --shm, --out or --raw"},
      {{"other.tif", "--thumbnail", "256", "in.tif", "out.png"},
       "--thumbnail takes no FILE, --level, --region, --fit, --shm, --out or --raw"},
      {{"--terminal"}, "no file given"},
      {{"--terminal", "a.tif", "80"}, "--terminal needs COLSxROWS, both at least 1: 80"},
      {{"--terminal", "a.tif", "0x24"}, "--terminal needs COLSxROWS, both at least 1: 0x24"},
      {{"--terminal", "a.tif", "80x24", "b.tif"}, "more than one file given"},
      {{"a.tif", "80x24"}, "more than one file given"},
      {{"--terminal", "a.tif", "--terminal-format", "ascii"},
       "not a terminal format (sixel, kitty, iterm or symbols): ascii"},
      {{"--terminal", "a.tif", "--terminal-format"}, "--terminal-format needs a value"},
      {{"a.tif", "--terminal-format", "sixel"}, "--terminal-format needs --terminal"},
      {{"--terminal", "a.tif", "--fit", "8x8"},
       "--terminal takes no --thumbnail, --level, --region, --fit, --shm, --out or --raw"},
      {{"--desktop"}, "--desktop needs a value"},
      {{"--desktop", "win"}, "--desktop takes prefer or restore: win"},
      {{"--desktop", "prefer", "a.tif"}, "--desktop takes nothing else"},
      {{"a.tif", "--desktop", "restore"}, "--desktop takes nothing else"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_options(c.args);
    std::string joined;
    // The trailing space after each word only separates them in the failure message.
    for (const auto& a : c.args) joined += a + " ";
    ASSERT_FALSE(parsed) << joined;
    EXPECT_EQ(parsed.error(), c.error) << joined;
  }
}


// A word after "--" is a file even when it starts with '-', and options given before "--" still
// apply.
TEST(ParseOptions, DoubleDashEndsTheOptions) {
  const struct {
    Args args;
    std::string file;
  } cases[] = {
      {{"--", "-scene.tif"}, "-scene.tif"},
      {{"--level", "0", "--", "--out"}, "--out"},
      {{"--shm", "--", "-"}, "-"},
      {{"-"}, "-"},
      {{"--terminal", "--", "-x.tif", "80x24"}, "-x.tif"},
  };
  // Each case checks which word became FILE.
  for (const auto& c : cases) {
    auto o = parse_options(c.args);
    ASSERT_TRUE(o) << c.args[0] << ": " << o.error();
    EXPECT_EQ(o->file, c.file);
  }
  auto dash = parse_options({"--", "-scene.tif"});
  ASSERT_TRUE(dash);
  // Words after "--" set no option.
  EXPECT_FALSE(dash->level || dash->shm);
  // After "--", terminal mode still reads the word following the file as COLSxROWS.
  EXPECT_EQ(parse_options({"--terminal", "--", "-x.tif", "80x24"})->terminal->cells, (Box{80, 24}));

  // Without "--", a word starting with '-' is read as an option and refused by name.
  auto unknown = parse_options({"-scene.tif"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown option -scene.tif");
  // A file before "--" and another after it count as two files in plain mode.
  EXPECT_FALSE(parse_options({"a.tif", "--", "b.tif"}));
}

}  // namespace
}  // namespace brindle::host
