// The report of a universal (fat) Mach-O file: one block on the file and
// its table of slices, then each slice's own report, in table order, under
// a heading naming its architecture:
//
//   == Universal binary ==
//     Format:     Mach-O universal, 32-bit offsets
//     File size:  49,248 bytes
//     Slices:     2
//
//     Arch                 CPU subtype  Offset               Size             Align
//     x86-64               0x3          0x0000000000001000   16880            2^12
//
//   == Slice 1 of 2: x86-64 ==
//
//   == Executable info ==
//   ...
//
// A slice's report is the report of its bytes as a thin file, byte for
// byte; a slice that cannot be read gets the one-line failure a thin file
// would get, with the universal reader's text when the fault is in the
// table (universal.h). The whole report shares one buffer and its limit:
// once a slice's report is cut short, no further slice is written.
#pragma once

#include "macho/universal.h"
#include "main/report_text.h"

namespace brindle::exe {

// `file` is read_universal's table of `data`.
void write_universal_report(Bytes data, const UniversalFile& file, ReportText& out);

}  // namespace brindle::exe
