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

#include "plugin_protocol/fd.h"

namespace brindle::host {
namespace {

using Head = std::span<const std::uint8_t>;

constexpr char TIFF[] = "image/tiff";
constexpr char EXECUTABLE[] = "application/x-executable";
constexpr char OBJECT[] = "application/x-object";
constexpr char MACH_O[] = "application/x-mach-binary";
constexpr char PE[] = "application/vnd.microsoft.portable-executable";

// Little- or big-endian integers at `at`, or nothing when `head` ends first.
std::optional<std::uint32_t> read_uint(Head head, std::size_t at, std::size_t size, bool big_endian) {
  if (at > head.size() || head.size() - at < size) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t byte = big_endian ? i : size - 1 - i;
    value = value << 8 | head[at + byte];
  }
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

// "II" or "MM", the version (42, or 43 for BigTIFF with 8-byte offsets:
// the offset size 8 and a reserved 0 follow).
std::optional<std::string> tiff(Head head) {
  const bool big_endian = bytes_at(head, 0, "MM");
  if (!big_endian && !bytes_at(head, 0, "II")) return std::nullopt;
  constexpr std::uint32_t TIFF_VERSION = 42, BIGTIFF_VERSION = 43, BIGTIFF_OFFSET_SIZE = 8;
  const auto version = u16(head, 2, big_endian);
  if (version == TIFF_VERSION) return TIFF;
  if (version == BIGTIFF_VERSION && u16(head, 4, big_endian) == BIGTIFF_OFFSET_SIZE && u16(head, 6, big_endian) == 0u)
    return TIFF;
  return std::nullopt;
}

// The first box is "ftyp" (its size, at least 16, then the type), holding
// the major brand.
std::optional<std::string> heif(Head head) {
  constexpr std::uint32_t MIN_FTYP_SIZE = 16;
  const auto size = u32(head, 0, true);
  if (!size || *size < MIN_FTYP_SIZE || !bytes_at(head, 4, "ftyp")) return std::nullopt;
  constexpr std::pair<std::string_view, const char*> BRANDS[] = {
      {"heic", "image/heic"},          {"heix", "image/heic"},          {"heim", "image/heic"},
      {"heis", "image/heic"},          {"hevc", "image/heic-sequence"}, {"hevx", "image/heic-sequence"},
      {"hevm", "image/heic-sequence"}, {"hevs", "image/heic-sequence"}, {"mif1", "image/heif"},
      {"msf1", "image/heif-sequence"},
  };
  for (const auto& [brand, type] : BRANDS)
    if (bytes_at(head, 8, brand)) return type;
  return std::nullopt;
}

// The identification bytes (class 1 or 2, data 1 little- or 2 big-endian),
// then e_type at 16.
std::optional<std::string> elf(Head head) {
  constexpr std::size_t EI_CLASS = 4, EI_DATA = 5, E_TYPE = 16;
  constexpr std::uint32_t ET_REL = 1, ET_EXEC = 2, ET_DYN = 3, ET_CORE = 4;
  if (!bytes_at(head, 0, "\x7f" "ELF") || head.size() <= EI_DATA) return std::nullopt;
  const auto elf_class = head[EI_CLASS], data = head[EI_DATA];
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2)) return std::nullopt;
  const auto type = u16(head, E_TYPE, data == 2);
  if (type == ET_REL) return OBJECT;
  if (type == ET_EXEC || type == ET_DYN || type == ET_CORE) return EXECUTABLE;
  return std::nullopt;
}

std::optional<std::string> pe(Head head) {
  constexpr std::size_t E_LFANEW = 0x3C;
  if (!bytes_at(head, 0, "MZ")) return std::nullopt;
  const auto pe_header = u32(head, E_LFANEW, false);
  if (pe_header && bytes_at(head, *pe_header, std::string_view("PE\0\0", 4))) return PE;
  return std::nullopt;
}

