// Edits of HEIF containers made by heif-enc, for fixtures it cannot make.
//
// add_transform attaches an `irot` or `imir` property to the primary item,
// to its thumbnails, or to every item. heif-enc has no option for either,
// so such fixtures are made by editing the container: the property goes at
// the end of `ipco`, its association at the end of the items' `ipma`
// entries (after any transform they had, so it applies last), and every
// enclosing box grows; item data stored after `meta` moves by the same
// amount, so `iloc` offsets are shifted to match. The other edits change
// bytes in place: an item's `ispe` claim, or its coded data.
#include <algorithm>
#include <optional>

#include "testing/heic_fixtures.h"

namespace brindle::heif::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Box {
  std::size_t offset = 0;  // of the size field
  std::size_t size = 0;
  std::size_t body = 0;  // first byte after the header
  std::string type;
};

std::uint64_t get_be(const Bytes& b, std::size_t at, unsigned bytes) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + i);
  return v;
}

void put_be(Bytes& b, std::size_t at, unsigned bytes, std::uint64_t v) {
  for (unsigned i = 0; i < bytes; ++i) b.at(at + bytes - 1 - i) = static_cast<std::uint8_t>(v >> (8 * i));
}

// Child boxes of [begin, end); only 32-bit sizes, as heif-enc writes them.
std::expected<std::vector<Box>, std::string> children(const Bytes& b, std::size_t begin, std::size_t end) {
  std::vector<Box> boxes;
  for (std::size_t at = begin; at < end;) {
    if (at + 8 > end) return std::unexpected(std::string("truncated box header"));
    const std::size_t size = get_be(b, at, 4);
    if (size < 8 || at + size > end) return std::unexpected(std::string("unsupported box size"));
    boxes.push_back(Box{at, size, at + 8, std::string(b.begin() + at + 4, b.begin() + at + 8)});
    at += size;
  }
  return boxes;
}

