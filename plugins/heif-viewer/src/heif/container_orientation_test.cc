// The orientations a HEIF container gives its items: read from files
// heif-enc made (then given `irot` and `imir` properties by editing the
// container), and from hand-made `meta` boxes that break one rule each.
#include "heif/container_orientation.h"

#include <gtest/gtest.h>

#include <map>

#include "heif/probe.h"
#include "testing/files_on_demand.h"
#include "testing/heic_fixtures.h"

namespace brindle::heif {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::mirroring;
using testing::rotation;

const Orientation UPRIGHT;

struct Transform {
  testing::ItemTransform property;
  testing::TransformedItems items;
};

const std::map<std::string, std::vector<Transform>>& fixture_transforms() {
  using enum testing::TransformedItems;
  static const std::map<std::string, std::vector<Transform>> specs = {
      {"plain", {}},
      {"image_quarter_turn", {{rotation(1), primary}}},
      {"thumbnail_mirrored", {{mirroring(1), thumbnails}}},
      {"both_half_turned", {{rotation(2), every_item}}},
      {"turned_then_mirrored", {{rotation(1), every_item}, {mirroring(0), primary}}},
      {"mirrored_then_turned", {{mirroring(0), primary}, {rotation(1), every_item}}},
  };
  return specs;
}

class ContainerFiles : public testing::FilesOnDemand<ContainerFiles> {
 public:
  static void make(const std::string& name, const std::string& heic) {
    const std::vector<Transform>& transforms = fixture_transforms().at(name);
    auto made = testing::make_heic(heic, 256, 192, 3, 64, [&](const Bytes& file) -> std::expected<Bytes, std::string> {
      Bytes edited = file;
      for (const Transform& t : transforms) {
        auto next = testing::add_transform(edited, t.property, t.items);
        if (!next) return std::unexpected(next.error());
        edited = std::move(*next);
      }
      return edited;
    });
    ASSERT_TRUE(made) << made.error();
  }
};

// Read from a path and from bytes alike; the probe (through libheif's
// transform functions where the library has them, else through the same
// container reading) agrees.
TEST_F(ContainerFiles, OrientationsOfTheImageAndItsThumbnail) {
  const struct {
    std::string name;
    Orientation image, thumbnail;
  } cases[] = {
      {"plain", UPRIGHT, UPRIGHT},
      {"image_quarter_turn", UPRIGHT.then_rotated(1), UPRIGHT},
      {"thumbnail_mirrored", UPRIGHT, UPRIGHT.then_mirrored(1)},
      {"both_half_turned", UPRIGHT.then_rotated(2), UPRIGHT.then_rotated(2)},
      {"turned_then_mirrored", UPRIGHT.then_rotated(1).then_mirrored(0), UPRIGHT.then_rotated(1)},
      {"mirrored_then_turned", UPRIGHT.then_mirrored(0).then_rotated(1), UPRIGHT.then_rotated(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = testing::read_file(heic(c.name));
    ASSERT_TRUE(bytes) << bytes.error();
    auto thumbnail = testing::thumbnail_item(*bytes);
    ASSERT_TRUE(thumbnail) << thumbnail.error();
    for (const HeifSource& source : {HeifSource(heic(c.name)), HeifSource(*bytes)}) {
      auto meta = read_meta_box(source);
      ASSERT_TRUE(meta) << meta.error();
      auto primary = container_primary_item(*meta);
      ASSERT_TRUE(primary) << primary.error();
      EXPECT_EQ(*primary, testing::primary_item(*bytes).value());
      const LibheifItemId items[] = {*primary, *thumbnail};
      auto orientations = container_orientations(*meta, items);
      ASSERT_TRUE(orientations) << orientations.error();
      EXPECT_TRUE((*orientations == std::vector<Orientation>{c.image, c.thumbnail}));
    }
    auto probe = probe_with_thumbnails(heic(c.name));
    ASSERT_TRUE(probe) << probe.error();
    ASSERT_EQ(probe->thumbnails.size(), 1u);
    EXPECT_TRUE(probe->orientation == c.image);
    EXPECT_TRUE(probe->thumbnails[0].orientation == c.thumbnail);
  }
}

// Every prefix of a real file, and every prefix of its `meta` box, is read
// without reading past it: the meta box is found or refused, and a prefix
// of it gives the whole box's answers or is refused.
TEST_F(ContainerFiles, EveryPrefixIsReadWithinItsBytes) {
  auto bytes = testing::read_file(heic("turned_then_mirrored"));
  ASSERT_TRUE(bytes) << bytes.error();
  auto whole = read_meta_box(HeifSource(*bytes));
  ASSERT_TRUE(whole) << whole.error();
  std::size_t found = 0;
  for (std::size_t size = 0; size < bytes->size(); size += 7) {
    const Bytes prefix(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(size));
    if (auto meta = read_meta_box(HeifSource(prefix))) {
      EXPECT_EQ(*meta, *whole) << size;
      ++found;
    }
  }
  EXPECT_GT(found, 0u);  // the media data follows the meta box
  const auto primary = container_primary_item(*whole);
  ASSERT_TRUE(primary) << primary.error();
  const LibheifItemId items[] = {*primary, testing::thumbnail_item(*bytes).value()};
  const auto orientations = container_orientations(*whole, items);
  ASSERT_TRUE(orientations) << orientations.error();
  for (std::size_t size = 0; size < whole->size(); ++size) {
    const Bytes prefix(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(size));
    if (auto cut = container_primary_item(prefix)) {
      EXPECT_EQ(*cut, *primary) << size;
    }
    if (auto cut = container_orientations(prefix, items)) {
      EXPECT_TRUE(*cut == *orientations) << size;
    }
  }
}

// Boxes made by hand.
Bytes box(const std::string& type, const Bytes& body) {
  const std::size_t size = 8 + body.size();
  Bytes b;
  b.reserve(size);
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(size >> shift));
  for (char c : type) b.push_back(static_cast<std::uint8_t>(c));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// An `iprp` whose `ipco` holds `properties`, and an `ipma` (version 0,
// one-byte associations) with `entries`: item ID (16 bits), count,
// property indices.
Bytes iprp(const Bytes& properties, const Bytes& entries, std::uint8_t count) {
  return box("iprp", box("ipco", properties) + box("ipma", Bytes{0, 0, 0, 0, 0, 0, 0, count} + entries));
}
const Bytes ISPE = box("ispe", Bytes(12, 0));
const Bytes IROT_1 = box("irot", {1});
const Bytes IMIR_0 = box("imir", {0});

// An orientation spelled as the steps that give it: a mirror about the
// vertical axis or none, then anticlockwise quarter turns.
std::string spelled(Orientation o) {
  for (bool mirrored : {false, true}) {
    for (unsigned turns = 0; turns < 4; ++turns) {
      const Orientation m = mirrored ? UPRIGHT.then_mirrored(MIRROR_ABOUT_VERTICAL_AXIS) : UPRIGHT;
      if (o != m.then_rotated(turns)) continue;
      if (!mirrored && turns == 0) return "upright";
      return std::string(mirrored ? "m0" : "") + (mirrored && turns > 0 ? " " : "") +
             (turns > 0 ? "r" + std::to_string(turns) : "");
    }
  }
  return "?";
}

TEST(ContainerOrientations, HandMadeMetaBoxes) {
  // An ipco of ispe and irot, with a 64-bit size.
  const Bytes large_ipco = Bytes{0, 0, 0, 1, 'i', 'p', 'c', 'o', 0, 0, 0, 0, 0, 0, 0, 16 + 20 + 9} + ISPE + IROT_1;
  const Bytes one_entry = {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 2, 1, 2};  // item 1: ispe, irot
  const struct {
    const char* what;
    Bytes meta;
    std::string result;  // the orientations of items 1 and 2, or the failure
  } cases[] = {
      {"a turn, then a mirror", iprp(ISPE + IROT_1 + IMIR_0, {0, 1, 3, 1, 2, 3, 0, 2, 1, 1}, 2), "m0 r3 / upright"},
      {"a mirror, then a turn", iprp(ISPE + IROT_1 + IMIR_0, {0, 1, 3, 1, 3, 2, 0, 2, 1, 1}, 2), "m0 r1 / upright"},
      {"essential flags", iprp(ISPE + IROT_1, {0, 1, 2, 0x81, 0x82, 0, 2, 1, 0x81}, 2), "r1 / upright"},
      {"an item without an entry", iprp(ISPE + IROT_1, {0, 1, 2, 1, 2}, 1), "r1 / upright"},
      {"property 0 is none", iprp(ISPE + IROT_1, {0, 1, 2, 0, 2, 0, 2, 0}, 2), "r1 / upright"},
      {"a box with a 64-bit size", box("iprp", large_ipco + box("ipma", one_entry)), "r1 / upright"},
      {"a box running to the end", box("iprp", box("ipco", ISPE + IROT_1) + Bytes{0, 0, 0, 0, 'i', 'p', 'm', 'a'} +
                                                   one_entry),
       "r1 / upright"},
      {"no iprp", box("pitm", {0, 0, 0, 0, 0, 1}), "no iprp box"},
      {"property past ipco", iprp(ISPE, {0, 1, 2, 1, 2}, 1), "item 1 has property 2 of 1"},
      {"irot without its byte", iprp(ISPE + box("irot", {}), {0, 1, 2, 1, 2}, 1), "irot property without its byte"},
      {"item listed twice", iprp(ISPE + IROT_1, {0, 1, 1, 2, 0, 1, 1, 1}, 2), "item 1 has two ipma entries"},
      {"entry past its box", iprp(ISPE + IROT_1, {0, 1, 3, 1, 2}, 1), "ipma entry 0 runs past its box"},
      {"more entries than bytes", iprp(ISPE + IROT_1, {0, 1, 1, 2}, 200), "ipma entry 1 runs past its box"},
      {"box past its parent", box("iprp", Bytes{0, 0, 0, 99, 'i', 'p', 'c', 'o'}),
       "box 'ipco' of 99 bytes at 0 runs past the end"},
  };
  for (const auto& c : cases) {
    const LibheifItemId items[] = {1, 2};
    auto orientations = container_orientations(c.meta, items);
    const std::string result =
        orientations ? spelled((*orientations)[0]) + " / " + spelled((*orientations)[1]) : orientations.error();
    EXPECT_EQ(result, c.result) << c.what;
  }
}

}  // namespace
}  // namespace brindle::heif
