// The tool end to end, with the real plug-ins on the bundled samples: a
// 1024 × 768 16-bit elevation GeoTIFF with a no-data border and a 1200 × 800
// HEIC photo.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plugin_host/image_reader.h"
#include "testing/decode_png.h"
#include "plugin_host/testing/reference_shrink.h"
#include "testing/samples.h"
#include "plugin_host/testing/scratch_dir.h"
#include "plugin_host/testing/tiff_fixtures.h"
#include "testing/tool_run.h"

namespace brindle::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
// run_tool, and the tool and samples it runs on.
using namespace testing;

// Reads the whole file into memory. A file that cannot be opened gives an empty vector rather than
// an exception, so a comparison against it simply fails. The extra parentheses keep the line from
// being parsed as a function declaration.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// Creates the file or truncates it, then writes all the bytes. The temporary stream is flushed and
// closed at the end of the statement, so the file is complete before the next line runs.
void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}


// The level as the viewer renders it, fetched with the tool's --raw.
struct Level {
  // Zero by default, so the empty Level that viewer_level returns on failure reads as a 0 × 0
  // picture.
  std::uint32_t width = 0, height = 0;
  // The frame's pixels as read_image gives them. The size checks below compare these against the
  // PNG's four bytes per pixel.
  Bytes rgba;
};

// Runs the tool with --level N --raw, which writes the viewer's own rendering of that level to a
// file. It then parses the payload with read_image and takes its only frame. A bad exit, an
// unreadable payload or a frame count other than one is recorded as a non-fatal failure. The
// function then returns an empty Level, so the caller's size assertion stops the case instead of
// crashing.
Level viewer_level(const fs::path& file, unsigned level, const fs::path& scratch) {
  // The name is fixed, so each call overwrites the previous payload in the shared scratch folder.
  const fs::path raw = scratch / "level.payload";
  const ToolRun run = run_tool({TOOL, file.string(), "--level", std::to_string(level), "--raw", raw.string()});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const Bytes payload = read_bytes(raw);
  auto image = read_image(payload);
  if (!image || image->frames.size() != 1) {
    ADD_FAILURE() << "no level " << level << " of " << file;
    return {};
  }
  const auto& f = image->frames[0];
  return {f.width, f.height, Bytes(f.pixels.begin(), f.pixels.end())};
}

// Counts newline characters and returns the count as text. EXPECT_EQ against "1" then prints the
// actual count on failure. A message with no trailing newline counts as 0, so "1" also requires
// that the one line is terminated.
std::string lines_of(const std::string& text) { return std::to_string(std::count(text.begin(), text.end(), '\n')); }

// For each size, thumbnails a sample and checks the PNG's dimensions and colour type. The pixels
// must match, within 1 per channel, a reference shrink of the level the viewer renders. Example:
// ELEVATION at 300 skips level 0 because 256 < 300, takes the 512 × 384 level, and scales it to
// 300 × 768 × 300 / 1024 = 225.
TEST(Thumbnail, IsTheViewersLevelShrunkToFit) {
  // PNG colour type 2 is truecolour and 6 is truecolour with alpha. The elevation sample has
  // transparent no-data, so it must come out as 6.
  constexpr int RGB = 2, RGBA = 6;
  struct Case {
    fs::path file;
    std::uint32_t size;
    unsigned level;  // the smallest whose longer side reaches the size
    std::uint32_t width, height;
    int colour_type;
  } cases[] = {
      // Levels 256×192, 512×384, 1024×768; no-data is transparent.
      {ELEVATION, 128, 0, 128, 96, RGBA},
      {ELEVATION, 256, 0, 256, 192, RGBA},  // the level itself
      {ELEVATION, 300, 1, 300, 225, RGBA},
      {ELEVATION, 2000, 2, 1024, 768, RGBA},  // never enlarged
      // Levels 300×200, 600×400, 1200×800.
      {PHOTO, 256, 0, 256, 171, RGB},
      {PHOTO, 1000, 2, 1000, 667, RGB},
  };
  // One folder serves every case, and thumb.png is overwritten each time.
  testing::ScratchDir dir;
  for (const auto& c : cases) {
    // PHOTO at 256 gives 256 × 800 / 1200 = 170.67, which is rounded to 171. At 1000 it gives
    // 666.67, which becomes 667 from the 1200 × 800 level, because the 600 level is shorter than
    // 1000.
    const std::string name = c.file.filename().string() + " at " + std::to_string(c.size);
    const fs::path out = dir.path() / "thumb.png";
    const ToolRun run = run_tool({TOOL, "--thumbnail", std::to_string(c.size), c.file.string(), out.string()});
    ASSERT_EQ(run.exit_status, 0) << name << ": " << run.err;
    // A successful thumbnail must be silent on standard error.
    EXPECT_EQ(run.err, "") << name;
    const auto png = testing::decode_png(read_bytes(out));
    EXPECT_EQ(png.width, c.width) << name;
    EXPECT_EQ(png.height, c.height) << name;
    EXPECT_EQ(png.colour_type, c.colour_type) << name;

    // c.level is the level the tool is expected to shrink. If the tool shrank a different level,
    // the comparison below would exceed the tolerance.
    const Level level = viewer_level(c.file, c.level, dir.path());
    const Bytes want = testing::reference_shrink(level.rgba, level.width, level.height, c.width, c.height);
    ASSERT_EQ(png.rgba.size(), want.size()) << name;
    // A tolerance of 1 allows for rounding differences between the tool's shrink and the
    // reference.
    EXPECT_LE(testing::largest_difference(png.rgba, want), 1) << name;
    // Not black: the opaque pixels are bright enough on average.
    double sum = 0, opaque = 0;
    // Steps four bytes at a time and skips pixels that are not fully opaque, so the transparent
    // no-data border does not pull the average down.
    for (std::size_t i = 0; i < png.rgba.size(); i += 4) {
      if (png.rgba[i + 3] < 255) continue;
      sum += png.rgba[i] + png.rgba[i + 1] + png.rgba[i + 2];
      opaque += 3;
    }
    EXPECT_GT(opaque, 0) << name;
    // The average over opaque channel values, on a 0–255 scale, must exceed 40. A thumbnail that
    // was mostly black would fail here even if its size and alpha were right.
    EXPECT_GT(sum / opaque, 40) << name;
  }
}

