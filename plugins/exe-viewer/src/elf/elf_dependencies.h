// The libraries an ELF file needs: its DT_NEEDED entries in order,
// duplicates kept, read from the ".dynamic" and ".dynstr" sections, or, in
// a file without them (section headers stripped, firmware), from the
// PT_DYNAMIC segment with DT_STRTAB mapped through the PT_LOAD segments, as
// the loader sees them. Never fails: what cannot be read is left out.
#pragma once

#include <string>
#include <vector>

#include "elf/elf_file.h"

namespace brindle::exe {

std::vector<std::string> elf_dependencies(const elf::ElfFile& file);

}  // namespace brindle::exe
