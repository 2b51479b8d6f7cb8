// Level 0 from the thumbnail stored in a HEIF file. The files are made at
// test time with heif-enc -t (some edited afterwards); the thumbnail level
// is checked against libheif's own decode of the thumbnail (heif-thumbnailer),
// and the planned levels against heif-convert's decode of the image averaged
// by the test's own box filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "heif/thumbnail_choice.h"
#include "main/heif_viewer.h"
#include "plugin_protocol/image_payload.h"
#include "testing/files_on_demand.h"
#include "testing/heic_fixtures.h"

namespace brindle::heif {
namespace {

using testing::Raster;

// Every fixture is 1024 × 768 (levels 256 × 192, 512 × 384, 1024 × 768)
// unless it is square: 768 × 768 (levels 384 × 384, 768 × 768).
constexpr std::uint32_t WIDTH = 1024, HEIGHT = 768;

enum class Edit {
  none,
  letterbox_thumbnail,    // the thumbnail claims 128 × 72
  thumbnail_claims_less,  // the thumbnail claims 120 × 90 but is coded 128 × 96
  wipe_thumbnail,         // the thumbnail's coded data zeroed
  wipe_primary,           // the image's coded data zeroed
};

// An `irot` or `imir` property added to some of the items, in turn.
struct Transform {
  testing::ItemTransform property;
  testing::TransformedItems items;
};

struct FixtureSpec {
  unsigned channels;
  unsigned thumbnail;  // heif-enc -t
  std::vector<Transform> transforms = {};
  Edit edit = Edit::none;
  bool square = false;
};

using testing::mirroring;
using testing::rotation;
constexpr auto PRIMARY = testing::TransformedItems::primary;
constexpr auto THUMBNAILS = testing::TransformedItems::thumbnails;
constexpr auto EVERY_ITEM = testing::TransformedItems::every_item;

const std::map<std::string, FixtureSpec>& fixture_specs() {
  static const std::map<std::string, FixtureSpec> specs = {
      {"t128", {3, 128}},
      {"t256", {3, 256}},
      {"t320", {3, 320}},
      {"t260", {3, 260}},
      {"rgba_t128", {4, 128}},
      {"rotated_with_thumbnail", {3, 128, {{rotation(1), EVERY_ITEM}}}},
      {"rotated_alone", {3, 128, {{rotation(1), PRIMARY}}}},
      {"half_turned_with_thumbnail", {3, 128, {{rotation(2), EVERY_ITEM}}}},
      {"mirrored_with_thumbnail", {3, 128, {{mirroring(0), EVERY_ITEM}}}},
      {"image_half_turned", {3, 128, {{rotation(2), PRIMARY}}}},
      {"image_mirrored", {3, 128, {{mirroring(1), PRIMARY}}}},
      {"thumbnail_half_turned", {3, 128, {{rotation(2), THUMBNAILS}}}},
      {"thumbnail_mirrored", {3, 128, {{mirroring(0), THUMBNAILS}}}},
      // libheif takes at most one irot and one imir an item, in the order
      // they are listed.
      {"half_turn_and_mirror_against_a_mirror",
       {3, 128, {{rotation(2), PRIMARY}, {mirroring(0), PRIMARY}, {mirroring(1), THUMBNAILS}}}},
      {"mirrored_across_against_mirrored_along", {3, 128, {{mirroring(1), PRIMARY}, {mirroring(0), THUMBNAILS}}}},
      {"mirror_then_turn_against_turn_then_mirror",
       {3,
        128,
        {{mirroring(0), PRIMARY}, {rotation(1), PRIMARY}, {rotation(3), THUMBNAILS}, {mirroring(0), THUMBNAILS}}}},
      {"mirror_then_turn_against_the_other_order",
       {3,
        128,
        {{mirroring(0), PRIMARY}, {rotation(1), PRIMARY}, {rotation(1), THUMBNAILS}, {mirroring(0), THUMBNAILS}}}},
      {"square_thumbnail_quarter_turned", {3, 128, {{rotation(1), THUMBNAILS}}, Edit::none, true}},
      {"letterboxed_thumbnail", {3, 128, {}, Edit::letterbox_thumbnail}},
      {"thumbnail_claims_less", {3, 128, {}, Edit::thumbnail_claims_less}},
      {"wiped_thumbnail", {3, 128, {}, Edit::wipe_thumbnail}},
      {"wiped_image", {3, 128, {}, Edit::wipe_primary}},
  };
  return specs;
}

std::expected<std::vector<std::uint8_t>, std::string> apply_edit(const FixtureSpec& fixture,
                                                                 const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> edited = file;
  for (const Transform& t : fixture.transforms) {
    auto transformed = testing::add_transform(edited, t.property, t.items);
    if (!transformed) return std::unexpected(transformed.error());
    edited = std::move(*transformed);
  }
  if (fixture.edit == Edit::none) return edited;
  auto thumbnail = testing::thumbnail_item(edited);
  if (!thumbnail) return std::unexpected(thumbnail.error());
  switch (fixture.edit) {
    case Edit::letterbox_thumbnail:
      return testing::set_item_size(edited, *thumbnail, 128, 72);
    case Edit::thumbnail_claims_less:
      return testing::set_item_size(edited, *thumbnail, 120, 90);
    case Edit::wipe_thumbnail:
      return testing::wipe_item_data(edited, *thumbnail);
    case Edit::wipe_primary: {
      auto primary = testing::primary_item(edited);
      if (!primary) return std::unexpected(primary.error());
      return testing::wipe_item_data(edited, *primary);
    }
    default:
      return edited;
  }
}

class StoredThumbnails : public testing::FilesOnDemand<StoredThumbnails> {
 public:
  static void make(const std::string& name, const std::string& heic) {
    const FixtureSpec& s = fixture_specs().at(name);
    auto made = testing::make_heic(heic, s.square ? HEIGHT : WIDTH, HEIGHT, s.channels, s.thumbnail,
                                   [&](const std::vector<std::uint8_t>& file) { return apply_edit(s, file); });
    ASSERT_TRUE(made) << made.error();
  }