TEST(Thumbnail, TakesFileUris) {
  testing::ScratchDir dir;
  const fs::path odd = dir.path() / "Höhe 50% #2.tif";
  fs::copy_file(ELEVATION, odd);
  const std::string uri = "file://" + dir.path().string() + "/H%C3%B6he%2050%25%20%232.tif";
  ASSERT_EQ(run_tool({TOOL, "--thumbnail", "200", uri, (dir.path() / "by-uri.png").string()}).exit_status, 0);
  ASSERT_EQ(run_tool({TOOL, "--thumbnail", "200", odd.string(), (dir.path() / "by-path.png").string()}).exit_status, 0);
  EXPECT_TRUE(read_bytes(dir.path() / "by-uri.png") == read_bytes(dir.path() / "by-path.png"));
}

// Each bad input runs twice: with no output file, and with an output holding a copy of PHOTO. Both
// runs must give the expected status and a single line that begins with "brindle-preview: " and
// ends with the input name. Any existing output must come through unchanged. The output folder
// must be empty afterwards, so no partial or temporary file is left behind.
TEST(Thumbnail, FailuresSayOneLineAndLeaveTheOutputAsItWas) {
  testing::ScratchDir inputs, outputs;
  const Bytes tiff = read_bytes(ELEVATION), heic = read_bytes(PHOTO);
  const auto make = [&](const std::string& name, Bytes bytes) {
    write_bytes(inputs.path() / name, bytes);
    return (inputs.path() / name).string();
  };
  // Keeps only the 8-byte header, with its byte order, magic number and four-byte offset of the
  // first directory.
  Bytes ifd_beyond_end = Bytes(tiff.begin(), tiff.begin() + 8);
  // In either byte order, setting this byte makes the offset at least 0xF0 = 240, beyond a file of
  // 8 bytes.
  ifd_beyond_end[4] = 0xF0;  // first IFD offset far past the end
  struct Case {
    const char* name;
    std::string input;
    int exit_status;
  } cases[] = {
      {"TIFF cut after 3000 bytes", make("cut.tif", Bytes(tiff.begin(), tiff.begin() + 3000)), 1},
      {"TIFF whose first directory is past the end", make("far.tif", ifd_beyond_end), 1},
      {"HEIC cut after 2000 bytes", make("cut.heic", Bytes(heic.begin(), heic.begin() + 2000)), 1},
      {"empty HEIC", make("empty.heic", {}), 1},
      {"a file that is not there", (inputs.path() / "missing.tif").string(), 1},
      {"a report, not a picture", EXECUTABLE.string(), 1},
      {"a type no plug-in claims", make("notes.txt", {'h', 'i'}), 2},
      {"not a local file", "sftp://server/scene.tif", 2},
  };
  // The same path is reused for every case. The removal below resets it between runs.
  const fs::path out = outputs.path() / "out.png";
  for (const auto& c : cases) {
    // No output yet (GNOME's factory), then an output that exists already
    // (Thunar's service creates it empty; here it holds an older picture,
    // which nothing better replaces).
    for (const bool existing : {false, true}) {
      const std::string name = std::string(c.name) + (existing ? ", output existing" : "");
      // The older picture is the HEIC sample, so the check below can compare it with heic byte for
      // byte.
      if (existing) fs::copy_file(PHOTO, out);
      const ToolRun run = run_tool({TOOL, "--thumbnail", "256", c.input, out.string()});
      EXPECT_EQ(run.exit_status, c.exit_status) << name << ": " << run.err;
      // The reason first, the file last.
      EXPECT_EQ(run.err.rfind("brindle-preview: ", 0), 0u) << name << ": " << run.err;
      EXPECT_TRUE(run.err.ends_with(" (cannot thumbnail " + c.input + ")\n")) << name << ": " << run.err;
      EXPECT_EQ(lines_of(run.err), "1") << name << ": " << run.err;
      if (existing) {
        EXPECT_TRUE(read_bytes(out) == heic) << name << ": the older file was changed";
        // Removed so that the emptiness check and the next iteration start from a folder with
        // nothing in it.
        fs::remove(out);
      }
      // Holds in both rounds, since the existing output was just removed. Any file left here would
      // be output or debris from the failed run.
      EXPECT_TRUE(fs::is_empty(outputs.path())) << name;
    }
  }
  // An output folder that is not there.
  const ToolRun run = run_tool({TOOL, "--thumbnail", "256", ELEVATION.string(), "/nonexistent/dir/out.png"});
  EXPECT_NE(run.exit_status, 0);
  EXPECT_EQ(lines_of(run.err), "1") << run.err;
}

