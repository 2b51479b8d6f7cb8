/*
 * Chooses the format reader from the kind detect_file_kind finds in the bytes and returns that
 * reader's result, its object or its error text, unchanged.
 */
#include "dispatch/object_reader.h"

#include "coff/coff_reader.h"
#include "elf/elf_reader.h"
#include "object/file_kind.h"
#include "macho/macho_reader.h"
#include "xcoff/xcoff_reader.h"

namespace brindle::exe {

std::expected<std::unique_ptr<ObjectFile>, std::string> read_object(Bytes data) {
  auto kind = detect_file_kind(data);
  // Bytes of no recognised kind fail with the detector's own message.
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case FileKind::elf32:
    case FileKind::elf64:
      return read_elf(data, *kind);
    case FileKind::coff:
    case FileKind::coff_big:
    case FileKind::pe32:
    case FileKind::pe64:
      return read_coff(data, *kind);
    case FileKind::macho32:
    case FileKind::macho64:
      return read_macho(data, *kind);
    case FileKind::xcoff32:
    case FileKind::xcoff64:
      return read_xcoff(data, *kind);
  }
  // Reached only for a kind value the switch above does not list.
  return std::unexpected(std::string(ERR_UNSUPPORTED));
}

}  // namespace brindle::exe
