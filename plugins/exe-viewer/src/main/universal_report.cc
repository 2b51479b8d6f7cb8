/*
 * Writes the report of a universal Mach-O file into the shared ReportText. It starts with a header
 * block of file facts and column headings, then one table row per slice through write_row, so the
 * table stops at the limit. After that each slice gets a heading and either its thin-file report
 * or its parse failure. A table that fills the report ends with write_cut_short and no slice
 * blocks, and the first slice block left incomplete stops the ones after it.
 */
#include "main/universal_report.h"

#include "main/labels.h"
#include "main/report.h"
#include "object/text.h"

namespace brindle::exe {

namespace {

// Offsets are not padded to OFFSET_COLUMN: Hex18 plus three spaces fills the column and its
// separator only while that text is 18 characters wide.
constexpr std::size_t ARCH_COLUMN = 20;
constexpr std::size_t SUBTYPE_COLUMN = 12;
constexpr std::size_t OFFSET_COLUMN = 20;
constexpr std::size_t SIZE_COLUMN = 16;

// Fixed lines written directly rather than through write_row, so they may pass the limit a little.
void header_block(ReportText& out, Bytes data, const UniversalFile& file) {
  out.text("== Universal binary ==\n  Format:     Mach-O universal, ");
  out.text(file.wide ? "64-bit offsets" : "32-bit offsets");
  out.text("\n  File size:  ");
  out.text(group_thousands(data.size()));
  out.text(" bytes\n  Slices:     ");
  out.text(std::to_string(file.slices.size()));
  out.text("\n\n  ");
  out.left("Arch", ARCH_COLUMN);
  out.text(' ');
  out.left("CPU subtype", SUBTYPE_COLUMN);
  out.text(' ');
  out.left("Offset", OFFSET_COLUMN);
  out.text(' ');
  out.left("Size", SIZE_COLUMN);
  out.text(" Align\n");
}

// One row of the table; false when the report is full.
bool slice_row(ReportText& out, const UniversalSlice& s) {
  // write_row may run this lambda up to three times, with a RowBound, maybe a RowMeasure, then a
  // RowWriter, so it must make the same calls each time.
  return write_row(out, [&](auto& o) {
    o.text("  ");
    o.left(macho_architecture_label(s.cpu_type), ARCH_COLUMN);
    o.text(' ');
    o.left(hex(s.cpu_subtype), SUBTYPE_COLUMN);
    o.text(' ');
    o.text(Hex18(s.offset));
    o.text("   ");
    o.left(std::to_string(s.size), SIZE_COLUMN);
    o.text(" 2^");
    o.text(std::to_string(s.align));
    o.text('\n');
  });
}

// The slice's heading and report; false when the report was cut short.
bool slice_block(ReportText& out, const UniversalFile& file, std::size_t i) {
  const UniversalSlice& s = file.slices[i];
  out.text("== Slice ");
  out.text(std::to_string(i + 1));
  out.text(" of ");
  out.text(std::to_string(file.slices.size()));
  out.text(": ");
  out.text(macho_architecture_label(s.cpu_type));
  out.text(" ==\n\n");
  bool complete = true;
  if (s.bytes) {
    complete = write_object_report(*s.bytes, out);
  } else {
    write_parse_failure(out, s.bytes.error());
  }
  // A one-line failure is followed by an empty line like every block.
  if (complete && !out.view().ends_with("\n\n")) out.text('\n');
  return complete;
}

}  // namespace

void write_universal_report(Bytes data, const UniversalFile& file, ReportText& out) {
  header_block(out, data, file);
  for (const auto& s : file.slices) {
    // Once the table is full, no slice block follows the cut-short notice.
    if (!slice_row(out, s)) {
      write_cut_short(out);
      return;
    }
  }
  // Ends the table with the empty line every block ends with.
  out.text('\n');
  for (std::size_t i = 0; i < file.slices.size(); ++i)
    if (!slice_block(out, file, i)) return;
}

}  // namespace brindle::exe