TEST(Outputs, TheInputIsNeverItsOwnOutput) {
  testing::ScratchDir dir;
  const fs::path tiff = dir.path() / "scene.tif", heic = dir.path() / "photo.heic";
  fs::copy_file(ELEVATION, tiff);
  fs::copy_file(PHOTO, heic);
  fs::create_symlink(tiff, dir.path() / "link.png");
  fs::create_hard_link(heic, dir.path() / "other-name.png");
  const std::string t = tiff.string(), h = heic.string();
  const std::vector<std::vector<std::string>> runs = {
      {"--thumbnail", "128", t, t},
      {"--thumbnail", "128", h, h},
      {"--thumbnail", "128", "file://" + t, t},
      {"--thumbnail", "128", t, (dir.path() / "link.png").string()},
      {"--thumbnail", "128", h, (dir.path() / "other-name.png").string()},
      {t, "--fit", "100x100", "--out", t},
      {h, "--level", "0", "--raw", h},
      {(dir.path() / "link.png").string(), "--level", "0", "--out", t},
  };
  for (const auto& args : runs) {
    // TOOL is prepended here so the table can list only the arguments.
    std::vector<std::string> argv{TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string name;
    // Joins the arguments with spaces, for failure messages only.
    for (const auto& a : args) name += a + " ";
    const ToolRun run = run_tool(argv);
    EXPECT_EQ(run.exit_status, 2) << name << run.err;
    EXPECT_NE(run.err.find("the output is the input file"), std::string::npos) << name << run.err;
    EXPECT_EQ(lines_of(run.err), "1") << name << run.err;
    // Compared with the samples after every run, so a run that damaged an input is caught at once
    // rather than blamed on a later one.
    EXPECT_TRUE(read_bytes(tiff) == read_bytes(ELEVATION)) << name << "replaced the TIFF";
    EXPECT_TRUE(read_bytes(heic) == read_bytes(PHOTO)) << name << "replaced the HEIC";
  }
}

// Creates an empty output and holds a read-only descriptor on it during the run. Reading back
// through that descriptor shows whether the tool wrote into the same inode. If the tool had
// written elsewhere and renamed over the path, the descriptor would still see the old empty file
// and pread would return 0.
TEST(Outputs, AnOutputThatExistsIsWrittenInPlace) {
  // Thunar's thumbnail service creates the output file, keeps it open and
  // reads the thumbnail back through that descriptor; a script may do the
  // same with a payload saved by --raw.
  struct Case {
    const char* name;
    // The output path is pushed onto a copy of these arguments for each case.
    std::vector<std::string> args;  // OUTPUT is appended
    // For a thumbnail, the width is checked by decoding the PNG. For 0, the payload is parsed and
    // its level 0 must be 256 wide.
    std::uint32_t width;            // of the picture read back; 0: a level payload
  } cases[] = {
      {"--thumbnail", {TOOL, "--thumbnail", "128", ELEVATION.string()}, 128},
      {"--level --raw", {TOOL, ELEVATION.string(), "--level", "0", "--raw"}, 0},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    const fs::path out = dir.path() / "out";
    // Creates the file empty, like a caller that prepares the output before starting the tool.
    std::ofstream(out).close();
    // O_CLOEXEC keeps this descriptor out of any program the test executes.
    const int held = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    std::vector<std::string> args = c.args;
    args.push_back(out.string());
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.exit_status, 0) << c.name << ": " << run.err;
    // 1 MiB is room enough for a 128-pixel PNG or a level-0 payload of 256 × 192 × 4 = 196 608
    // pixel bytes. A longer output would be cut short, and the comparison with the file would
    // fail.
    Bytes seen(1 << 20);
    const ssize_t n = ::pread(held, seen.data(), seen.size(), 0);
    ::close(held);
    ASSERT_GT(n, 0) << c.name << ": the held descriptor sees an empty file";
    seen.resize(static_cast<std::size_t>(n));
    EXPECT_TRUE(seen == read_bytes(out)) << c.name;
    if (c.width != 0) {
      EXPECT_EQ(testing::decode_png(seen).width, c.width) << c.name;
    } else {
      const auto level = read_image(seen);
      EXPECT_TRUE(level && level->frames.size() == 1 && level->frames[0].width == 256u) << c.name;
    }
    // Exactly one entry means the output alone, with no temporary file left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.name;
  }
}

