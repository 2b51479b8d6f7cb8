// Mach-O reader: thin 32- and 64-bit files in either byte order. Walks the
// load commands (segments and their sections, the symbol table, dylib
// commands, the exports trie of macho_exports.h).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "object/object_file.h"

namespace brindle::exe {

// `data` must outlive the result. `kind` is macho32 or macho64.
std::expected<std::unique_ptr<ObjectFile>, std::string> read_macho(Bytes data, FileKind kind);

}  // namespace brindle::exe
