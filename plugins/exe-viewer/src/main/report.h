// The executable report: one plain-text document about a file's format,
// architecture, entry point and size, then its dependencies, sections,
// exports, imports and symbols, each name followed by its demangled form.
//
// The report is written as the file's lists are walked, straight into the
// buffer that becomes the reply, and stops growing at MAX_REPORT_BYTES:
// nothing about a file is collected first, so a file that declares far more
// entries than a report can show costs no more memory than the report.
#pragma once

#include <cstdint>
#include <string>

#include "main/report_text.h"
#include "object/bytes.h"
#include "object/object_file.h"

namespace brindle::exe {

// Where the report stops growing. A few MB of symbol table whose entries
// all name one long string would otherwise spell out terabytes; a report
// that reaches this size ends with a line saying it was cut short.
inline constexpr std::size_t MAX_REPORT_BYTES = 256u << 20;

// The room a report of a file of `file_size` bytes starts with. Reports of
// real files stay below twice the file's size; a report that outgrows this
// moves once to room for MAX_REPORT_BYTES, copying at most 64 MiB.
inline std::size_t report_room(std::size_t file_size) {
  constexpr std::size_t SMALL_FILE_ROOM = 64 * 1024;
  constexpr std::size_t MOST_ROOM = 64u << 20;
  return file_size > (MOST_ROOM - SMALL_FILE_ROOM) / 2 ? MOST_ROOM : 2 * file_size + SMALL_FILE_ROOM;
}

// Never fails: a file that cannot be parsed gives the one-line
// "Failed to parse executable: {}" report; a universal Mach-O file gives
// the report of universal_report.h. `out` is normally made with the limit
// MAX_REPORT_BYTES and report_room(data.size()).
void write_report(Bytes data, ReportText& out);
// The report of one file of the ten kinds (a universal file is refused
// like any other container). False when the report was cut short at its
// limit, which the report then says.
bool write_object_report(Bytes data, ReportText& out);
// The report of an already parsed file (`file.data` is the whole file).
bool write_report(const ObjectFile& file, ReportText& out);

// The one-line report of a file that cannot be read: "Failed to parse
// executable: {}" with the reader's text.
void write_parse_failure(ReportText& out, std::string_view error);
// The line that ends a report cut short at its limit.
void write_cut_short(ReportText& out);

// The same as text, limited to MAX_REPORT_BYTES.
std::string build_report(Bytes data);
std::string build_report(const ObjectFile& file);

// Decimal digits with a comma before every group of three from the right.
std::string group_thousands(std::uint64_t n);

}  // namespace brindle::exe
