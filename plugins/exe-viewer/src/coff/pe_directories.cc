/*
 * Walks a PE image's import, delay-import and export directories, using PeImage to turn RVAs into
 * byte spans. ImportWalker reads descriptors from both import directories in order and decodes
 * their lookup tables. Each walker charges every entry it reads to one shared budget, so tables
 * that overlap or repeat cannot make the walk run longer than the file. walk_pe_imports visits
 * every import, while pe_dependencies keeps the distinct, valid-UTF-8 names of libraries with at
 * least one decodable import, capped by MAX_DEPENDENCY_NAME_BYTES. walk_pe_exports visits named
 * exports first, then the unnamed ones by ordinal.
 */
#include "coff/pe_directories.h"

#include <set>

#include "object/dependency_names.h"
#include "object/text.h"

namespace brindle::exe {

namespace {

constexpr std::size_t IMPORT_DESCRIPTOR_SIZE = 20;
constexpr std::size_t DELAY_DESCRIPTOR_SIZE = 32;
constexpr std::size_t EXPORT_DIRECTORY_SIZE = 40;
constexpr std::uint32_t DELAY_ATTRIBUTE_RVA = 1;
constexpr std::uint64_t HINT_SIZE = 2;

std::string_view chars(Bytes b) { return as_chars(b); }

// What one descriptor's walk asks of the walker.
enum class Want { every_import, first_import };

// Walks the descriptors of both import directories and their lookup
// tables, counting every table entry it reads against one budget: the
// number of entries the whole file could hold.
class ImportWalker {
 public:
  // The budget is the file size divided by the entry width. For example, a 4096-byte PE32 file
  // allows 1024 entries in total across every table this walker reads.
  ImportWalker(const PeImage& image, bool pe64) : image_(image), pe64_(pe64), budget_(image.file_size() / width()) {}

  // Calls `descriptor(library, lookup_rva)` for each descriptor in turn
  // until it returns false. Fails when a directory does not lie in the image.
  template <class Descriptor>
  std::expected<void, std::string> descriptors(ImportDirectories dirs, Descriptor&& descriptor) const {
    if (dirs.imports.rva != 0) {
      auto dir = image_.at(dirs.imports.rva);
      if (!dir) return std::unexpected(std::string(ERR_IMPORT_DIRECTORY));
      ByteReader r(*dir, false);
      for (std::uint64_t off = 0; r.has(off, IMPORT_DESCRIPTOR_SIZE); off += IMPORT_DESCRIPTOR_SIZE) {
        std::uint32_t lookup = *r.u32(off), name_rva = *r.u32(off + 12), iat = *r.u32(off + 16);
        // An all-zero descriptor ends the list. A descriptor whose name or table does not resolve
        // also ends it rather than being skipped.
        if (lookup == 0 && name_rva == 0 && iat == 0) break;
        auto library = image_.c_string(name_rva);
        // The lookup table is preferred, falling back to the IAT when it is zero.
        std::uint64_t table = lookup != 0 ? lookup : iat;
        if (!library || table == 0 || !image_.at(table)) break;
        // A false from the callback ends the whole walk successfully, including the delay-import
        // directory.
        if (!descriptor(chars(*library), table)) return {};
      }
    }
    if (dirs.delay_imports.rva != 0) {
      auto dir = image_.at(dirs.delay_imports.rva);
      if (!dir) return std::unexpected(std::string(ERR_DELAY_DIRECTORY));
      ByteReader r(*dir, false);
      for (std::uint64_t off = 0; r.has(off, DELAY_DESCRIPTOR_SIZE); off += DELAY_DESCRIPTOR_SIZE) {
        std::uint32_t attributes = *r.u32(off), name_rva = *r.u32(off + 4), names = *r.u32(off + 16);
        // A delay descriptor with no name RVA ends the delay list.
        if (name_rva == 0) break;
        // Version 1 descriptors hold virtual addresses instead of RVAs.
        std::uint64_t base = (attributes & DELAY_ATTRIBUTE_RVA) ? 0 : image_.image_base();
        auto library = image_.c_string(std::uint64_t{name_rva} - base);
        std::uint64_t table = std::uint64_t{names} - base;
        if (!library || names == 0 || !image_.at(table)) break;
        if (!descriptor(chars(*library), table)) return {};
      }
    }
    return {};
  }