std::optional<std::string> mach_o(Head head) {
  constexpr std::uint32_t THIN[] = {0xFEEDFACE, 0xFEEDFACF, 0xCEFAEDFE, 0xCFFAEDFE};
  constexpr std::uint32_t FAT_MAGIC = 0xCAFEBABE, FAT_MAGIC_64 = 0xCAFEBABF;
  // A Java class file has the same magic number and its version, 45.0 or
  // later, where a universal header has its count.
  constexpr std::uint32_t MAX_ARCHITECTURES = 44;
  const auto magic = u32(head, 0, true);
  if (!magic) return std::nullopt;
  if (std::find(std::begin(THIN), std::end(THIN), *magic) != std::end(THIN)) return MACH_O;
  const auto count = u32(head, 4, true);
  if (*magic == FAT_MAGIC_64 || (*magic == FAT_MAGIC && count && *count >= 1 && *count <= MAX_ARCHITECTURES))
    return MACH_O;
  return std::nullopt;
}

// A COFF object has no magic number of its own: its machine (one that
// compilers write objects for), no optional header, and its section and
// symbol tables inside the file. A big object begins with 0, 0xFFFF, a
// version of at least 2 and a class GUID.
std::optional<std::string> coff(Head head, std::uint64_t file_size) {
  constexpr std::uint32_t BIG_OBJECT_MIN_VERSION = 2;
  constexpr std::array<std::uint8_t, 16> BIG_OBJECT_CLASS = {0xC7, 0xA1, 0xBA, 0xD1, 0xEE, 0xBA, 0xA9, 0x4B,
                                                            0xAF, 0x20, 0xFA, 0xF6, 0x6A, 0xA4, 0xDC, 0xB8};
  constexpr std::size_t BIG_OBJECT_CLASS_AT = 12;
  if (u16(head, 0, false) == 0u && u16(head, 2, false) == 0xFFFFu) {
    const auto version = u16(head, 4, false);
    const bool big_object =
        version && *version >= BIG_OBJECT_MIN_VERSION &&
        bytes_at(head, BIG_OBJECT_CLASS_AT,
                 std::string_view(reinterpret_cast<const char*>(BIG_OBJECT_CLASS.data()), BIG_OBJECT_CLASS.size()));
    return big_object ? std::optional<std::string>(OBJECT) : std::nullopt;
  }
  constexpr std::uint32_t MACHINES[] = {
      0x014C,  // i386
      0x8664,  // x86-64
      0x01C0,  // ARM
      0x01C4,  // ARM Thumb-2
      0xAA64,  // ARM64
      0xA641,  // ARM64EC
      0xA64E,  // ARM64X
  };
  constexpr std::uint64_t HEADER_SIZE = 20, SECTION_HEADER_SIZE = 40, SYMBOL_SIZE = 18;
  const auto machine = u16(head, 0, false), sections = u16(head, 2, false);
  const auto symbols_at = u32(head, 8, false), symbols = u32(head, 12, false);
  const auto optional_header = u16(head, 16, false);
  if (!machine || !sections || !symbols_at || !symbols || !optional_header) return std::nullopt;
  if (std::find(std::begin(MACHINES), std::end(MACHINES), *machine) == std::end(MACHINES)) return std::nullopt;
  if (*optional_header != 0 || *sections == 0 || HEADER_SIZE + *sections * SECTION_HEADER_SIZE > file_size)
    return std::nullopt;
  if (*symbols_at != 0 && (*symbols_at > file_size || (file_size - *symbols_at) / SYMBOL_SIZE < *symbols))
    return std::nullopt;
  return OBJECT;
}

// The 32- or 64-bit magic number, big-endian.
std::optional<std::string> xcoff(Head head) {
  constexpr std::uint32_t XCOFF32 = 0x01DF, XCOFF64 = 0x01F7;
  const auto magic = u16(head, 0, true);
  if (magic == XCOFF32 || magic == XCOFF64) return OBJECT;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> content_type(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  for (auto type : {tiff(head), heif(head), elf(head), pe(head), mach_o(head), xcoff(head), coff(head, file_size)})
    if (type) return type;
  return std::nullopt;
}

std::optional<std::string> file_content_type(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> head(CONTENT_HEAD_BYTES);
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return content_type(head, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace brindle::host