std::optional<Box> find(const std::vector<Box>& boxes, const std::string& type) {
  for (const auto& box : boxes) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

// The boxes of `meta` that the edits read or change.
struct MetaLayout {
  Box meta, pitm, iloc, iprp, ipco, ipma;
  std::optional<Box> iref;
  std::vector<Box> properties;  // of ipco; property index i is properties[i - 1]
};

std::expected<MetaLayout, std::string> meta_layout(const Bytes& b) {
  auto top = children(b, 0, b.size());
  if (!top) return std::unexpected(top.error());
  const auto meta = find(*top, "meta");
  if (!meta) return std::unexpected(std::string("no meta box"));
  auto in_meta = children(b, meta->body + 4, meta->offset + meta->size);  // meta is a full box
  if (!in_meta) return std::unexpected(in_meta.error());
  const auto pitm = find(*in_meta, "pitm");
  const auto iloc = find(*in_meta, "iloc");
  const auto iprp = find(*in_meta, "iprp");
  if (!pitm || !iloc || !iprp) return std::unexpected(std::string("meta lacks pitm, iloc or iprp"));
  auto in_iprp = children(b, iprp->body, iprp->offset + iprp->size);
  if (!in_iprp) return std::unexpected(in_iprp.error());
  const auto ipco = find(*in_iprp, "ipco");
  const auto ipma = find(*in_iprp, "ipma");
  if (!ipco || !ipma || ipma->offset < ipco->offset) return std::unexpected(std::string("unexpected iprp layout"));
  auto properties = children(b, ipco->body, ipco->offset + ipco->size);
  if (!properties) return std::unexpected(properties.error());
  return MetaLayout{*meta, *pitm, *iloc, *iprp, *ipco, *ipma, find(*in_meta, "iref"), std::move(*properties)};
}

std::uint64_t primary_id(const Bytes& b, const MetaLayout& m) {
  return get_be(b, m.pitm.body + 4, b.at(m.pitm.body) == 0 ? 2 : 4);
}

// One item's entry in `ipma`.
struct Associations {
  std::uint64_t item = 0;
  std::size_t count_at = 0;             // the byte holding the number of associations
  std::size_t end = 0;                  // first byte after the entry
  std::vector<std::size_t> properties;  // indices into ipco, from 1
};

struct PropertyAssociations {
  bool wide = false;  // 15-bit property indices
  std::vector<Associations> entries;
};

PropertyAssociations property_associations(const Bytes& b, const Box& ipma) {
  std::size_t at = ipma.body;
  const unsigned version = b.at(at);
  PropertyAssociations out;
  out.wide = (b.at(at + 3) & 1) != 0;
  at += 4;
  const std::uint64_t entries = get_be(b, at, 4);
  at += 4;
  const unsigned id_bytes = version < 1 ? 2 : 4;
  for (std::uint64_t e = 0; e < entries; ++e) {
    Associations a;
    a.item = get_be(b, at, id_bytes);
    at += id_bytes;
    a.count_at = at;
    const std::size_t n = b.at(at++);
    for (std::size_t i = 0; i < n; ++i) {
      a.properties.push_back(out.wide ? get_be(b, at, 2) & 0x7FFF : b.at(at) & 0x7F);
      at += out.wide ? 2 : 1;
    }
    a.end = at;
    out.entries.push_back(std::move(a));
  }
  return out;
}

// One item's entry in `iloc`, with where its offsets are stored.
struct ItemLocation {
  std::uint64_t item = 0;
  unsigned method = 0;  // 0: file offsets
  std::size_t base_at = 0;
  std::uint64_t base = 0;
  struct Extent {
    std::size_t offset_at = 0;
    std::uint64_t offset = 0, length = 0;
  };
  std::vector<Extent> extents;
};

struct ItemLocations {
  unsigned offset_size = 0, base_offset_size = 0;
  std::vector<ItemLocation> items;
};

std::expected<ItemLocations, std::string> item_locations(const Bytes& b, const Box& iloc) {
  std::size_t at = iloc.body;
  const unsigned version = b.at(at);
  at += 4;
  ItemLocations out;
  out.offset_size = b.at(at) >> 4;
  const unsigned length_size = b.at(at) & 15;
  out.base_offset_size = b.at(at + 1) >> 4;
  const unsigned index_size = version >= 1 ? (b.at(at + 1) & 15) : 0;
  at += 2;
  const unsigned id_bytes = version < 2 ? 2 : 4;
  const std::uint64_t items = get_be(b, at, id_bytes);
  at += id_bytes;
  for (std::uint64_t i = 0; i < items; ++i) {
    ItemLocation item;
    item.item = get_be(b, at, id_bytes);
    at += id_bytes;
    if (version >= 1) {
      item.method = static_cast<unsigned>(get_be(b, at, 2) & 15);
      at += 2;
    }
    at += 2;  // data_reference_index
    item.base_at = at;
    item.base = get_be(b, at, out.base_offset_size);
    at += out.base_offset_size;
    const std::uint64_t extents = get_be(b, at, 2);
    at += 2;
    for (std::uint64_t e = 0; e < extents; ++e) {
      at += index_size;
      ItemLocation::Extent extent;
      extent.offset_at = at;
      extent.offset = get_be(b, at, out.offset_size);
      at += out.offset_size;
      extent.length = get_be(b, at, length_size);
      at += length_size;
      item.extents.push_back(extent);
    }
    out.items.push_back(std::move(item));
  }
  if (at > iloc.offset + iloc.size) return std::unexpected(std::string("iloc overruns its box"));
  return out;
}

// Moves every file offset in `iloc` that points at or past `threshold` by
// `delta`, in place.
std::expected<void, std::string> shift_iloc(Bytes& b, const Box& iloc, std::size_t threshold, std::size_t delta) {
  auto locations = item_locations(b, iloc);
  if (!locations) return std::unexpected(locations.error());
  for (const ItemLocation& item : locations->items) {
    if (item.method != 0) continue;
    if (locations->base_offset_size > 0 && item.base >= threshold) {
      put_be(b, item.base_at, locations->base_offset_size, item.base + delta);
      continue;
    }
    for (const auto& extent : item.extents) {
      if (locations->offset_size > 0 && item.base + extent.offset >= threshold) {
        put_be(b, extent.offset_at, locations->offset_size, extent.offset + delta);
      }
    }
  }
  return {};
}

// The items with a `thmb` reference (from_item_IDs), in file order.
std::expected<std::vector<std::uint64_t>, std::string> thumbnail_items(const Bytes& b, const MetaLayout& m) {
  std::vector<std::uint64_t> items;
  if (!m.iref) return items;
  const unsigned id_bytes = b.at(m.iref->body) == 0 ? 2 : 4;
  auto references = children(b, m.iref->body + 4, m.iref->offset + m.iref->size);
  if (!references) return std::unexpected(references.error());
  for (const Box& r : *references) {
    if (r.type == "thmb") items.push_back(get_be(b, r.body, id_bytes));
  }
  return items;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> add_transform(const std::vector<std::uint8_t>& file,
                                                                    ItemTransform transform, TransformedItems which) {
  Bytes b = file;
  auto m = meta_layout(b);
  if (!m) return std::unexpected(m.error());
  const std::size_t index = m->properties.size() + 1;  // property indices start at 1
  const std::uint64_t primary = primary_id(b, *m);
  auto thumbnails = thumbnail_items(b, *m);
  if (!thumbnails) return std::unexpected(thumbnails.error());
  const PropertyAssociations associations = property_associations(b, m->ipma);

  // The entries that gain the property, in file order.
  std::vector<const Associations*> transformed;
  for (const auto& a : associations.entries) {
    const bool thumbnail = std::ranges::count(*thumbnails, a.item) > 0;
    if (which == TransformedItems::every_item || (which == TransformedItems::primary && a.item == primary) ||
        (which == TransformedItems::thumbnails && thumbnail)) {
      transformed.push_back(&a);
    }
  }
  if (transformed.empty()) return std::unexpected(std::string("no item to transform has properties"));
  if (!associations.wide && index > 127) return std::unexpected(std::string("ipma entry full"));
  for (const Associations* a : transformed) {
    if (b.at(a->count_at) == 255) return std::unexpected(std::string("ipma entry full"));
  }

  std::vector<std::uint8_t> association;
  if (associations.wide) {
    association = {static_cast<std::uint8_t>(0x80 | (index >> 8)), static_cast<std::uint8_t>(index & 0xFF)};
  } else {
    association = {static_cast<std::uint8_t>(0x80 | index)};  // essential: a transform must not be ignored
  }
  // A plain box of nine bytes: size, type, and one byte of angle or axis.
  const std::string type = transform.mirror ? "imir" : "irot";
  const auto value = static_cast<std::uint8_t>(transform.value & (transform.mirror ? 1 : 3));
  std::vector<std::uint8_t> property = {0, 0, 0, 9};
  property.insert(property.end(), type.begin(), type.end());
  property.push_back(value);
  const std::size_t ipma_growth = association.size() * transformed.size();
  const std::size_t delta = property.size() + ipma_growth;

  // In-place edits first, while every offset above is still valid.
  auto shifted = shift_iloc(b, m->iloc, m->meta.offset + m->meta.size, delta);
  if (!shifted) return std::unexpected(shifted.error());
  for (const Associations* a : transformed) b[a->count_at] += 1;
  put_be(b, m->ipma.offset, 4, m->ipma.size + ipma_growth);
  put_be(b, m->ipco.offset, 4, m->ipco.size + property.size());
  put_be(b, m->iprp.offset, 4, m->iprp.size + delta);
  put_be(b, m->meta.offset, 4, m->meta.size + delta);
  // Later insertions first, so the earlier positions stay put.
  for (auto a = transformed.rbegin(); a != transformed.rend(); ++a) {
    b.insert(b.begin() + static_cast<std::ptrdiff_t>((*a)->end), association.begin(), association.end());
  }
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(m->ipco.offset + m->ipco.size), property.begin(), property.end());
  return b;
}

std::vector<std::uint8_t> wipe_media_data(const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> b = file;
  auto top = children(b, 0, b.size());
  if (!top) return b;
  if (const auto mdat = find(*top, "mdat")) {
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(mdat->body),
              b.begin() + static_cast<std::ptrdiff_t>(mdat->offset + mdat->size), 0);
  }
  return b;
}

