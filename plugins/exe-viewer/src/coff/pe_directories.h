// The import, delay-import and export directories of a PE image, walked
// entry by entry straight from the image's bytes.
//
// Imports come descriptor by descriptor and entry by entry, regular table
// first; an entry that cannot be decoded is skipped. As the Windows loader
// does, a walk ends at the first descriptor whose name or lookup table lies
// outside the image. Lookup tables may overlap each other or the descriptor
// array, so that a small file declares billions of imports: all walks
// together read at most as many entries as the file has room for, and
// report `ImportWalkEnd::overlapping` when they had to stop there.
//
// Exports list every named entry in name-table order, then every non-zero
// address-table entry without a name by its ordinal; forwarders become
// re-exports.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "coff/pe_image.h"
#include "object/object_file.h"

namespace brindle::exe {

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct ImportDirectories {
  DataDirectory imports;
  DataDirectory delay_imports;
};

inline constexpr std::string_view ERR_IMPORT_DIRECTORY = "Invalid PE import directory address";
inline constexpr std::string_view ERR_DELAY_DIRECTORY = "Invalid PE delay-load import directory address";
inline constexpr std::string_view ERR_EXPORT_DIRECTORY = "Invalid PE export directory address";
inline constexpr std::string_view ERR_EXPORT_ADDRESSES = "Invalid PE export address table";
inline constexpr std::string_view ERR_EXPORT_NAMES = "Invalid PE export name table";

// Fails, before visiting anything, when a directory's address does not lie
// in the image.
std::expected<ImportWalkEnd, std::string> walk_pe_imports(const PeImage& image, bool pe64, ImportDirectories dirs,
                                                          Visitor<PeImport> visit);

// The library names that contribute at least one import, each once, sorted
// by bytes; names that are not UTF-8 are left out. Empty when the import
// directories cannot be read.
std::vector<std::string> pe_dependencies(const PeImage& image, bool pe64, ImportDirectories dirs);

std::expected<void, std::string> walk_pe_exports(const PeImage& image, DataDirectory exports, Visitor<Export> visit);

}  // namespace brindle::exe
