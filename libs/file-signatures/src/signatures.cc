/*
 * Tells the formats apart from a file's first bytes: identify runs one checker per family in a
 * fixed order and returns the first match, and heif_brand is shared by identify and by callers
 * that need the brand itself. Every field is read through read_uint or bytes_at, which refuse any
 * field that runs past the end of head, so a short head yields nothing rather than a read beyond
 * it.
 */
#include "file_signatures/signatures.h"

#include <algorithm>
#include <cstring>

namespace brindle::signatures {
namespace {

using Head = std::span<const std::uint8_t>;

// Little- or big-endian integers at `at`, or nothing when `head` ends first.
std::optional<std::uint32_t> read_uint(Head head, std::size_t at, std::size_t size, bool big_endian) {
  // The order keeps the subtraction from wrapping: a 3-byte head asked for 2 bytes at 2 fails
  // because 3 - 2 = 1 < 2.
  if (at > head.size() || head.size() - at < size) return std::nullopt;
  std::uint32_t value = 0;
  // Bytes are shifted in most significant first: for bytes 2A 00 read little-endian, i picks byte
  // 1 then byte 0, giving 0x002A = 42.
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | head[at + (big_endian ? i : size - 1 - i)];
  return value;
}
std::optional<std::uint32_t> u16(Head head, std::size_t at, bool big_endian) {
  return read_uint(head, at, 2, big_endian);
}
std::optional<std::uint32_t> u32(Head head, std::size_t at, bool big_endian) {
  return read_uint(head, at, 4, big_endian);
}

bool bytes_at(Head head, std::size_t at, std::string_view bytes) {
  return at <= head.size() && head.size() - at >= bytes.size() &&
         std::memcmp(head.data() + at, bytes.data(), bytes.size()) == 0;
}

std::optional<Format> tiff(Head head) {
  const bool big_endian = bytes_at(head, 0, "MM");
  if (!big_endian && !bytes_at(head, 0, "II")) return std::nullopt;
  constexpr std::uint32_t TIFF_VERSION = 42, BIGTIFF_VERSION = 43, BIGTIFF_OFFSET_SIZE = 8;
  const auto version = u16(head, 2, big_endian);
  // An empty optional compares unequal to 42, so a head too short for the version falls through to
  // nullopt.
  if (version == TIFF_VERSION) return Format::tiff;
  if (version == BIGTIFF_VERSION && u16(head, 4, big_endian) == BIGTIFF_OFFSET_SIZE && u16(head, 6, big_endian) == 0u)
    return Format::bigtiff;
  return std::nullopt;
}

std::optional<Format> elf(Head head) {
  constexpr std::size_t EI_CLASS = 4;
  // The magic fills bytes 0 to 3, so the class byte needs a fifth byte.
  if (!bytes_at(head, 0, "\x7f" "ELF") || head.size() <= EI_CLASS) return std::nullopt;
  if (head[EI_CLASS] == 1) return Format::elf32;
  if (head[EI_CLASS] == 2) return Format::elf64;
  return std::nullopt;
}

std::optional<Format> mach_o(Head head) {
  constexpr std::uint32_t FAT_MAGIC = 0xCAFEBABE, FAT_MAGIC_64 = 0xCAFEBABF;
  const auto magic = u32(head, 0, true);
  if (!magic) return std::nullopt;
  switch (*magic) {
    case 0xFEEDFACE:
    // A byte-swapped magic, read big-endian, marks a little-endian Mach-O.
    case 0xCEFAEDFE:
      return Format::macho32;
    case 0xFEEDFACF:
    case 0xCFFAEDFE:
      return Format::macho64;
    case FAT_MAGIC_64:
      return Format::macho_universal;
    case FAT_MAGIC: {
      // A Java class file holds minor and major version here, so minor 0 and major 52 read as 52,
      // above the 44-architecture limit.
      const auto count = u32(head, 4, true);
      if (!count) return std::nullopt;
      return *count <= MAX_UNIVERSAL_ARCHITECTURES ? Format::macho_universal : Format::java_class;
    }
  }
  return std::nullopt;
}

// An MZ file is a PE image when e_lfanew leads to "PE\0\0" followed by a
// file header and an optional-header magic of PE32 or PE32+.
Format pe(Head head) {
  constexpr std::size_t E_LFANEW = 0x3C, FILE_HEADER_SIZE = 20, SIGNATURE_SIZE = 4;
  constexpr std::uint32_t PE32_MAGIC = 0x10B, PE32_PLUS_MAGIC = 0x20B;
  const auto at = u32(head, E_LFANEW, false);
  // An e_lfanew that lies past the head, or points at anything but the signature, leaves a plain
  // MZ file.
  if (!at || !bytes_at(head, *at, std::string_view("PE\0\0", 4))) return Format::ms_dos;
  // The magic follows the 4-byte signature and the 20-byte file header: an e_lfanew of 0x80 puts
  // it at 0x98.
  const auto magic = u16(head, std::size_t{*at} + SIGNATURE_SIZE + FILE_HEADER_SIZE, false);
  if (magic == PE32_MAGIC) return Format::pe32;
  if (magic == PE32_PLUS_MAGIC) return Format::pe64;
  return Format::ms_dos;
}

Format anonymous_object(Head head) {
  const auto version = u16(head, 4, false);
  const std::string_view id(reinterpret_cast<const char*>(BIG_OBJECT_CLASS_ID.data()), BIG_OBJECT_CLASS_ID.size());
  // A version below 2, or one the head cannot hold, makes the header anon_object whatever its
  // class.
  if (version && *version >= BIG_OBJECT_MIN_VERSION && bytes_at(head, BIG_OBJECT_CLASS_AT, id)) return Format::coff_big;
  return Format::anon_object;
}

}  // namespace

std::optional<HeifBrand> heif_brand(std::span<const std::uint8_t> head) {
  constexpr std::uint32_t MIN_FTYP_SIZE = 16;
  const auto size = u32(head, 0, true);
  // The box's size must cover its size, type, major brand and minor version, 16 bytes in all.
  if (!size || *size < MIN_FTYP_SIZE || !bytes_at(head, 4, "ftyp")) return std::nullopt;
  constexpr std::pair<std::string_view, HeifBrand> BRANDS[] = {
      {"heic", HeifBrand::heic},          {"heix", HeifBrand::heic},          {"heim", HeifBrand::heic},
      {"heis", HeifBrand::heic},          {"hevc", HeifBrand::heic_sequence}, {"hevx", HeifBrand::heic_sequence},
      {"hevm", HeifBrand::heic_sequence}, {"hevs", HeifBrand::heic_sequence}, {"mif1", HeifBrand::heif},
      {"msf1", HeifBrand::heif_sequence},
  };
  for (const auto& [brand, kind] : BRANDS)
    if (bytes_at(head, 8, brand)) return kind;
  return std::nullopt;
}

std::optional<Format> identify(std::span<const std::uint8_t> head) {
  // Each checker runs only when none before it matched, so the bare machine-number test for COFF,
  // which has no magic of its own, is reached last.
  if (auto f = elf(head)) return f;
  if (auto f = mach_o(head)) return f;
  if (bytes_at(head, 0, "!<arch>\n") || bytes_at(head, 0, "!<thin>\n")) return Format::archive;
  if (auto f = tiff(head)) return f;
  if (heif_brand(head)) return Format::heif;
  if (bytes_at(head, 0, "MZ")) return pe(head);
  // A head shorter than 4 bytes gives an empty optional here, which compares false.
  if (u16(head, 0, false) == 0u && u16(head, 2, false) == 0xFFFFu) return anonymous_object(head);
  const auto be16 = u16(head, 0, true);
  if (be16 == 0x01DFu) return Format::xcoff32;
  if (be16 == 0x01F7u) return Format::xcoff64;
  const auto machine = u16(head, 0, false);
  if (machine && std::any_of(std::begin(COFF_OBJECT_MACHINES), std::end(COFF_OBJECT_MACHINES),
                             [&](const CoffMachine& m) { return m.id == *machine; }))
    return Format::coff;
  return std::nullopt;
}

}  // namespace brindle::signatures