std::expected<std::vector<std::uint8_t>, std::string> set_image_size(const std::vector<std::uint8_t>& file,
                                                                     std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> b = file;
  auto m = meta_layout(b);
  if (!m) return std::unexpected(m.error());
  int patched = 0;
  for (const auto& p : m->properties) {
    if (p.type != "ispe" || p.size < 20) continue;
    put_be(b, p.body + 4, 4, width);  // after version and flags
    put_be(b, p.body + 8, 4, height);
    ++patched;
  }
  if (patched == 0) return std::unexpected(std::string("no ispe property"));
  return b;
}

std::expected<std::uint32_t, std::string> primary_item(const std::vector<std::uint8_t>& file) {
  auto m = meta_layout(file);
  if (!m) return std::unexpected(m.error());
  return static_cast<std::uint32_t>(primary_id(file, *m));
}

std::expected<std::uint32_t, std::string> thumbnail_item(const std::vector<std::uint8_t>& file) {
  auto m = meta_layout(file);
  if (!m) return std::unexpected(m.error());
  auto items = thumbnail_items(file, *m);
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return std::unexpected(std::string("no thumbnail reference"));
  return static_cast<std::uint32_t>(items->front());
}

std::expected<std::vector<std::uint8_t>, std::string> set_item_size(const std::vector<std::uint8_t>& file,
                                                                    std::uint32_t item, std::uint32_t width,
                                                                    std::uint32_t height) {
  Bytes b = file;
  auto m = meta_layout(b);
  if (!m) return std::unexpected(m.error());
  for (const auto& a : property_associations(b, m->ipma).entries) {
    if (a.item != item) continue;
    for (std::size_t index : a.properties) {
      if (index == 0 || index > m->properties.size()) continue;
      const Box& p = m->properties[index - 1];
      if (p.type != "ispe" || p.size < 20) continue;
      put_be(b, p.body + 4, 4, width);  // after version and flags
      put_be(b, p.body + 8, 4, height);
      return b;
    }
  }
  return std::unexpected("item " + std::to_string(item) + " has no ispe property");
}

std::expected<std::vector<std::uint8_t>, std::string> wipe_item_data(const std::vector<std::uint8_t>& file,
                                                                     std::uint32_t item) {
  Bytes b = file;
  auto m = meta_layout(b);
  if (!m) return std::unexpected(m.error());
  auto locations = item_locations(b, m->iloc);
  if (!locations) return std::unexpected(locations.error());
  for (const ItemLocation& location : locations->items) {
    if (location.item != item) continue;
    if (location.method != 0) return std::unexpected(std::string("item data is not in the file"));
    for (const auto& extent : location.extents) {
      const std::uint64_t begin = location.base + extent.offset;
      if (extent.length == 0 || begin + extent.length > b.size()) {
        return std::unexpected(std::string("extent outside the file"));
      }
      std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(begin), extent.length, 0);
    }
    return b;
  }
  return std::unexpected("item " + std::to_string(item) + " has no location");
}

}  // namespace brindle::heif::testing
