// The parsed view of one executable or object file that the report is built
// from (dispatch/object_reader.h opens one): the header facts and walks over
// every list, with the entries' value types.
//
// Names are views into the file's bytes, which the caller owns and keeps
// alive as long as the ObjectFile is used; nothing here copies the file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "object/bytes.h"
#include "object/function_ref.h"

namespace brindle::exe {

enum class FileKind {
  coff,
  coff_big,
  elf32,
  elf64,
  macho32,
  macho64,
  pe32,
  pe64,
  xcoff32,
  xcoff64,
};

enum class SectionKind {
  text,
  data,
  read_only_data,
  read_only_data_with_rel,
  read_only_string,
  uninitialized_data,
  tls,
  uninitialized_tls,
  tls_variables,
  other_string,
  other,
  debug,
  debug_string,
  linker,
  note,
  metadata,
  unknown,
  unlisted_elf_type,  // an ELF section type none of the above describes
};

enum class SymbolKind { unknown, text, data, section, file, label, tls };

enum class SymbolSectionKind { unknown, none, undefined, absolute, common, section };

// A name that may not be readable; nullopt stands for "could not be read".
using MaybeName = std::optional<std::string_view>;

struct Section {
  MaybeName name;  // nullopt also when the name is not valid UTF-8
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  SectionKind kind = SectionKind::unknown;
};

struct Symbol {
  MaybeName name;
  std::uint64_t address = 0;
  SymbolKind kind = SymbolKind::unknown;
  SymbolSectionKind section = SymbolSectionKind::unknown;
};

// An export or import name: raw bytes from the file, or an ordinal.
using EntryName = std::variant<std::string_view, std::uint16_t>;

namespace target {
struct Address {
  std::uint64_t address;
};
struct Absolute {
  std::uint64_t value;
};
struct ThreadLocal {
  std::uint64_t offset;
};
struct Resolver {
  std::uint64_t resolver;
  std::optional<std::uint64_t> stub;
};
struct Reexport {
  std::string_view library;  // raw bytes
  EntryName name;
};
}  // namespace target

using ExportTarget = std::variant<target::Address, target::Absolute, target::ThreadLocal, target::Resolver,
                                  target::Reexport>;

struct Export {
  EntryName name;
  ExportTarget target;
};

// One import of a portable-executable file.
struct PeImport {
  std::string_view library;  // raw bytes
  EntryName name;
};

// A visitor sees one entry per call and returns false to stop the walk.
// The views inside an entry are valid during the call only: Mach-O export
// names, for one, are spelled out in a buffer as the trie is walked.
template <class T>
using Visitor = FunctionRef<bool(const T&)>;

// How a walk of the portable-executable import tables ended.
enum class ImportWalkEnd {
  complete,
  // The lookup tables overlap, so their entries were read more often than
  // the file has room for them; the walk stopped there.
  overlapping,
};

// One parsed executable or object file: the header facts, and walks over
// its lists in the order the report shows them. Nothing is materialised:
// each walk reads the file's bytes afresh, so a file that declares billions
// of entries costs time only while the visitor asks for more.
//
// The file's bytes are borrowed: the caller keeps them alive and unchanged
// as long as the ObjectFile is used.
class ObjectFile {
 public:
  virtual ~ObjectFile() = default;

  FileKind kind = FileKind::elf64;
  bool is_64 = false;
  bool big_endian = false;
  std::uint64_t entry = 0;
  std::uint32_t machine = 0;    // e_machine, cputype or COFF Machine
  std::uint32_t elf_flags = 0;  // e_flags, ELF only
  Bytes data;                   // the whole file

  // The libraries the file depends on, in the order the report lists them.
  virtual std::vector<std::string> dependencies() const { return {}; }

  virtual void walk_sections(Visitor<Section> visit) const = 0;

  // Fails with the reader's text when the export information cannot be
  // read; entries visited before the failure are to be discarded.
  virtual std::expected<void, std::string> walk_exports(Visitor<Export> visit) const { return {}; }

  // Portable-executable files: the import and delay-import tables. Fails
  // like walk_exports.
  virtual std::expected<ImportWalkEnd, std::string> walk_pe_imports(Visitor<PeImport> visit) const {
    return ImportWalkEnd::complete;
  }

  // Every other kind: the undefined symbols of one symbol table.
  virtual void walk_undefined_symbols(Visitor<Symbol> visit) const {}

  // The symbol table without section and file symbols.
  virtual void walk_symbols(Visitor<Symbol> visit) const {}

  // How many entries the walks of the same names visit, where a reader can
  // tell without walking them (the report then writes its count line before
  // the rows instead of moving the rows to make room for it). A walk that
  // fails or is stopped may visit fewer.
  virtual std::optional<std::size_t> count_exports() const { return std::nullopt; }
  virtual std::optional<std::size_t> count_undefined_symbols() const { return std::nullopt; }
  virtual std::optional<std::size_t> count_symbols() const { return std::nullopt; }
};

inline bool is_pe(FileKind k) { return k == FileKind::pe32 || k == FileKind::pe64; }
inline bool is_elf(FileKind k) { return k == FileKind::elf32 || k == FileKind::elf64; }
inline bool is_macho(FileKind k) { return k == FileKind::macho32 || k == FileKind::macho64; }
inline bool is_coff(FileKind k) { return k == FileKind::coff || k == FileKind::coff_big; }
inline bool is_xcoff(FileKind k) { return k == FileKind::xcoff32 || k == FileKind::xcoff64; }

}  // namespace brindle::exe
