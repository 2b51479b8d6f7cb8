/*
 * Builds the plain-text report of an executable by walking the parsed file's lists and writing
 * each row straight into a size-limited ReportText. write_report(Bytes) sends universal files to
 * the universal report and everything else through read_object, and a parse failure becomes a
 * single line. For a parsed file the header comes first, then dependencies, sections, exports,
 * imports and symbols, joined with && so that the first block to find the report full stops the
 * rest and write_cut_short ends it. Each listed block goes through list_block, which counts the
 * rows write_row accepts and puts the "== Title (n) ==" line in at the block's start. One
 * Demangler serves the export, import and symbol blocks.
 */
#include "main/report.h"

#include "demangle/demangle.h"
#include "file_signatures/signatures.h"
#include "dispatch/object_reader.h"
#include "macho/universal.h"
#include "main/labels.h"
#include "main/name_escape.h"
#include "main/universal_report.h"
#include "object/text.h"

namespace brindle::exe {

namespace {

// Stands in for a PE library name that is not valid UTF-8, or for a symbol whose name the reader
// could not give.
constexpr std::string_view INVALID_NAME = "<invalid>";
// Shown in the name column of a section whose name is absent.
constexpr std::string_view UNREADABLE_SECTION = "<?>";
constexpr std::string_view NONE_LINE = "  (none)\n";
// The symbols block passes this to close_block in place of NONE_LINE when no symbol was listed.
constexpr std::string_view NO_SYMBOLS_LINE = "  (none \xE2\x80\x94 binary may be stripped)\n";
// Written under the listed PE imports only when their walk ended with ImportWalkEnd::overlapping
// and the report still had room.
constexpr std::string_view OVERLAPPING_IMPORTS_LINE =
    "  (listing stopped: the import tables overlap and hold more entries than the file has room for)\n";

// Any kind that none of the four tests accepts is labelled XCOFF.
std::string_view format_name(FileKind k) {
  if (is_elf(k)) return "ELF";
  if (is_macho(k)) return "Mach-O";
  if (is_pe(k)) return "PE";
  if (is_coff(k)) return "COFF";
  return "XCOFF";
}

// For example ("Sections", 3) gives "== Sections (3) ==\n".
std::string count_line(std::string_view title, std::size_t n) {
  return "== " + std::string(title) + " (" + std::to_string(n) + ") ==\n";
}

// A name's line, then its demangled form, if any, on a second line
// indented by `indent` spaces. Names are escaped (name_escape.h), so that
// each entry keeps to its own lines whatever the file holds.
template <class Sink>
void name_lines(Sink& out, std::string_view name, std::optional<std::string_view> demangled, std::size_t indent) {
  out.name(name);
  out.text('\n');
  if (demangled) {
    out.spaces(indent);
    out.name(*demangled);
    out.text('\n');
  }
}

// The rows of one listed block: `walk(row)` calls `row(write)` per entry,
// which writes the entry's lines through write_row and returns false once
// the report is full. The count line is put in at `start` afterwards, when
// the number of rows is known.
struct BlockEnd {
  // Rows that write_row accepted; a refused row is not counted.
  std::size_t rows = 0;
  // Set once write_row refused a row, meaning the report reached its limit.
  bool full = false;
};

// For walks whose length is unknown: the count line is inserted only after the walk, at `start`.
template <class Walk>
BlockEnd list_block(ReportText& out, std::size_t start, std::string_view title, Walk&& walk) {
  return list_block(out, start, title, std::nullopt, walk);
}

// The same when the number of rows is known beforehand (`expected`): the
// count line goes first and is corrected only when fewer rows came.
template <class Walk>
BlockEnd list_block(ReportText& out, std::size_t start, std::string_view title, std::optional<std::size_t> expected,
                    Walk&& walk) {
  // Kept so that its length tells replace how many bytes to swap if the count turns out different.
  std::string first_line;
  if (expected) {
    first_line = count_line(title, *expected);
    out.insert(start, first_line);
  }
  BlockEnd end;
  // The row callback's false must be passed back by `walk` to stop its iteration once the report
  // is full.
  walk([&](auto&& write) {
    if (!write_row(out, write)) {
      end.full = true;
      return false;
    }
    ++end.rows;
    return true;
  });
  if (!expected) {
    // Inserting at `start` moves every row written since then down by the count line's length.
    out.insert(start, count_line(title, end.rows));
  } else if (*expected != end.rows) {
    // For example, expected 300 with only 243 rows written turns "(300)" into "(243)".
    out.replace(start, first_line.size(), count_line(title, end.rows));
  }
  return end;
}

// Closes a block: "(none)" for an empty list, then the empty line.
bool close_block(ReportText& out, const BlockEnd& end, std::string_view none = NONE_LINE) {
  // A full report gets neither "(none)" nor the blank line; false makes write_report stop and add
  // the cut-short line.
  if (end.full) return false;
  if (end.rows == 0) out.text(none);
  out.text('\n');
  return true;
}

// Used when a walk failed: the title carries no count, and the reader's error follows `what`,
// ended by a blank line.
void error_block(ReportText& out, std::string_view title, std::string_view what, std::string_view error) {
  out.text("== ");
  out.text(title);
  out.text(" ==\n  ");
  out.text(what);
  out.text(error);
  out.text("\n\n");
}

void header_block(ReportText& out, const ObjectFile& f) {
  out.text("== Executable info ==\n  Format:     ");
  out.text(format_name(f.kind));
  out.text(f.is_64 ? " 64-bit, " : " 32-bit, ");
  out.text(f.big_endian ? "big-endian" : "little-endian");
  out.text("\n  Arch:       ");
  out.text(architecture_label(f));
  out.text("\n  Entry:      ");
  out.text(Hex18(f.entry));
  out.text("\n  File size:  ");
  out.text(group_thousands(f.data.size()));
  out.text(" bytes\n\n");
}

bool dependencies_block(ReportText& out, const ObjectFile& f) {
  // The whole dependency list is fetched first; the loop ends early as soon as row returns false.
  auto deps = f.dependencies();
  auto end = list_block(out, out.size(), "Dependencies", [&](auto&& row) {
    for (const auto& d : deps)
      if (!row([&](auto& o) {
            o.text("  ");
            o.name(d);
            o.text('\n');
          }))
        return;
  });
  return close_block(out, end);
}

bool sections_block(ReportText& out, const ObjectFile& f) {
  // Taken before the column heading, so the count line is inserted above it.
  const std::size_t start = out.size();
  // The column heading, written whatever follows.
  out.text("  ");
  out.left("Name", 26);
  out.text(' ');
  out.left("Address", 20);
  out.text(' ');
  out.left("Size", 16);
  out.text(" Kind\n");
  // Not closed with close_block: an empty section list shows only the heading, with no "(none)"
  // line.
  auto end = list_block(out, start, "Sections", [&](auto&& row) {
    f.walk_sections([&](const Section& s) {
      return row([&](auto& o) {
        o.text("  ");
        // Pads to 26 columns; a longer name pushes the later columns right instead of being cut.
        o.name_left(s.name ? *s.name : UNREADABLE_SECTION, 26);
        o.text(' ');
        o.text(Hex18(s.address));
        o.text("   ");
        o.left(std::to_string(s.size), 16);
        o.text(' ');
        o.text(section_kind_label(s.kind));
        o.text('\n');
      });
    });
  });
  if (end.full) return false;
  out.text('\n');
  return true;
}

// An entry's name as the report shows it: the bytes themselves when they
// are UTF-8, else display_entry_name's text, kept in `owned`.
std::string_view entry_name(const EntryName& name, std::string& owned) {
  // Only a string_view alternative that is valid UTF-8 is returned as is; any other name goes
  // through display_entry_name, and the view then points into `owned`, so it holds only until the
  // next call with the same buffer.
  if (const auto* text = std::get_if<std::string_view>(&name); text && is_valid_utf8(*text)) return *text;
  owned = display_entry_name(name);
  return owned;
}

bool exports_block(ReportText& out, const ObjectFile& f, Demangler& names) {
  const std::size_t start = out.size();
  // Tested only after list_block has finished and written its count line.
  std::expected<void, std::string> read;
  // Outlive each row callback so the string_views handed to row stay valid; each entry overwrites
  // them.
  std::string owned_address, owned_name;
  auto end = list_block(out, start, "Exports", f.count_exports(), [&](auto&& row) {
    read = f.walk_exports([&](const Export& e) {
      std::optional<Hex18> plain;
      std::string_view address;
      // A plain address prints through Hex18 held in `plain`; every other target uses
      // export_address_text's text.
      if (const auto* a = std::get_if<target::Address>(&e.target)) {
        address = plain.emplace(a->address);
      } else {
        owned_address = export_address_text(e.target);
        address = owned_address;
      }
      std::string_view name = entry_name(e.name, owned_name);
      auto demangled = names.demangle(name);
      return row([&](auto& o) {
        o.text("  ");
        // Right-aligned in 18 columns, so indent 22 = 2 + 18 + 2 puts a demangled name exactly
        // under the name.
        o.name_right(address, 18);
        o.text("  ");
        name_lines(o, name, demangled, 22);
      });
    });
  });
  // A failed walk drops everything written since `start`, count line and listed rows alike, and
  // leaves only the error block; true lets the report go on.
  if (!read) {
    out.truncate(start);
    error_block(out, "Exports", "Error reading exports: ", read.error());
    return true;
  }
  return close_block(out, end);
}

bool pe_imports_block(ReportText& out, const ObjectFile& f, Demangler& names) {
  const std::size_t start = out.size();
  std::expected<ImportWalkEnd, std::string> read;
  std::string owned_name;
  auto end = list_block(out, start, "Imports", [&](auto&& row) {
    read = f.walk_pe_imports([&](const PeImport& imp) {
      // Only the library name falls back to INVALID_NAME; the import name goes through entry_name.
      std::string_view library = is_valid_utf8(imp.library) ? imp.library : INVALID_NAME;
      std::string_view name = entry_name(imp.name, owned_name);
      auto demangled = names.demangle(name);
      return row([&](auto& o) {
        o.text("  [");
        o.name(library);
        o.text("]  ");
        // Under the import name, for ASCII library names.
        name_lines(o, name, demangled, escaped_size(library) + 6);
      });
    });
  });
  if (!read) {
    out.truncate(start);
    error_block(out, "Imports", "Error reading imports: ", read.error());
    return true;
  }
  // The overlap note is left out once the report is full, since close_block then returns false
  // anyway.
  if (!end.full && *read == ImportWalkEnd::overlapping) out.text(OVERLAPPING_IMPORTS_LINE);
  return close_block(out, end);
}

bool imports_block(ReportText& out, const ObjectFile& f, Demangler& names) {
  if (is_pe(f.kind)) return pe_imports_block(out, f, names);
  // Files other than PE list their undefined symbols as imports; indent 2 puts the demangled line
  // under the name.
  auto end = list_block(out, out.size(), "Imports", f.count_undefined_symbols(), [&](auto&& row) {
    f.walk_undefined_symbols([&](const Symbol& s) {
      auto demangled = s.name ? names.demangle(*s.name) : std::nullopt;
      return row([&](auto& o) {
        o.text("  ");
        name_lines(o, s.name ? *s.name : INVALID_NAME, demangled, 2);
      });
    });
  });
  return close_block(out, end);
}

bool symbols_block(ReportText& out, const ObjectFile& f, Demangler& names) {
  auto end = list_block(out, out.size(), "Symbols", f.count_symbols(), [&](auto&& row) {
    f.walk_symbols([&](const Symbol& s) {
      auto demangled = s.name ? names.demangle(*s.name) : std::nullopt;
      return row([&](auto& o) {
        o.text("  ");
        o.text(symbol_type_letter(s));
        o.text("  ");
        o.text(Hex18(s.address));
        o.text("  ");
        // "  T  " (5) + the 18-character address + "  " (2) gives 25, the column where the name
        // starts.
        name_lines(o, s.name ? *s.name : INVALID_NAME, demangled, 25);
      });
    });
  });
  return close_block(out, end, NO_SYMBOLS_LINE);
}

}  // namespace

// For 1234567 the seven digits take a comma where 6 and 3 digits remain, giving "1,234,567";
// reserve covers the at most size/3 commas.
std::string group_thousands(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void write_parse_failure(ReportText& out, std::string_view error) {
  out.text(signatures::NOT_AN_EXECUTABLE);
  out.text(error);
  out.text('\n');
}

void write_cut_short(ReportText& out) {
  out.text("  (report cut short: it would exceed ");
  // Reports the buffer's limit, e.g. "268,435,456" for MAX_REPORT_BYTES.
  out.text(group_thousands(out.limit()));
  out.text(" bytes)\n\n");
}

bool write_report(const ObjectFile& file, ReportText& out) {
  header_block(out, file);
  // One instance serves the exports, imports and symbols blocks.
  Demangler names;
  // Short-circuits: once a block returns false, no later block is written.
  bool complete = dependencies_block(out, file) && sections_block(out, file) && exports_block(out, file, names) &&
                  imports_block(out, file, names) && symbols_block(out, file, names);
  if (!complete) write_cut_short(out);
  return complete;
}

bool write_object_report(Bytes data, ReportText& out) {
  auto file = read_object(data);
  if (!file) {
    write_parse_failure(out, file.error());
    // A parse failure counts as complete: the one-line report was not cut short.
    return true;
  }
  return write_report(**file, out);
}

void write_report(Bytes data, ReportText& out) {
  if (!is_universal(data)) {
    // The cut-short result is dropped; this overload only writes.
    write_object_report(data, out);
    return;
  }
  auto universal = read_universal(data);
  if (!universal) {
    write_parse_failure(out, universal.error());
    return;
  }
  write_universal_report(data, *universal, out);
}

std::string build_report(Bytes data) {
  // The limit at which the report stops growing, and its starting room sized from the file.
  ReportText out(MAX_REPORT_BYTES, report_room(data.size()));
  write_report(data, out);
  return std::string(out.view());
}

std::string build_report(const ObjectFile& file) {
  ReportText out(MAX_REPORT_BYTES, report_room(file.data.size()));
  write_report(file, out);
  return std::string(out.view());
}

}  // namespace brindle::exe