 protected:
  // heif-convert's decode of the image, as RGBA.
  static Raster image_reference(const std::string& name) {
    return decoded_by(testing::convert_to_png, name, ".image.png");
  }

  // heif-thumbnailer's decode of the stored thumbnail, as RGBA.
  static Raster thumbnail_reference(const std::string& name) {
    return decoded_by(testing::stored_thumbnail_to_png, name, ".thumbnail.png");
  }

 private:
  template <class Tool>
  static Raster decoded_by(Tool tool, const std::string& name, const std::string& suffix) {
    const std::string png = dir_->file(name + suffix);
    auto made = tool(heic(name), png);
    EXPECT_TRUE(made) << made.error();
    auto raster = testing::read_png(png);
    EXPECT_TRUE(raster) << raster.error();
    return raster ? testing::to_rgba(*raster) : Raster{};
  }
};

Payload table_of(std::vector<LevelSize> sizes) { return encode_image(level_table_image(0, 3, 8, sizes)); }

Payload frame_of(const Raster& rgba) { return encode_single_frame(3, 8, rgba.width, rgba.height, rgba.bytes); }

// The planned levels, from index `first` on, against heif-convert's decode
// averaged to the base and from the base to each level.
void expect_planned_levels(HeifViewer& viewer, std::uint32_t first, const Raster& image,
                           const std::vector<LevelSize>& planned) {
  const Raster base = testing::reference_box(image, planned.back().width, planned.back().height);
  for (std::uint32_t i = 0; i < planned.size(); ++i) {
    auto level = viewer.render_level(first + i);
    ASSERT_TRUE(level) << level.error().message;
    EXPECT_EQ(*level, frame_of(testing::reference_box(base, planned[i].width, planned[i].height)))
        << "planned level " << i;
  }
  auto beyond = viewer.render_level(first + static_cast<std::uint32_t>(planned.size()));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().code, ErrorCode::not_found);
}

// A thumbnail with alpha: heif-thumbnailer writes its colour without the
// alpha, so the colour is compared with it byte for byte and the alpha with
// the image's own, averaged to the thumbnail's size: the two are coded
// apart, lossily (11 apart at most, measured), while an alpha lost on the
// way would be 255 where the image's falls to 40.
void expect_colour_and_alpha(const Payload& level, const Raster& colour, const Raster& image) {
  const std::size_t pixels_at = IMAGE_HEADER_SIZE + IMAGE_FRAME_HEADER_SIZE;
  ASSERT_EQ(level.size(), pixels_at + colour.bytes.size());
  const Raster alpha = testing::reference_box(image, colour.width, colour.height);
  int largest = 0;
  for (std::size_t i = 0; i < colour.bytes.size(); i += 4) {
    for (int c = 0; c < 3; ++c) ASSERT_EQ(level[pixels_at + i + c], colour.bytes[i + c]) << "byte " << i + c;
    largest = std::max(largest, std::abs(level[pixels_at + i + 3] - alpha.bytes[i + 3]));
  }
  EXPECT_LE(largest, 16) << "alpha";
}

const std::vector<LevelSize> LANDSCAPE = {{256, 192}, {512, 384}, {1024, 768}};
const std::vector<LevelSize> PORTRAIT = {{192, 256}, {384, 512}, {768, 1024}};
const std::vector<LevelSize> SQUARE = {{384, 384}, {768, 768}};

// The mean difference of the colour bytes of two RGBA rasters of one size.
double mean_colour_difference(const Raster& a, const Raster& b) {
  if (a.width != b.width || a.height != b.height || a.bytes.size() != b.bytes.size()) return 255;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < a.bytes.size(); ++i) {
    if (i % 4 != 3) sum += static_cast<std::uint64_t>(std::abs(a.bytes[i] - b.bytes[i]));
  }
  return static_cast<double>(sum) / static_cast<double>(a.bytes.size() / 4 * 3);
}