// Covers three modes, three kinds of existing output and both a good and a broken input, which is
// 18 runs. The file `other` must keep its content in every run. A good run replaces OUTPUT with a
// fresh regular file that has one link and begins with the mode's signature. A broken run leaves
// OUTPUT exactly as it was.
TEST(Outputs, NeverWrittenThroughALinkNorLostForNothing) {
  // What lies at OUTPUT, beside `other`, a file that must come out
  // untouched whatever the run does.
  enum class At { symlink, hard_link, older_file };
  testing::ScratchDir inputs;
  const Bytes tiff = read_bytes(ELEVATION);
  const fs::path broken = inputs.path() / "broken.tif";
  write_bytes(broken, Bytes(tiff.begin(), tiff.begin() + 3000));
  // The first four bytes of the PNG signature, and the start of a level payload as this test
  // expects it.
  const Bytes PNG_SIGNATURE = {0x89, 'P', 'N', 'G'}, PAYLOAD_SIGNATURE = {0xFF, 'I', 'M', 'G'};
  struct Mode {
    const char* name;
    std::vector<std::string> args;  // OUTPUT is appended
    Bytes written;                  // how a complete output begins
  };
  const Mode modes[] = {
      {"--thumbnail", {TOOL, "--thumbnail", "64", "INPUT"}, PNG_SIGNATURE},
      {"--fit --out", {TOOL, "INPUT", "--fit", "64x64", "--out"}, PNG_SIGNATURE},
      {"--level --raw", {TOOL, "INPUT", "--level", "0", "--raw"}, PAYLOAD_SIGNATURE},
  };
  const std::pair<At, const char*> outputs[] = {
      {At::symlink, "a symbolic link to another file"},
      {At::hard_link, "another name of a file"},
      {At::older_file, "an older file"},
  };
  for (const auto& mode : modes) {
    for (const auto& [at, what] : outputs) {
      for (const bool good : {true, false}) {
        const std::string name = std::string(mode.name) + ", " + what + (good ? "" : ", input broken");
        // A fresh folder per run, so the entry count below sees only this run's files.
        testing::ScratchDir dir;
        const fs::path out = dir.path() / "out", other = dir.path() / "other";
        // For an older file, OUTPUT gets the same content as `other`, so the checks on both work
        // the same way.
        const Bytes kept = {'k', 'e', 'p', 't'};
        write_bytes(other, kept);
        if (at == At::symlink) fs::create_symlink(other, out);
        if (at == At::hard_link) fs::create_hard_link(other, out);
        if (at == At::older_file) write_bytes(out, kept);
        std::vector<std::string> args = mode.args;
        // Replaces the INPUT placeholder with the good sample or the truncated copy, so the same
        // table serves both.
        std::replace(args.begin(), args.end(), std::string("INPUT"), (good ? ELEVATION : broken).string());
        args.push_back(out.string());

        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_status, good ? 0 : 1) << name << ": " << run.err;
        EXPECT_TRUE(read_bytes(other) == kept) << name << ": written through OUTPUT";
        if (good) {
          // symlink_status does not follow links, so a symbolic link still sitting at OUTPUT fails
          // this check.
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out))) << name;
          // A count of 1 shows that OUTPUT no longer shares an inode with `other`.
          EXPECT_EQ(fs::hard_link_count(out), 1u) << name;
          const Bytes content = read_bytes(out);
          EXPECT_TRUE(content.size() >= mode.written.size() &&
                      std::equal(mode.written.begin(), mode.written.end(), content.begin()))
              << name;
        } else {
          // A failed run must neither turn a symbolic link into a file nor a file into a link.
          EXPECT_EQ(fs::is_symlink(out), at == At::symlink) << name;
          // Reading follows a symbolic link or reads the shared inode, so in every kind of output
          // this expects the kept bytes.
          EXPECT_TRUE(read_bytes(out) == kept) << name << ": the output was lost for nothing";
        }
        // Two entries means `other` and OUTPUT, and nothing left over from the run.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << name;
      }
    }
  }
}