  // Visits the decodable entries of the lookup table at `table_rva`: all of
  // them, or only the first. False when the visitor stopped the walk or the
  // budget ran out.
  bool entries(std::string_view library, std::uint64_t table_rva, Want want, Visitor<PeImport> visit) {
    auto table = image_.at(table_rva);
    // A table that does not resolve counts as finished, not as an error.
    if (!table) return true;
    ByteReader r(*table, false);
    // The top bit (63 for PE32+, 31 for PE32) marks an import by ordinal, whose low 16 bits are
    // kept.
    const std::uint64_t ordinal_flag = pe64_ ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 31);
    for (std::uint64_t off = 0;; off += width()) {
      // Once the budget is spent, the walk is flagged as overlapping and false is returned, which
      // stops all remaining descriptors too.
      if (budget_ == 0) {
        overlapping_ = true;
        return false;
      }
      --budget_;
      std::optional<std::uint64_t> entry = r.word(off, pe64_);
      if (!entry || *entry == 0) return true;
      PeImport imp{library, std::uint16_t{0}};
      if (*entry & ordinal_flag) {
        imp.name = static_cast<std::uint16_t>(*entry & 0xFFFF);
      } else if (auto name = image_.c_string((*entry & 0x7FFFFFFF) + HINT_SIZE)) {
        imp.name = chars(*name);
      } else {
        continue;
      }
      if (!visit(imp)) return false;
      // For first_import the table ends after the first decodable entry, which is enough to show
      // the library is really used.
      if (want == Want::first_import) return true;
    }
  }

  bool overlapping() const { return overlapping_; }

 private:
  unsigned width() const { return pe64_ ? 8 : 4; }

  const PeImage& image_;
  bool pe64_;
  std::uint64_t budget_;
  bool overlapping_ = false;
};

}  // namespace

std::expected<ImportWalkEnd, std::string> walk_pe_imports(const PeImage& image, bool pe64, ImportDirectories dirs,
                                                          Visitor<PeImport> visit) {
  ImportWalker walker(image, pe64);
  auto walked = walker.descriptors(
      dirs, [&](std::string_view library, std::uint64_t table) { return walker.entries(library, table, Want::every_import, visit); });
  if (!walked) return std::unexpected(walked.error());
  // A walk cut short by the budget is still a success, but it is reported as overlapping so the
  // caller knows the list is partial.
  return walker.overlapping() ? ImportWalkEnd::overlapping : ImportWalkEnd::complete;
}

std::vector<std::string> pe_dependencies(const PeImage& image, bool pe64, ImportDirectories dirs) {
  // A set of views first: many descriptors may name one library.
  std::set<std::string_view> names;
  std::size_t cost = 0;
  ImportWalker walker(image, pe64);
  auto walked = walker.descriptors(dirs, [&](std::string_view library, std::uint64_t table) {
    // A library already kept is not walked again, which saves budget. The views point into the
    // image bytes, so no copies are needed.
    if (names.contains(library)) return true;
    bool has_import = false;
    bool go_on = walker.entries(library, table, Want::first_import, [&](const PeImport&) {
      has_import = true;
      return true;
    });
    // Libraries with no decodable import or a non-UTF-8 name are dropped. Once the running cost
    // passes the maximum, the walk stops without adding the library that crossed it.
    if (has_import && is_valid_utf8(library)) {
      cost += DependencyNames::cost(library);
      if (cost > MAX_DEPENDENCY_NAME_BYTES) return false;
      names.insert(library);
    }
    // go_on is false when the budget ran out, which keeps the names gathered so far.
    return go_on;
  });
  // A directory that does not resolve yields no dependencies at all.
  if (!walked) return {};
  // std::set orders string_views as unsigned bytes: upper case first, and
  // a prefix before the longer name.
  DependencyNames out;
  for (std::string_view name : names) out.add(name);
  return out.take();
}

