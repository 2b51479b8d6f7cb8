// ELF reader: both classes and byte orders (elf_file.h). Walks the section
// headers, the static symbol table (SHT_SYMTAB) and the dynamic symbol
// table (SHT_DYNSYM); a damaged symbol table fails the file.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "object/object_file.h"

namespace brindle::exe {

// `data` must outlive the result. `kind` is elf32 or elf64.
std::expected<std::unique_ptr<ObjectFile>, std::string> read_elf(Bytes data, FileKind kind);

}  // namespace brindle::exe