TEST(Thumbnail, APlugInThatHangsMeetsTheTimeLimit) {
  // The test viewer sleeps a minute on a file named "sleep".
  testing::ScratchDir dir;
  // The limit is 1 second. A minute-long sleep has to be cut short by the tool, since 10 seconds
  // is the most the run may take.
  const ToolRun run = run_tool({TOOL, "--plugin", TEST_VIEWER, "--time-limit", "1", "--thumbnail", "64", "sleep",
                                (dir.path() / "out.png").string()});
  EXPECT_NE(run.exit_status, 0);
  EXPECT_LT(run.seconds, 10);
  EXPECT_EQ(lines_of(run.err), "1") << run.err;
  EXPECT_NE(run.err.find("no answer after"), std::string::npos) << run.err;
  // No output and no temporary file may be left when the limit ends the render.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Gives a folder, a FIFO and a symbolic link to /dev/zero names ending in .tif, and tries each in
// every mode. Opening a FIFO for reading blocks until a writer appears, and /dev/zero never
// reaches an end. So the 5-second bound catches a tool that tries to read either one instead of
// refusing at once. Some modes may print to standard output, so the message is looked for in both
// streams together.
TEST(Inputs, AFolderAFifoOrADeviceIsRefusedAtOnceInEveryMode) {
  testing::ScratchDir dir;
  const fs::path folder = dir.path() / "folder.tif", fifo = dir.path() / "x.tif", zero = dir.path() / "zero.tif";
  fs::create_directory(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", zero);
  const fs::path out = dir.path() / "out.png";
  for (const auto& input : {folder, fifo, zero}) {
    const std::string in = input.string();
    const std::vector<std::vector<std::string>> modes = {
        {TOOL, in},
        {TOOL, "--shm", in},
        {TOOL, "--shm", in, "--level", "0", "--out", out.string()},
        {TOOL, "--thumbnail", "64", in, out.string()},
        {TOOL, "--thumbnail", "64", "file://" + in, out.string()},
        {TOOL, "--terminal", in, "80x24"},
    };
    for (const auto& argv : modes) {
      // argv[1] is the input itself in plain mode, and otherwise the mode's first option.
      const std::string name = argv[1] + " " + in;
      const ToolRun run = run_tool(argv);
      EXPECT_EQ(run.exit_status, 2) << name << ": " << run.err << run.out;
      EXPECT_LT(run.seconds, 5) << name;
      EXPECT_EQ(lines_of(run.err + run.out), "1") << name << ": " << run.err << run.out;
      EXPECT_NE((run.err + run.out).find("not a regular file"), std::string::npos) << name << ": " << run.err;
      EXPECT_FALSE(fs::exists(out)) << name;
    }
  }
}

// The segments /dev/shm holds for process `pid`.
std::vector<fs::path> segments_of(pid_t pid) {
  // Only names beginning with "brindle-preview-<pid>-" are collected. The trailing dash keeps pid
  // 12 from matching the segments of pid 123.
  std::vector<fs::path> out;
  const std::string prefix = "brindle-preview-" + std::to_string(pid) + "-";
  for (const auto& e : fs::directory_iterator("/dev/shm"))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  return out;
}

TEST(Signals, ARenderEndedByASignalLeavesNoSegmentAndAKilledOnesAreSweptLater) {
  // For each signal, starts a render that stays asleep with its output segment already made. It
  // then sends the signal and checks that the process died of that very signal. For signals that
  // can be caught, nothing may remain afterwards. For SIGKILL, what remains must be removed by the
  // next run once it is old enough.
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    // The test viewer sleeps a minute on "sleep", with the render's output
    // segment made.
    const char* argv[] = {TOOL.c_str(), "--plugin", TEST_VIEWER.c_str(), "sleep", nullptr};
    pid_t pid = 0;
    // Spawned directly rather than through run_tool, so the test has the pid to signal and can
    // inspect the exit status. The const_cast only fits posix_spawn's char* const[] parameter.
    ASSERT_EQ(::posix_spawn(&pid, TOOL.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 20 ms for up to 10 s. Sending the signal before the segment exists would prove
    // nothing about its cleanup.
    while (segments_of(pid).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(segments_of(pid).empty()) << "no segment seen";
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WIFSIGNALED with the same signal means the tool ended by that signal rather than exiting
    // normally after cleaning up.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
    if (sig == SIGKILL) {
      // Nothing can run on SIGKILL: a later run sweeps what it left, once
      // nothing has written it for a while (here, an hour ago).
      const auto left = segments_of(pid);
      EXPECT_FALSE(left.empty());
      // Backdates every leftover segment by an hour, so a later run treats them as abandoned.
      for (const auto& p : left) fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
      // Even --help must perform the sweep, which the segment check that follows then verifies.
      EXPECT_EQ(run_tool({TOOL, "--help"}).exit_status, 0);
    }
    EXPECT_TRUE(segments_of(pid).empty()) << "segments left after signal " << sig;
  }
}

TEST(Messages, OneLineEachReasonFirstNamesEscaped) {
  testing::ScratchDir dir;
  // Opens the folder to all users, so the tool can reach files in it when it is run below under
  // another user id.
  fs::permissions(dir.path(), fs::perms::all);
  const Bytes tiff = read_bytes(ELEVATION);
  // Two 60-character folders push the full path well past 80 columns. The check that the reason
  // appears within the first 80 columns therefore holds only if the reason comes before the file
  // name.
  const fs::path deep = dir.path() / std::string(60, 'd') / std::string(60, 'e');
  fs::create_directories(deep);
  const fs::path cut = deep / "cut scan.tif", newline = dir.path() / "a\nb.tif", notes = dir.path() / "notes\n.txt";
  // Both copies are truncated at 3000 bytes, which the "format error" cases below expect to fail.
  for (const auto& p : {cut, newline}) write_bytes(p, Bytes(tiff.begin(), tiff.begin() + 3000));
  // Two bytes of text under a .txt name, with a newline in the name. The cases below expect "no
  // plug-in claims" for it.
  write_bytes(notes, {'h', 'i'});
  const fs::path out = dir.path() / "out.png";
  const struct Case {
    std::vector<std::string> args;
    std::string says;  // within the line's first 80 columns
  } cases[] = {
      {{cut.string()}, "format error"},
      {{"--thumbnail", "64", cut.string(), out.string()}, "format error"},
      {{"--thumbnail", "64", "file://" + cut.string(), out.string()}, "format error"},
      {{"--terminal", cut.string(), "40x12"}, "format error"},
      {{newline.string()}, "format error"},
      {{"--thumbnail", "64", newline.string(), out.string()}, "format error"},
      {{"--terminal", newline.string(), "40x12"}, "format error"},
      {{notes.string()}, "no plug-in claims"},
      {{"--thumbnail", "64", notes.string(), out.string()}, "no plug-in claims"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{TOOL};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ToolRun run = run_tool(argv);
    const std::string said = run.err + run.out;
    // Uses the argument at index 2 when there are more than two, which for --thumbnail is the
    // input, and otherwise the first argument.
    const std::string name = c.args[0] + " " + c.args[c.args.size() > 2 ? 2 : 0];
    EXPECT_NE(run.exit_status, 0) << name;
    EXPECT_EQ(lines_of(said), "1") << name << ": " << said;
    EXPECT_NE(said.substr(0, 80).find(c.says), std::string::npos) << name << ": " << said;
    // Where the line names the file, a line break in its name is escaped.
    const std::string file = c.args[c.args.size() > 2 ? 2 : 0];
    const std::string base = fs::path(file).filename().string();
    // c.args[0] equals c.args.back() only for single-argument cases, so those are excluded. For
    // "a\nb.tif", the message must contain "a" followed by a backslash and the letter n, not a raw
    // line break.
    if (base.find('\n') != std::string::npos && c.args[0] != c.args.back()) {
      EXPECT_NE(said.find(base.substr(0, base.find('\n')) + "\\n"), std::string::npos)
          << name << ": the name is not escaped: " << said;
    }
  }
  // A name that starts with a dash, after --.
  fs::copy_file(ELEVATION, dir.path() / "-scene.tif");
  // A relative name after -- resolves against the test's working folder, where the file does not
  // exist, so this run must fail.
  const ToolRun dashed = run_tool({TOOL, "--", (dir.path() / "-scene.tif").filename().string()});
  EXPECT_NE(dashed.exit_status, 0) << "relative to the test's folder, not there";
  // After --, a full path that begins with the folder is read as a file, not an option, and level
  // 0 renders.
  const ToolRun dashed_full = run_tool({TOOL, "--level", "0", "--", (dir.path() / "-scene.tif").string()});
  EXPECT_EQ(dashed_full.exit_status, 0) << dashed_full.err;
  // A HEIC its reader may not open: one line that says so.
  const fs::path locked = dir.path() / "locked.heic";
  fs::copy_file(PHOTO, locked);
  // Mode 0200 leaves no read permission for anyone but the owner, so user 65534 cannot open the
  // file.
  fs::permissions(locked, fs::perms::owner_write);
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{}, {"--thumbnail", "64", locked.string(), out.string()}}) {
    // setpriv runs the tool with user and group id 65534 and no supplementary groups. The first
    // round uses plain mode, with the file appended, and the second uses --thumbnail.
    std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", TOOL};
    argv.insert(argv.end(), mode.begin(), mode.end());
    if (mode.empty()) argv.push_back(locked.string());
    const ToolRun run = run_tool(argv);
    // The run has already happened. Without root, setpriv cannot switch users, so the test is
    // skipped from here, and the checks made earlier in the test still count.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(lines_of(run.err), "1") << run.err;
    EXPECT_NE(run.err.find("Permission denied"), std::string::npos) << run.err;
    // A read that is refused must not be reported as a missing file.
    EXPECT_EQ(run.err.find("does not exist"), std::string::npos) << run.err;
  }
}

TEST(Thumbnail, ALargerPictureGivesExactlySizeFromALevelAboveTheCap) {
  // 8000 × 8000 with overviews of 4000 and 2000: the 4000 level is above
  // the render cap, so it comes window by window.
  testing::ScratchDir dir;
  const fs::path tiff = dir.path() / "big.tif", out = dir.path() / "t.png";
  // Writes a tiled, deflated 8000 × 8000 TIFF with two stored reductions, 4000 and 2000.
  ASSERT_TRUE(testing::write_photo_tiff(tiff.string(), 8000, 8000, {.tiled_deflate = true, .reduced_levels = 2}));
  // A 4000 box matches the 4000 level exactly, so the PNG must be that level unshrunk, assembled
  // window by window.
  const ToolRun run = run_tool({TOOL, "--thumbnail", "4000", tiff.string(), out.string()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto png = testing::decode_png(read_bytes(out));
  ASSERT_EQ(png.width, 4000u);
  ASSERT_EQ(png.height, 4000u);
  // Unshrunk: windows of the level as the viewer renders them.
  for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{3488u, 1000u}, std::pair{1700u, 3488u}}) {
    const fs::path raw = dir.path() / "window.payload";
    // Levels 500, 1000, 2000 (stored), 4000 (stored) and 8000 wide.
    const ToolRun window = run_tool({TOOL, tiff.string(), "--region", "3", std::to_string(x), std::to_string(y),
                                     "512", "512", "--raw", raw.string()});
    ASSERT_EQ(window.exit_status, 0) << window.err;
    const Bytes payload = read_bytes(raw);
    const auto image = read_image(payload);
    ASSERT_TRUE(image && image->frames.size() == 1);
    for (std::uint32_t row = 0; row < 512; ++row) {
      const auto* expected = image->frames[0].pixels.data() + std::size_t{row} * 512 * 4;
      // Row y + row of the 4000-wide PNG, starting at column x, with four bytes per pixel.
      const auto* got = png.rgba.data() + (std::size_t{y + row} * 4000 + x) * 4;
      // Must match exactly with no tolerance, since no shrinking is involved here.
      ASSERT_TRUE(std::equal(expected, expected + 512 * 4, got)) << "window " << x << "," << y << " row " << row;
    }
  }
  // A box between the levels: the 4000 level shrunk, exactly 3000.
  ASSERT_EQ(run_tool({TOOL, "--thumbnail", "3000", tiff.string(), out.string()}).exit_status, 0);
  EXPECT_EQ(testing::decode_png(read_bytes(out)).width, 3000u);
}

TEST(FileType, FromTheContentWhereTheNameSaysNothingOrTheWrongThing) {
  const fs::path EXE_FIXTURES = EXE_VIEWER_FIXTURES_DIR;
  testing::ScratchDir dir;
  // Copies a sample under a chosen name in the scratch folder and returns the new path.
  const auto named = [&](const fs::path& from, const std::string& name) {
    fs::copy_file(from, dir.path() / name);
    return (dir.path() / name).string();
  };
  const std::string REPORT = "== Executable info ==";
  const std::string TIFF_TABLE = "3 level(s), source 1 channel(s) of 16 bits, largest 1024×768";
  const std::string HEIC_TABLE = "3 level(s), source 3 channel(s) of 8 bits, largest 1200×800";
  struct Case {
    const char* name;
    std::string file;
    std::string first_line;  // of the preview
    // For the image samples, 64 is the longer side. Executables produce a report, so no thumbnail
    // is tried for them.
    std::uint32_t thumbnail_width;  // at 64; 0: no thumbnail (a report)
  } cases[] = {
      {"a TIFF without extension", named(ELEVATION, "scan0001"), TIFF_TABLE, 64},
      {"a HEIC photo without extension", named(PHOTO, "IMG_0001"), HEIC_TABLE, 64},
      {"a HEIC photo named .tif", named(PHOTO, "photo.tif"), HEIC_TABLE, 64},
      {"a TIFF named .heic", named(ELEVATION, "scan.heic"), TIFF_TABLE, 64},
      {"an ELF executable without extension", named(EXECUTABLE, "hello"), REPORT, 0},
      {"a PE executable without extension", named(EXE_FIXTURES / "coff/testdata/pe-winapp.exe", "setup"), REPORT, 0},
      {"a Mach-O library without extension", named(EXE_FIXTURES / "macho/testdata/macho-x86_64.dylib", "libtool"),
       REPORT, 0},
      {"a universal Mach-O without extension", named(EXE_FIXTURES / "macho/testdata/macho-fat.o", "universal"),
       "== Universal binary ==", 0},
      {"a COFF object without extension",
       named(EXE_FIXTURES / "coff/testdata/coff-x86_64-pc-windows-msvc.obj", "module"), REPORT, 0},
      {"an XCOFF object without extension", named(EXE_FIXTURES / "xcoff/testdata/xcoff64.o", "aix-module"), REPORT, 0},
  };
  for (const auto& c : cases) {
    const ToolRun preview = run_tool({TOOL, c.file});
    EXPECT_EQ(preview.exit_status, 0) << c.name << ": " << preview.err;
    // If there is no newline, find gives npos and the whole output is compared.
    EXPECT_EQ(preview.out.substr(0, preview.out.find('\n')), c.first_line) << c.name;
    if (c.thumbnail_width == 0) continue;
    const fs::path out = dir.path() / "thumb.png";
    const ToolRun thumbnail = run_tool({TOOL, "--thumbnail", "64", c.file, out.string()});
    EXPECT_EQ(thumbnail.exit_status, 0) << c.name << ": " << thumbnail.err;
    // Skips decoding when no thumbnail was written, so only the status failure is reported.
    if (thumbnail.exit_status != 0) continue;
    EXPECT_EQ(testing::decode_png(read_bytes(out)).width, c.thumbnail_width) << c.name;
    fs::remove(out);
  }
  // A thumbnail of a TIFF named .exe: the executable viewer answers with a
  // report, not a picture, and the TIFF viewer takes over.
  const ToolRun thumbnail =
      run_tool({TOOL, "--thumbnail", "64", named(ELEVATION, "scan.exe"), (dir.path() / "t.png").string()});
  EXPECT_EQ(thumbnail.exit_status, 0) << thumbnail.err;
  // So do plain mode and the terminal preview: the report for a file that
  // is not an executable is the executable viewer's "not mine".
  const std::string tiff_exe = (dir.path() / "scan.exe").string();
  const ToolRun plain = run_tool({TOOL, tiff_exe});
  EXPECT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(plain.out.substr(0, plain.out.find('\n')), TIFF_TABLE) << plain.out;
  const ToolRun terminal = run_tool({TOOL, "--terminal", "--terminal-format", "symbols", tiff_exe, "20x10"});
  EXPECT_EQ(terminal.exit_status, 0) << terminal.out;
  EXPECT_EQ(terminal.out.find("Failed to parse executable"), std::string::npos) << terminal.out;
  // The escape sequence shows the preview drew a picture on the terminal, rather than printing the
  // executable viewer's text.
  EXPECT_NE(terminal.out.find("\x1b["), std::string::npos) << "no picture: " << terminal.out;
  // A file nobody else claims keeps the refusal, as one line and status 1.
  std::ofstream(dir.path() / "notes.exe") << "notes\n";
  const ToolRun text_exe = run_tool({TOOL, (dir.path() / "notes.exe").string()});
  EXPECT_EQ(text_exe.exit_status, 1) << text_exe.err;
  EXPECT_EQ(lines_of(text_exe.err), "1") << text_exe.err;
  EXPECT_NE(text_exe.err.find("Failed to parse executable: "), std::string::npos) << text_exe.err;
  // What no plug-in reads still gets its one line.
  std::ofstream(dir.path() / "notes") << "notes\n";
  const ToolRun notes = run_tool({TOOL, (dir.path() / "notes").string()});
  EXPECT_EQ(notes.exit_status, 2);
  // The whole message is compared: the prefix, the reason and the full path, with one newline.
  EXPECT_EQ(notes.err, "brindle-preview: no plug-in claims the file type of " + (dir.path() / "notes").string() + "\n");
}

TEST(Thumbnail, StartUpCountsAgainstTheTimeLimit) {
  testing::ScratchDir dir;
  const fs::path never_connects = dir.path() / "never-connects";
  // exec makes the sleep the process itself, so it runs for 20 s, well past the 1-second limit,
  // and never connects.
  std::ofstream(never_connects) << "#!/bin/sh\nexec sleep 20\n";
  fs::permissions(never_connects, fs::perms::owner_all);
  const fs::path out = dir.path() / "out.png";
  struct Case {
    const char* name;
    std::string plugin;
    const char* complaint;
  } cases[] = {
      {"a plug-in that never connects", never_connects.string(), "no connection after "},
      {"a plug-in that connects and never says hello", SILENT_PLUGIN, "no hello after "},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool(
        {TOOL, "--plugin", c.plugin, "--time-limit", "1", "--thumbnail", "64", ELEVATION.string(), out.string()});
    // Status 3 covers both the missing connection and the missing hello. The 5-second bound shows
    // that start-up is counted within the limit.
    EXPECT_EQ(run.exit_status, 3) << c.name << ": " << run.err;
    EXPECT_LT(run.seconds, 5) << c.name;
    EXPECT_EQ(lines_of(run.err), "1") << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.complaint), std::string::npos) << c.name << ": " << run.err;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
}

TEST(Thumbnail, TheCallersSignalDispositionsChangeNothing) {
  // A desktop service may start the thumbnailer with SIGCHLD ignored or
  // blocked; both are inherited through exec.
  const char* cases[] = {"--ignore-signal=CHLD", "--block-signal=CHLD"};
  testing::ScratchDir dir;
  for (const char* disposition : cases) {
    const fs::path out = dir.path() / "thumb.png";
    const ToolRun run =
        run_tool({"/usr/bin/env", disposition, TOOL, "--thumbnail", "128", ELEVATION.string(), out.string()});
    EXPECT_EQ(run.exit_status, 0) << disposition << ": " << run.err;
    EXPECT_EQ(run.err, "") << disposition;
    // It takes a tenth of a second; 10 s is what a plug-in taken for alive
    // after it ended costs.
    EXPECT_LT(run.seconds, 5) << disposition;
    const auto png = testing::decode_png(read_bytes(out));
    EXPECT_EQ(png.width, 128u) << disposition;
    // 1024 × 768 fitted to 128 gives 128 × 768 / 1024 = 96.
    EXPECT_EQ(png.height, 96u) << disposition;
    fs::remove(out);

    // The plug-ins' exit statuses are still seen: with SIGCHLD ignored the
    // kernel would reap them unasked, and a plug-in that failed at its end
    // would pass for one that ended well.
    const fs::path failing = dir.path() / "ends-with-7";
    // A wrapper runs the tiff-viewer next to the tool with the same arguments, then exits with
    // status 7 whatever the viewer did. So the render can succeed while the plug-in's exit status
    // is 7.
    std::ofstream(failing) << "#!/bin/sh\n\"" << (fs::path(TOOL).parent_path() / "tiff-viewer").string()
                           << "\" \"$@\"\nexit 7\n";
    fs::permissions(failing, fs::perms::owner_all);
    const ToolRun ended = run_tool({"/usr/bin/env", disposition, TOOL, "--plugin", failing.string(), "--thumbnail", "128",
                                    ELEVATION.string(), out.string()});
    // The failing final status must turn the run into status 3 even though a picture was produced.
    EXPECT_EQ(ended.exit_status, 3) << disposition << ": " << ended.err;
    EXPECT_NE(ended.err.find("the plug-in ended with status 7"), std::string::npos) << disposition << ": " << ended.err;
  }
}

TEST(Fit, WritesThePictureThatFitsTheBoxToStandardOutput) {
  // --out - sends the PNG to standard output. Decoding all of standard output shows that nothing
  // else was printed there.
  const ToolRun run = run_tool({TOOL, ELEVATION.string(), "--fit", "400x100", "--out", "-"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const auto png = testing::decode_png(Bytes(run.out.begin(), run.out.end()));  // nothing else on standard output
  // The 256 × 192 level fitted to 400 × 100 is bound by the height: 256 × 100 / 192 = 133.3, which
  // becomes 133.
  EXPECT_EQ(png.width, 133u);  // 256 × 100 / 192, from the 256×192 level
  EXPECT_EQ(png.height, 100u);

  // Without --out, the tool only reports the size the fit would have.
  const ToolRun summary = run_tool({TOOL, PHOTO.string(), "--fit", "700x700"});
  EXPECT_EQ(summary.exit_status, 0) << summary.err;
  // 1200 × 800 in 700 × 700 is bound by the width: 800 × 700 / 1200 = 466.7, which becomes 467.
  EXPECT_EQ(summary.out, "700×467 pixels\n");  // from the 1200×800 level
}

TEST(ElapsedLine, ShownOnATerminalOnlyAndWipedWhenTheRequestEnds) {
  // The render sleeps; once a second has passed the line appears, and it is
  // wiped when the time limit ends the request. The limit leaves room for a
  // loaded machine, where the plug-in's start-up (counted by the limit, not
  // by the line) and the ticks of the wait can both run late.
  const std::vector<std::string> args = {TOOL, "--plugin", TEST_VIEWER, "--time-limit", "4", "sleep"};
  // The second argument is true here and false below. The line is expected only in this run.
  const ToolRun terminal = run_tool(args, true);
  EXPECT_EQ(terminal.exit_status, 3);
  const std::string prefix = "brindle-preview: rendering sleep… ";
  const auto shown = terminal.err.find(prefix);
  EXPECT_NE(shown, std::string::npos) << terminal.err;
  // Every time the line is drawn, the seconds shown after the prefix must be at least 1.0, so the
  // line never appears earlier than that.
  for (auto at = shown; at != std::string::npos; at = terminal.err.find(prefix, at + 1)) {
    const double seconds = std::strtod(terminal.err.c_str() + at + prefix.size(), nullptr);
    EXPECT_GE(seconds, 1.0) << "shown before a second had passed: " << terminal.err;
  }
  // "\r\033[K" returns to the start of the line and clears it. The last clear must come after the
  // line first appeared and before the complaint.
  const auto wiped = terminal.err.rfind("\r\033[K");
  const auto complaint = terminal.err.find("brindle-preview: the plug-in failed");
  EXPECT_TRUE(shown < wiped && wiped < complaint) << terminal.err;

  // Off a terminal nothing is written, although the line was due.
  const ToolRun pipe = run_tool({TOOL, "--plugin", TEST_VIEWER, "--time-limit", "2", "sleep"}, false);
  EXPECT_EQ(pipe.exit_status, 3);
  // No carriage return and no ellipsis means no trace of the line at all.
  EXPECT_EQ(pipe.err.find('\r'), std::string::npos) << pipe.err;
  EXPECT_EQ(pipe.err.find("…"), std::string::npos) << pipe.err;
}

}  // namespace
}  // namespace brindle::host
