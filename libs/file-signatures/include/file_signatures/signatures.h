// The formats the viewer plug-ins read, told apart by the signatures at
// the start of a file: the one place where those signatures are written,
// for both sides that need them. The host types a file by its content to
// pick the plug-in for it (libs/plugin-host content_type.h); exe-viewer
// picks its object-file reader (plugins/exe-viewer object/file_kind.h).
// A file typed here for exe-viewer is one whose reader exe-viewer has.
//
// identify() looks at a file's first bytes only, each field checked against
// the bytes that hold it; it never reads past `head`. What a caller checks
// beyond the signature (the host: an ELF's type, a COFF object's tables
// inside the file) is the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace brindle::signatures {

enum class Format {
  tiff,             // "II" or "MM", version 42
  bigtiff,          // "II" or "MM", version 43, offset size 8, reserved 0
  heif,             // first box "ftyp" with a HEIF major brand (heif_brand)
  elf32,            // 0x7F "ELF", class 1
  elf64,            // 0x7F "ELF", class 2
  pe32,             // "MZ", e_lfanew at "PE\0\0", optional-header magic 0x10B
  pe64,             // ... magic 0x20B
  ms_dos,           // "MZ" without a PE image behind it
  macho32,          // 0xFEEDFACE, either byte order
  macho64,          // 0xFEEDFACF, either byte order
  macho_universal,  // 0xCAFEBABF, or 0xCAFEBABE with at most 44 architectures
  java_class,       // 0xCAFEBABE with a version of 45 or more where a
                    // universal header has its count
  archive,          // "!<arch>\n" or "!<thin>\n"
  coff_big,         // anonymous object header (0, 0xFFFF), version >= 2,
                    // the big-object class GUID
  anon_object,      // an anonymous object header of any other class
  xcoff32,          // 0x01DF, big-endian
  xcoff64,          // 0x01F7, big-endian
  coff,             // a COFF object: no magic of its own, a machine of
                    // COFF_OBJECT_MACHINES first (little-endian)
};

// Every format's signature fits in the first SIGNATURE_BYTES of a file but
// a PE image's, whose header e_lfanew places; HEAD_BYTES holds that too for
// every image a linker writes.
inline constexpr std::size_t SIGNATURE_BYTES = 16;
inline constexpr std::size_t HEAD_BYTES = 4096;

// The format `head` (a file's first bytes, all of them for a short file)
// shows, or nothing.
std::optional<Format> identify(std::span<const std::uint8_t> head);

// The HEIF major brands by what they hold.
enum class HeifBrand { heic, heic_sequence, heif, heif_sequence };
// The brand of a file identified as heif.
std::optional<HeifBrand> heif_brand(std::span<const std::uint8_t> head);

// The machines COFF objects are read for (exe-viewer names each).
struct CoffMachine {
  std::uint16_t id;
  std::string_view name;
};
inline constexpr CoffMachine COFF_OBJECT_MACHINES[] = {
    {0x014C, "i386"},       {0x8664, "x86-64"},           {0x01C4, "ARM Thumb-2"},
    {0xAA64, "ARM64"},      {0xA641, "ARM64EC"},          {0x01F0, "PowerPC"},
    {0x01F1, "PowerPC with FPU"}, {0x01F2, "PowerPC, big-endian"},
};

// The most architectures a universal Mach-O header lists: from 45 on, the
// count's place holds a Java class file's version.
inline constexpr std::uint32_t MAX_UNIVERSAL_ARCHITECTURES = 44;

// {D1BAA1C7-BAEE-4BA9-AF20-FAF66AA4DCB8}, as a big object stores it.
inline constexpr std::array<std::uint8_t, 16> BIG_OBJECT_CLASS_ID = {
    0xC7, 0xA1, 0xBA, 0xD1, 0xEE, 0xBA, 0xA9, 0x4B, 0xAF, 0x20, 0xFA, 0xF6, 0x6A, 0xA4, 0xDC, 0xB8};
inline constexpr std::size_t BIG_OBJECT_CLASS_AT = 12;
inline constexpr std::uint32_t BIG_OBJECT_MIN_VERSION = 2;

// exe-viewer's whole answer for a file that none of its readers takes
// begins so ("Failed to parse executable: Unknown file magic"); a host
// takes it as a refusal that leaves the file to the plug-in its content
// names.
inline constexpr std::string_view NOT_AN_EXECUTABLE = "Failed to parse executable: ";

}  // namespace brindle::signatures