TEST_F(StoredThumbnails, AFaithfulSmallerThumbnailLeadsTheTable) {
  const struct {
    std::string name;
    std::optional<LevelSize> thumbnail;  // level 0, when the thumbnail qualifies
    std::vector<LevelSize> planned;
    bool serves_smallest = false;  // the thumbnail is planned level 0 itself
  } cases[] = {
      {"t128", LevelSize{128, 96}, LANDSCAPE},
      {"t256", std::nullopt, LANDSCAPE, true},  // as large as level 256 × 192: it serves that level
      {"t320", std::nullopt, LANDSCAPE},
      {"rgba_t128", LevelSize{128, 96}, LANDSCAPE},
      {"letterboxed_thumbnail", std::nullopt, LANDSCAPE},
      {"rotated_with_thumbnail", LevelSize{96, 128}, PORTRAIT},
      {"rotated_alone", std::nullopt, PORTRAIT},  // the thumbnail lies on its side
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeifViewer viewer;
    auto table = viewer.render(RenderSource::from_path(heic(c.name)));
    ASSERT_TRUE(table) << table.error().message;
    std::vector<LevelSize> levels = c.planned;
    if (c.thumbnail) levels.insert(levels.begin(), *c.thumbnail);
    EXPECT_EQ(*table, table_of(levels));

    if (c.thumbnail) {
      const Raster thumbnail = thumbnail_reference(c.name);
      ASSERT_EQ(thumbnail.width, c.thumbnail->width);
      ASSERT_EQ(thumbnail.height, c.thumbnail->height);
      auto level = viewer.render_level(0);
      ASSERT_TRUE(level) << level.error().message;
      if (fixture_specs().at(c.name).channels == 3) {
        EXPECT_EQ(*level, frame_of(thumbnail));
      } else {
        expect_colour_and_alpha(*level, thumbnail, image_reference(c.name));
      }
    }
    if (c.serves_smallest) {
      auto level = viewer.render_level(0);
      ASSERT_TRUE(level) << level.error().message;
      EXPECT_EQ(*level, frame_of(thumbnail_reference(c.name)));
      expect_planned_levels(viewer, 1, image_reference(c.name), {c.planned.begin() + 1, c.planned.end()});
      continue;
    }
    expect_planned_levels(viewer, c.thumbnail ? 1 : 0, image_reference(c.name), c.planned);
  }
}

