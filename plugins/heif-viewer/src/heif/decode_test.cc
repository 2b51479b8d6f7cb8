// Probing and decoding real HEIC files made at test time with heif-enc;
// decoded pixels are checked against heif-convert's PNG of the same file,
// reduced with the test's own box filter.
#include "heif/decode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "heif/level_plan.h"
#include "heif/probe.h"
#include "testing/files_on_demand.h"
#include "testing/heic_fixtures.h"

namespace brindle::heif {
namespace {

using testing::Raster;

// Encoding parameters for one named fixture; a nonzero quarter_turns makes make add a rotation
// transform to the container after heif-enc has written it, so the coded pixels stay unrotated.
struct FixtureSpec {
  std::uint32_t width, height;
  unsigned channels;
  unsigned quarter_turns = 0;  // irot added after encoding
};

// Built once on first call and keyed by fixture name; make and the tests look names up with at(),
// so a misspelt name throws instead of producing an empty spec.
const std::map<std::string, FixtureSpec>& fixture_specs() {
  static const std::map<std::string, FixtureSpec> specs = {
      {"rgb_300x200", {300, 200, 3}},         {"rgba_301x199", {301, 199, 4}},
      {"rgb_511x511", {511, 511, 3}},         {"rgba_512x512", {512, 512, 4}},
      {"rgb_4032x3024", {4032, 3024, 3}},     {"rgb_640x400", {640, 400, 3}},
      {"rgb_640x400_rot90", {640, 400, 3, 1}},
  };
  return specs;
}

// Each file comes with heif-convert's PNG of it.
class HeicFiles : public testing::FilesOnDemand<HeicFiles> {
 public:
  // Writes the HEIC for `name` at path `heic`, then writes heif-convert's PNG of that same file as
  // name.out.png, the file reference reads back. An ASSERT failing here only returns from make, so
  // the PNG is then never written.
  static void make(const std::string& name, const std::string& heic) {
    const FixtureSpec& s = fixture_specs().at(name);
    testing::ContainerEdit rotate;
    if (s.quarter_turns != 0) {
      // Captures `s` by reference, which is safe to keep because it refers into the static spec
      // map, not a local copy.
      rotate = [&](const std::vector<std::uint8_t>& file) {
        return testing::add_transform(file, testing::rotation(s.quarter_turns));
      };
    }
    auto made = testing::make_heic(heic, s.width, s.height, s.channels, 0, rotate);
    ASSERT_TRUE(made) << made.error();
    auto converted = testing::convert_to_png(heic, dir_->file(name + ".out.png"));
    ASSERT_TRUE(converted) << converted.error();
  }

