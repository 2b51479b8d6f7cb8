/*
 * Maps the first bytes of a file, and its size, to a MIME type. signatures::identify picks a
 * format, and a few formats get a further check before a type is given. ELF files are split by
 * their type field into objects and executables, HEIF files by their brand, and COFF objects,
 * which have no magic number of their own, must also pass a plausibility test against the file
 * size. file_content_type opens a path, accepts only regular files, reads at most
 * CONTENT_HEAD_BYTES and hands them to content_type. Unidentified formats, and identified ones
 * with no type here, give nothing.
 */
#include "plugin_host/content_type.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "file_signatures/signatures.h"
#include "plugin_protocol/fd.h"

namespace brindle::host {
namespace {

using Head = std::span<const std::uint8_t>;
using signatures::Format;

// These strings are returned by the ELF, COFF and XCOFF branches, so every kind of object file
// gets the same OBJECT string.
constexpr char EXECUTABLE[] = "application/x-executable";
constexpr char OBJECT[] = "application/x-object";

// Gives nothing when fewer than four bytes remain. The test checks `at <= size` first and then
// compares the remainder, so `at + 4` is never computed and cannot wrap. For example, bytes 01 00
// 00 00 give 1.
std::optional<std::uint32_t> le_u32(Head head, std::size_t at) {
  if (at > head.size() || head.size() - at < 4) return std::nullopt;
  return std::uint32_t{head[at]} | std::uint32_t{head[at + 1]} << 8 | std::uint32_t{head[at + 2]} << 16 |
         std::uint32_t{head[at + 3]} << 24;
}
// For example, bytes 12 34 give 0x1234 when big-endian and 0x3412 when little-endian.
std::optional<std::uint32_t> u16(Head head, std::size_t at, bool big_endian) {
  if (at > head.size() || head.size() - at < 2) return std::nullopt;
  return big_endian ? std::uint32_t{head[at]} << 8 | head[at + 1] : std::uint32_t{head[at + 1]} << 8 | head[at];
}

// An ELF file's byte order (data 1 little- or 2 big-endian) and e_type at
// 16: relocatable objects apart from executables, libraries and cores.
std::optional<std::string> elf_type(Head head) {
  constexpr std::size_t EI_DATA = 5, E_TYPE = 16;
  constexpr std::uint32_t ET_REL = 1, ET_EXEC = 2, ET_DYN = 3, ET_CORE = 4;
  // Without a valid data byte the byte order is unknown, so no type is given; a head of six bytes
  // or fewer also stops here.
  if (head.size() <= EI_DATA || (head[EI_DATA] != 1 && head[EI_DATA] != 2)) return std::nullopt;
  // If the head ends before byte 18, type is empty and matches none of the constants below, so
  // nothing is returned; a file cut at 17 bytes ends this way.
  const auto type = u16(head, E_TYPE, head[EI_DATA] == 2);
  if (type == ET_REL) return OBJECT;
  if (type == ET_EXEC || type == ET_DYN || type == ET_CORE) return EXECUTABLE;
  return std::nullopt;
}

// A COFF object has no magic number of its own, so its machine alone would
// type too many files: it also has no optional header, and its section and
// symbol tables lie inside the file.
bool plausible_coff(Head head, std::uint64_t file_size) {
  // The fields read below are the section count at 2, the optional header size at 16, the symbol
  // table offset at 8 and the symbol count at 12, all little-endian.
  constexpr std::uint64_t HEADER_SIZE = 20, SECTION_HEADER_SIZE = 40, SYMBOL_SIZE = 18;
  const auto sections = u16(head, 2, false), optional_header = u16(head, 16, false);
  const auto symbols_at = le_u32(head, 8), symbols = le_u32(head, 12);
  if (!sections || !symbols_at || !symbols || !optional_header) return false;
  // The product is computed in 64 bits, so it cannot wrap. For example, 3 sections need 20 + 3 ×
  // 40 = 140 bytes.
  if (*optional_header != 0 || *sections == 0 || HEADER_SIZE + *sections * SECTION_HEADER_SIZE > file_size)
    return false;
  // An offset of 0 means there is no symbol table. Otherwise every symbol must fit after the
  // offset: a 200-byte file whose table starts at 146 has room for (200 − 146) / 18 = 3 symbols.
  // Dividing the remainder, instead of multiplying the count, avoids overflow.
  return *symbols_at == 0 || (*symbols_at <= file_size && (file_size - *symbols_at) / SYMBOL_SIZE >= *symbols);
}

std::optional<std::string> heif_type(Head head) {
  const auto brand = signatures::heif_brand(head);
  if (!brand) return std::nullopt;
  switch (*brand) {
    case signatures::HeifBrand::heic: return "image/heic";
    case signatures::HeifBrand::heic_sequence: return "image/heic-sequence";
    case signatures::HeifBrand::heif: return "image/heif";
    case signatures::HeifBrand::heif_sequence: return "image/heif-sequence";
  }
  // Reached only for a brand value outside the listed enumerators.
  return std::nullopt;
}

}  // namespace

std::optional<std::string> content_type(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  const auto format = signatures::identify(head);
  if (!format) return std::nullopt;
  switch (*format) {
    case Format::tiff:
    case Format::bigtiff:
      return "image/tiff";
    case Format::heif:
      return heif_type(head);
    case Format::elf32:
    case Format::elf64:
      return elf_type(head);
    case Format::pe32:
    case Format::pe64:
      return "application/vnd.microsoft.portable-executable";
    case Format::macho32:
    case Format::macho64:
    case Format::macho_universal:
      return "application/x-mach-binary";
    case Format::coff:
      return plausible_coff(head, file_size) ? std::optional<std::string>(OBJECT) : std::nullopt;
    case Format::coff_big:
    case Format::xcoff32:
    case Format::xcoff64:
      return OBJECT;
    // These formats are identified but get no type, so callers treat them the same as unknown
    // files.
    case Format::ms_dos:
    case Format::java_class:
    case Format::archive:
    case Format::anon_object:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> file_content_type(const std::string& path) {
  // O_NONBLOCK keeps the open from blocking on a FIFO, which the S_ISREG test then rejects.
  // O_NOCTTY keeps a terminal from becoming the controlling terminal.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> head(CONTENT_HEAD_BYTES);
  std::size_t got = 0;
  // Short reads continue the loop and EINTR retries it. The loop stops at end of file, and any
  // other read error gives no type.
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // An empty file leaves an empty head, and identify makes the decision from that.
  head.resize(got);
  // The size comes from fstat, not from the bytes read, so plausible_coff can check tables that
  // lie beyond the head.
  return content_type(head, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace brindle::host