// A thumbnail a few pixels larger than the smallest planned level (heif-enc
// -t 260 stores about 260 × 195 where 256 × 192 is planned) serves that
// level, shrunk: the table is the planned one, and level 0 is the stored
// copy averaged to the level's size, not the image's own decode, which
// differs from it by the lossy coding of two pictures.
TEST_F(StoredThumbnails, AThumbnailAFewPixelsLargerServesTheSmallestLevelShrunk) {
  HeifViewer viewer;
  auto table = viewer.render(RenderSource::from_path(heic("t260")));
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_EQ(*table, table_of(LANDSCAPE));
  const Raster thumbnail = thumbnail_reference("t260");
  ASSERT_GE(thumbnail.width, 256u);
  ASSERT_LE(thumbnail.width, 256u + NEAR_LEVEL_PIXELS);
  auto level = viewer.render_level(0);
  ASSERT_TRUE(level) << level.error().message;
  const std::size_t pixels_at = IMAGE_HEADER_SIZE + IMAGE_FRAME_HEADER_SIZE;
  ASSERT_EQ(level->size(), pixels_at + 256u * 192 * 4);
  const Raster got{256, 192, 4, std::vector<std::uint8_t>(level->begin() + pixels_at, level->end())};
  const double from_thumbnail = mean_colour_difference(got, testing::reference_box(thumbnail, 256, 192));
  const double from_image = mean_colour_difference(
      got, testing::reference_box(testing::reference_box(image_reference("t260"), 1024, 768), 256, 192));
  EXPECT_LT(from_thumbnail, 0.5) << "from the image: " << from_image;
  expect_planned_levels(viewer, 1, image_reference("t260"), {{512, 384}, {1024, 768}});
}

