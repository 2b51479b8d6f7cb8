/*
 * Maps the shared signature check of a file's first bytes onto the report's FileKind. Input that
 * is too short, magic that is not recognised, and formats that are recognised but have no reader
 * all become the report's fixed failure texts.
 */
#include "object/file_kind.h"

#include "file_signatures/signatures.h"

namespace brindle::exe {

namespace {

std::expected<FileKind, std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace

std::expected<FileKind, std::string> detect_file_kind(Bytes data) {
  using signatures::Format;
  // Input shorter than the signature check needs fails before identify is asked, so a two-byte
  // file reports ERR_NO_MAGIC rather than unknown magic.
  if (data.size() < signatures::SIGNATURE_BYTES) return fail(ERR_NO_MAGIC);
  const auto format = signatures::identify(data);
  if (!format) return fail(ERR_UNKNOWN_MAGIC);
  switch (*format) {
    case Format::elf32: return FileKind::elf32;
    case Format::elf64: return FileKind::elf64;
    case Format::macho32: return FileKind::macho32;
    case Format::macho64: return FileKind::macho64;
    case Format::pe32: return FileKind::pe32;
    case Format::pe64: return FileKind::pe64;
    case Format::coff: return FileKind::coff;
    case Format::coff_big: return FileKind::coff_big;
    case Format::xcoff32: return FileKind::xcoff32;
    case Format::xcoff64: return FileKind::xcoff64;
    // These are recognised by signature but have no reader here, so each gets its own text.
    case Format::ms_dos: return fail(ERR_UNKNOWN_DOS);
    case Format::anon_object: return fail(ERR_UNKNOWN_ANON);
    // Containers of objects (read apart, universal_report.h), and a Java
    // class file, which shares the universal magic number.
    case Format::macho_universal:
    case Format::java_class:
    case Format::archive:
      return fail(ERR_UNSUPPORTED);
    // Image formats are reported the same way as magic nobody recognises.
    case Format::tiff:
    case Format::bigtiff:
    case Format::heif:
      return fail(ERR_UNKNOWN_MAGIC);
  }
  // Reached only for a format value outside the listed cases.
  return fail(ERR_UNKNOWN_MAGIC);
}

}  // namespace brindle::exe