std::expected<void, std::string> walk_pe_exports(const PeImage& image, DataDirectory exports, Visitor<Export> visit) {
  if (exports.rva == 0) return {};
  auto dir = image.at(exports.rva);
  // The directory must resolve and hold at least 40 bytes before its fields are read unchecked.
  if (!dir || dir->size() < EXPORT_DIRECTORY_SIZE) return std::unexpected(std::string(ERR_EXPORT_DIRECTORY));
  ByteReader d(*dir, false);
  // The ordinal base is at 16, the counts at 20 and 24, and the three table RVAs at 28, 32 and 36.
  std::uint32_t base = *d.u32(16), function_count = *d.u32(20), name_count = *d.u32(24);
  std::uint32_t functions_rva = *d.u32(28), names_rva = *d.u32(32), ordinals_rva = *d.u32(36);

  // Every table must lie in the file before anything is sized from its count.
  auto table = [&](std::uint32_t rva, std::uint64_t bytes) -> std::optional<ByteReader> {
    // A zero-length table needs no valid RVA, and an empty reader stands in for it.
    if (bytes == 0) return ByteReader(Bytes{}, false);
    auto b = image.at(rva);
    if (!b || b->size() < bytes) return std::nullopt;
    return ByteReader(b->first(bytes), false);
  };
  // The 64-bit products keep a count near 2^32 from wrapping the size check.
  auto functions = table(functions_rva, std::uint64_t{function_count} * 4);
  if (!functions) return std::unexpected(std::string(ERR_EXPORT_ADDRESSES));
  auto names = table(names_rva, std::uint64_t{name_count} * 4);
  auto ordinals = table(ordinals_rva, std::uint64_t{name_count} * 2);
  if (!names || !ordinals) return std::unexpected(std::string(ERR_EXPORT_NAMES));

  auto target_of = [&](std::uint32_t rva) -> ExportTarget {
    // An address inside the export directory's own range is a forwarder string, not code. The >=
    // test comes first, so the unsigned subtraction cannot wrap.
    if (rva >= exports.rva && rva - exports.rva < exports.size) {
      // A forwarder: "LIBRARY.name" or "LIBRARY.#ordinal".
      auto forwarder = image.c_string(rva);
      std::string_view text = forwarder ? chars(*forwarder) : std::string_view{};
      auto dot = text.find('.');
      std::string_view library = text.substr(0, dot);
      std::string_view rest = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
      // "#" followed by at most 5 characters, all digits and ≤ 0xFFFF, is an ordinal re-export, so
      // "LIB.#12" gives library "LIB" and ordinal 12. Any other text after the dot is kept as a
      // name.
      if (rest.size() > 1 && rest[0] == '#') {
        std::uint32_t n = 0;
        bool digits = rest.size() <= 6;
        for (char c : rest.substr(1)) {
          if (c < '0' || c > '9') digits = false;
          n = n * 10 + static_cast<std::uint32_t>(c - '0');
        }
        if (digits && n <= 0xFFFF) return target::Reexport{library, static_cast<std::uint16_t>(n)};
      }
      return target::Reexport{library, rest};
    }
    return target::Address{image.image_base() + rva};
  };

  // This marks the functions already reported by name so that the ordinal pass skips them.
  std::vector<bool> named(function_count, false);
  for (std::uint32_t i = 0; i < name_count; ++i) {
    std::uint16_t index = *ordinals->u16(std::uint64_t{i} * 2);
    auto name = image.c_string(*names->u32(std::uint64_t{i} * 4));
    // Names that do not resolve, and ordinals beyond the function table, are skipped without
    // marking anything.
    if (!name || index >= function_count) continue;
    named[index] = true;
    if (!visit(Export{chars(*name), target_of(*functions->u32(std::uint64_t{index} * 4))})) return {};
  }
  for (std::uint32_t index = 0; index < function_count; ++index) {
    std::uint32_t rva = *functions->u32(std::uint64_t{index} * 4);
    // Zero entries are unused slots. Unnamed exports are reported as base + index, so base 1 and
    // index 4 give ordinal 5.
    if (rva == 0 || named[index]) continue;
    if (!visit(Export{static_cast<std::uint16_t>(base + index), target_of(rva)})) return {};
  }
  return {};
}

}  // namespace brindle::exe