// Thumbnails turned or mirrored against the image keep its aspect ratio
// (or, for a square image, even a quarter turn does). libheif's own
// decodes show which fixtures really are upside down, mirrored or on their
// side: such a thumbnail differs from the image averaged to its size far
// beyond what lossy coding explains (by 72 to 110 on average per colour
// byte, measured, where a faithful one differs by 2.5). It is left out; a
// thumbnail whose transforms come to the image's, by whatever steps, leads
// the table.
TEST_F(StoredThumbnails, ThumbnailTurnedOrMirroredAgainstTheImageIsLeftOut) {
  const struct {
    std::string name;
    bool shows_the_image;
    std::vector<LevelSize> planned;
  } cases[] = {
      {"half_turned_with_thumbnail", true, LANDSCAPE},
      {"mirrored_with_thumbnail", true, LANDSCAPE},
      {"half_turn_and_mirror_against_a_mirror", true, LANDSCAPE},
      {"mirrored_across_against_mirrored_along", false, LANDSCAPE},  // half a turn apart
      {"mirror_then_turn_against_turn_then_mirror", true, PORTRAIT},
      {"mirror_then_turn_against_the_other_order", false, PORTRAIT},
      {"image_half_turned", false, LANDSCAPE},
      {"image_mirrored", false, LANDSCAPE},
      {"thumbnail_half_turned", false, LANDSCAPE},
      {"thumbnail_mirrored", false, LANDSCAPE},
      {"square_thumbnail_quarter_turned", false, SQUARE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Raster image = image_reference(c.name);
    const Raster thumbnail = thumbnail_reference(c.name);
    const double difference =
        mean_colour_difference(thumbnail, testing::reference_box(image, thumbnail.width, thumbnail.height));
    if (c.shows_the_image) {
      EXPECT_LT(difference, 10) << "the fixture's thumbnail should show the image";
    } else {
      EXPECT_GT(difference, 40) << "the fixture's thumbnail should not show the image";
    }

    HeifViewer viewer;
    auto table = viewer.render(RenderSource::from_path(heic(c.name)));
    ASSERT_TRUE(table) << table.error().message;
    std::vector<LevelSize> levels = c.planned;
    if (c.shows_the_image) levels.insert(levels.begin(), LevelSize{thumbnail.width, thumbnail.height});
    EXPECT_EQ(*table, table_of(levels));
    if (c.shows_the_image) {
      auto level = viewer.render_level(0);
      ASSERT_TRUE(level) << level.error().message;
      EXPECT_EQ(*level, frame_of(thumbnail));
    }
    expect_planned_levels(viewer, c.shows_the_image ? 1 : 0, image, c.planned);
  }
}

TEST_F(StoredThumbnails, ThumbnailIsDecodedWithoutTheImage) {
  // The image's coded data is gone; its thumbnail's is whole.
  HeifViewer viewer;
  ASSERT_TRUE(viewer.render(RenderSource::from_path(heic("wiped_image"))));
  auto thumbnail = viewer.render_level(0);
  ASSERT_TRUE(thumbnail) << thumbnail.error().message;
  EXPECT_EQ(*thumbnail, frame_of(thumbnail_reference("wiped_image")));
  auto planned = viewer.render_level(1);
  ASSERT_FALSE(planned);
  EXPECT_TRUE(planned.error().message.starts_with("libheif could not decode the image: ")) << planned.error().message;
}

TEST_F(StoredThumbnails, ThumbnailThatWillNotDecodeIsAveragedFromTheImage) {
  const struct {
    std::string name;
    LevelSize thumbnail;
  } cases[] = {
      {"wiped_thumbnail", {128, 96}},
      {"thumbnail_claims_less", {120, 90}},  // decodes, but not at the size claimed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeifViewer viewer;
    auto table = viewer.render(RenderSource::from_path(heic(c.name)));
    ASSERT_TRUE(table) << table.error().message;
    std::vector<LevelSize> levels = LANDSCAPE;
    levels.insert(levels.begin(), c.thumbnail);
    EXPECT_EQ(*table, table_of(levels));

    const Raster image = image_reference(c.name);
    const Raster base = testing::reference_box(image, WIDTH, HEIGHT);
    for (int attempt = 0; attempt < 2; ++attempt) {  // the same pixels when asked again
      auto level = viewer.render_level(0);
      ASSERT_TRUE(level) << level.error().message;
      EXPECT_EQ(*level, frame_of(testing::reference_box(base, c.thumbnail.width, c.thumbnail.height)));
    }
    expect_planned_levels(viewer, 1, image, LANDSCAPE);
  }
}

TEST_F(StoredThumbnails, ThumbnailFromTheDocumentsOwnBytes) {
  auto bytes = testing::read_file(heic("t128"));
  ASSERT_TRUE(bytes);
  HeifViewer viewer;
  {
    // The request's bytes die with the request, as the input segment does.
    RenderSource source = RenderSource::from_bytes(std::move(*bytes));
    ASSERT_TRUE(viewer.render(std::move(source)));
  }
  auto level = viewer.render_level(0);
  ASSERT_TRUE(level) << level.error().message;
  EXPECT_EQ(*level, frame_of(thumbnail_reference("t128")));
}

}  // namespace
}  // namespace brindle::heif