 protected:
  // heif-convert's decode of the fixture, as RGBA.
  static Raster reference(const std::string& name) {
    // The result is discarded; the call is made only so the fixture, and with it the PNG make
    // writes, is in place before that PNG is read.
    heic(name);
    auto png = testing::read_png(dir_->file(name + ".out.png"));
    EXPECT_TRUE(png) << png.error();
    // On a failed read an empty Raster comes back, so the caller's width and height assertions
    // fail instead of comparing against garbage.
    return png ? testing::to_rgba(*png) : Raster{};
  }
};

// Every level of a fixture, decoded once, against heif-convert's pixels.
void expect_levels_match_reference(const HeifSource& source, const Raster& full, ImageSize expected_size,
                                   const std::vector<std::uint32_t>& expected_levels) {
  auto size = probe_image(source);
  ASSERT_TRUE(size) << size.error();
  ASSERT_EQ(*size, expected_size);
  // The plan lists long sides in ascending order, so levels.back() is the largest level and the
  // one the base is decoded at.
  const auto levels = plan_levels(size->width, size->height);
  ASSERT_EQ(levels, expected_levels);

  auto base = decode_base(source, *size);
  ASSERT_TRUE(base) << base.error();
  // For 4032 × 3024 the plan ends at 2016, so the base must be 2016 × 1512; for 300 × 200 the only
  // level is 300 and the base is the image itself.
  const LevelSize base_size = level_size(size->width, size->height, levels.back());
  ASSERT_EQ(base->width, base_size.width);
  ASSERT_EQ(base->height, base_size.height);
  ASSERT_EQ(full.width, size->width);
  ASSERT_EQ(full.height, size->height);
  // The expected base is the test's own box reduction of heif-convert's full-size pixels, and the
  // comparison below is byte-exact, so any difference in rounding fails it.
  const Raster expected_base = testing::reference_box(full, base->width, base->height);
  ASSERT_EQ(base->rgba, expected_base.bytes);

  // Every level is reduced from the expected base rather than from the full image, matching how
  // level_pixels works from the decoded base and not the file.
  for (std::uint32_t side : levels) {
    const LevelSize s = level_size(size->width, size->height, side);
    auto pixels = level_pixels(*base, *size, side);
    ASSERT_TRUE(pixels) << pixels.error();
    EXPECT_EQ(*pixels, testing::reference_box(expected_base, s.width, s.height).bytes) << "long side " << side;

    auto payload = level_payload(*base, *size, side);
    ASSERT_TRUE(payload) << payload.error();
    // The payload must be exactly the single-frame encoding of the pixels just checked, so pixels
    // and payload cannot drift apart.
    EXPECT_EQ(*payload, encode_single_frame(3, 8, s.width, s.height, *pixels)) << "long side " << side;
  }
}

// The cases pin the planning rule at its edge: 511 × 511 stays one level, while 512 × 512 also
// gains a 256 level.
TEST_F(HeicFiles, DecodesEveryLevelLikeTheReferenceDecoder) {
  const struct {
    std::string name;
    ImageSize size;
    std::vector<std::uint32_t> levels;
  } cases[] = {
      {"rgb_300x200", {300, 200}, {300}},
      {"rgba_301x199", {301, 199}, {301}},
      {"rgb_511x511", {511, 511}, {511}},
      {"rgba_512x512", {512, 512}, {256, 512}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_levels_match_reference(heic(c.name), reference(c.name), c.size, c.levels);
  }
}

TEST_F(HeicFiles, CameraSizedImageKeepsItsHalvings) {
  // 4032 × 3024 is over the pixel budget: the base is 2016 × 1512.
  expect_levels_match_reference(heic("rgb_4032x3024"), reference("rgb_4032x3024"), {4032, 3024}, {504, 1008, 2016});
}

TEST_F(HeicFiles, AlphaSurvivesAndOpaqueImagesGetFullAlpha) {
  // The RGB fixture must come out with alpha 255 everywhere; the RGBA one must keep more than ten
  // distinct alpha values.
  for (const auto& [name, has_alpha] : {std::pair{"rgb_300x200", false}, {"rgba_512x512", true}}) {
    auto size = probe_image(heic(name));
    ASSERT_TRUE(size) << size.error();
    auto base = decode_base(heic(name), *size);
    ASSERT_TRUE(base) << base.error();
    std::map<std::uint8_t, int> alphas;
    // Starting at index 3 with a stride of 4 visits only the alpha byte of each RGBA pixel.
    for (std::size_t i = 3; i < base->rgba.size(); i += 4) ++alphas[base->rgba[i]];
    if (has_alpha) {
      EXPECT_GT(alphas.size(), 10u) << name;  // the pattern's alpha ramp came through
    } else {
      EXPECT_EQ(alphas.size(), 1u) << name;
      EXPECT_EQ(alphas.begin()->first, 255) << name;
    }
  }
}

TEST_F(HeicFiles, SmallImageBaseIsTheDecodedImage) {
  // 511 × 511 is one level, the image itself, without any averaging.
  auto base = decode_base(heic("rgb_511x511"), {511, 511});
  ASSERT_TRUE(base) << base.error();
  EXPECT_EQ(base->rgba, reference("rgb_511x511").bytes);
}

TEST_F(HeicFiles, RotatedImageIsPlannedAndDecodedUpright) {
  // The edited container really rotates: heif-convert of the rotated file
  // is the plain file turned a quarter anticlockwise.
  const Raster plain = reference("rgb_640x400");
  const Raster turned = reference("rgb_640x400_rot90");
  ASSERT_EQ(turned.width, 400u);
  ASSERT_EQ(turned.height, 640u);
  for (std::uint32_t y = 0; y < turned.height; ++y) {
    for (std::uint32_t x = 0; x < turned.width; ++x) {
      // Turned pixel (x, y) comes from plain row x, column 639 − y. For example turned (0, 0)
      // reads plain (639, 0), so the plain top-right corner lands top-left, which is a quarter
      // turn anticlockwise.
      const std::size_t from = ((static_cast<std::size_t>(x) * plain.width) + (plain.width - 1 - y)) * 4;
      const std::size_t to = ((static_cast<std::size_t>(y) * turned.width) + x) * 4;
      ASSERT_EQ(0, std::memcmp(&plain.bytes[from], &turned.bytes[to], 4)) << x << "," << y;
    }
  }
  // Levels 320 and 640 are 200 × 320 and 400 × 640, upright.
  const HeifSource source = heic("rgb_640x400_rot90");
  // The long side 640 halves to 320, so the short side 400 scales to 200.
  EXPECT_EQ(level_size(400, 640, 320).width, 200u);
  EXPECT_EQ(level_size(400, 640, 320).height, 320u);
  expect_levels_match_reference(source, turned, {400, 640}, {320, 640});
}

// The same file handed over as bytes in memory must probe, plan and decode exactly as the path
// form does.
TEST_F(HeicFiles, BytesDecodeLikeThePath) {
  auto bytes = testing::read_file(heic("rgba_301x199"));
  ASSERT_TRUE(bytes);
  const HeifSource source = std::move(*bytes);
  expect_levels_match_reference(source, reference("rgba_301x199"), {301, 199}, {301});
}

// A level of long side 600 would need 600 × 400 from a 300 × 200 base; both level_pixels and
// level_payload refuse it with the same message.
TEST_F(HeicFiles, LevelFinerThanTheBaseIsRefused) {
  auto base = decode_base(heic("rgb_300x200"), {300, 200});
  ASSERT_TRUE(base) << base.error();
  auto pixels = level_pixels(*base, {300, 200}, 600);
  ASSERT_FALSE(pixels);
  EXPECT_EQ(pixels.error(), "level 600\u00D7400 is finer than the decoded 300\u00D7200");
  EXPECT_EQ(level_payload(*base, {300, 200}, 600).error(), pixels.error());
}

// Passing the probed size with width and height swapped makes decode_base compare its decode
// against that size and refuse.
TEST_F(HeicFiles, DecodeChecksTheProbedSize) {
  auto base = decode_base(heic("rgb_300x200"), {200, 300});
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error(), "decoded 300\u00D7200 but the container reported 200\u00D7300");
}

// A missing path, empty bytes, 4096 filler bytes and a file cut off after 100 bytes must all fail
// at open. decode_base must repeat probe's message word for word, which shows both go through the
// same open step.
TEST_F(HeicFiles, UnreadableSourcesGiveLibheifMessages) {
  auto whole = testing::read_file(heic("rgb_300x200"));
  ASSERT_TRUE(whole);
  const std::vector<HeifSource> sources = {
      dir_->file("does-not-exist.heic"),
      std::vector<std::uint8_t>{},
      std::vector<std::uint8_t>(4096, 0x5A),
      std::vector<std::uint8_t>(whole->begin(), whole->begin() + 100),  // cut inside meta
  };
  for (const auto& source : sources) {
    auto size = probe_image(source);
    ASSERT_FALSE(size);
    EXPECT_TRUE(size.error().starts_with("libheif could not open the file: ")) << size.error();
    EXPECT_NE(size.error().find(" (libheif error "), std::string::npos) << size.error();
    EXPECT_EQ(decode_base(source, {300, 200}).error(), size.error());
  }
}

// wipe_media_data keeps the boxes that probing reads, so only decoding can notice the damage.
TEST_F(HeicFiles, CorruptCodedDataFailsAtDecode) {
  auto whole = testing::read_file(heic("rgb_300x200"));
  ASSERT_TRUE(whole);
  // The container survives, the coded image does not.
  const HeifSource source = testing::wipe_media_data(*whole);
  auto size = probe_image(source);
  ASSERT_TRUE(size) << size.error();
  auto base = decode_base(source, *size);
  ASSERT_FALSE(base);
  EXPECT_TRUE(base.error().starts_with("libheif could not decode the image: ")) << base.error();
}

TEST_F(HeicFiles, ContainerSizeClaimsAreChecked) {
  auto whole = testing::read_file(heic("rgb_300x200"));
  ASSERT_TRUE(whole);
  // Newer libheif compares the decoded size with the container's itself and
  // refuses the image; where it does not, our own check does. Either
  // refusal is right, nothing else is.
  const std::string LIBHEIF_REFUSAL =
      "libheif could not decode the image: Invalid input: Invalid image size: Decoded image does not have the "
      "size signaled in the file. (libheif error 2.129)";
  const struct {
    std::uint32_t width, height;
    std::string message;
    std::string libheif_message;  // empty: only ours
  } cases[] = {
      // Refused before libheif allocates anything for it.
      {20000, 20000, "image 20000\u00D720000 exceeds the decode limit of 268435456 pixels", ""},
      {600, 400, "decoded 300\u00D7200 but the container reported 600\u00D7400", LIBHEIF_REFUSAL},
  };
  for (const auto& c : cases) {
    auto edited = testing::set_image_size(*whole, c.width, c.height);
    ASSERT_TRUE(edited) << edited.error();
    const HeifSource source = std::move(*edited);
    auto size = probe_image(source);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(*size, (ImageSize{c.width, c.height}));
    auto base = decode_base(source, *size);
    ASSERT_FALSE(base);
    // An empty libheif_message means only our own refusal is accepted; otherwise libheif's exact
    // refusal also passes.
    if (c.libheif_message.empty() || base.error() != c.libheif_message) {
      EXPECT_EQ(base.error(), c.message);
    }
  }
}

// Each of the three paths exists but is not a regular file, so the stat check refuses it before
// libheif would try to open it.
TEST(HeifSourcePath, OnlyRegularFilesReachLibheif) {
  // A FIFO without a writer would block libheif's open forever.
  testing::TempDir dir;
  const std::string fifo = dir.file("pipe.heic");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, dir.path(), std::string("/dev/zero")}) {
    auto size = probe_image(path);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error(), path + ": not a regular file");
    EXPECT_EQ(decode_base(path, {1, 1}).error(), size.error());
  }
}

// stat fails for a missing path, so libheif reports it itself; heif_error_message turns libheif's
// line breaks into spaces and ends the text with the error-code suffix, hence the closing
// parenthesis.
TEST(HeifSourcePath, AFileThatCannotBeOpenedIsOneLine) {
  // libheif's message for it holds a line break.
  testing::TempDir dir;
  const std::string missing = dir.file("missing.heic");
  auto size = probe_image(missing);
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error().find('\n'), std::string::npos) << size.error();
  EXPECT_TRUE(size.error().ends_with(")")) << size.error();
}

TEST(HeifSourcePath, ZeroByteIsRefusedBeforeLibheif) {
  // The explicit length 13 keeps the interior NUL, which the const char* constructor would stop
  // at. The refusal echoes that NUL as a backslash and a zero.
  auto size = probe_image(std::string("/tmp/a\0b.heic", 13));
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), "/tmp/a\\0b.heic: path contains NUL");
}

}  // namespace
}  // namespace brindle::heif
