// The type of every kind of file the plug-ins read, from files made by the
// real tools (the exe-viewer's fixtures, the bundled samples, TIFFs that
// libtiff writes here), and of damaged copies and look-alikes that must
// get none.
#include "plugin_host/content_type.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "plugin_host/testing/scratch_dir.h"
#include "plugin_host/testing/tiff_fixtures.h"

namespace brindle::host {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Base directories for the sample files and the exe-viewer fixtures, taken from SAMPLES_DIR and
// EXE_VIEWER_FIXTURES_DIR.
const fs::path SAMPLES = SAMPLES_DIR;
const fs::path EXE_FIXTURES = EXE_VIEWER_FIXTURES_DIR;

// A missing file gives an empty vector, because the stream fails at once and the iterator starts
// at its end.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

TEST(ContentType, EachFormatByItsSignature) {
  testing::ScratchDir dir;
  // made writes the bytes to a new file in the scratch directory and returns its path. Because of
  // this, each case can name the file it tests inline.
  const auto made = [&](const std::string& name, const Bytes& bytes) {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  };
  // A failed write is reported, but the path is still returned, so the case then also fails on its
  // type.
  const auto tiff = [&](const std::string& name, testing::TiffLayout layout) {
    const fs::path path = dir.path() / name;
    const auto written = testing::write_photo_tiff(path.string(), 64, 48, layout);
    EXPECT_TRUE(written) << written.error();
    return path;
  };
  // changed copies a file and overwrites its bytes from offset `at` with the string, without the
  // string's terminating zero. std::copy does no bounds check, so the string must fit inside the
  // file.
  const auto changed = [&](const fs::path& from, const std::string& name, std::size_t at, const std::string& bytes) {
    Bytes content = read_bytes(from);
    std::copy(bytes.begin(), bytes.end(), content.begin() + static_cast<std::ptrdiff_t>(at));
    return made(name, content);
  };
  // cut keeps the first `size` bytes; `size` must not exceed the file's length.
  const auto cut = [&](const fs::path& from, const std::string& name, std::size_t size) {
    const Bytes content = read_bytes(from);
    return made(name, Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(size)));
  };
  const fs::path coff_x86_64 = EXE_FIXTURES / "coff/testdata/coff-x86_64-pc-windows-msvc.obj";
  const fs::path pe = EXE_FIXTURES / "coff/testdata/pe-winapp.exe";
  const fs::path heic = SAMPLES / "heif-viewer-colour-wheel.heic";
  // The low 16 bits of the PE header offset, read little-endian from bytes 0x3C and 0x3D. Two
  // cases below use it: one overwrites the header's signature, and the other cuts the file two
  // bytes into the header.
  const std::uint32_t pe_header = read_bytes(pe)[0x3C] | read_bytes(pe)[0x3D] << 8;

  // The expected types are written out here, not taken from content_type.cc, so a changed string
  // there makes the test fail.
  const char* const TIFF = "image/tiff";
  const char* const EXECUTABLE = "application/x-executable";
  const char* const OBJECT = "application/x-object";
  const char* const MACH_O = "application/x-mach-binary";
  const char* const PE = "application/vnd.microsoft.portable-executable";
  // NONE stands for "no type": the loop compares value_or("") against it.
  const char* const NONE = "";
  // The cases are built as the array is initialised, so every file is written before the loop
  // runs. Each look-alike targets one check. A COFF object cut to 200 bytes breaks the symbol
  // table bound. Writing 0xE0 at offset 16 makes the optional header size nonzero. An ELF object
  // cut to 17 bytes has no readable type. Changing the major brand at offset 8 picks the HEIF
  // variants.
  struct Case {
    const char* name;
    fs::path file;
    const char* type;
  } cases[] = {
      {"classic TIFF, little-endian", SAMPLES / "tiff-viewer-elevation.tif", TIFF},
      {"classic TIFF, big-endian", tiff("mm.tif", {.big_endian = true}), TIFF},
      {"BigTIFF, little-endian", tiff("big.tif", {.bigtiff = true}), TIFF},
      {"BigTIFF, big-endian", tiff("bigmm.tif", {.bigtiff = true, .big_endian = true}), TIFF},
      {"HEIC photo", heic, "image/heic"},
      {"HEIF of major brand mif1", changed(heic, "mif1.heif", 8, "mif1"), "image/heif"},
      {"HEIC sequence", changed(heic, "hevc.heics", 8, "hevc"), "image/heic-sequence"},
      {"ELF executable", EXE_FIXTURES / "elf/testdata/elf-x86_64-gcc-cxx", EXECUTABLE},
      {"ELF library", EXE_FIXTURES / "elf/testdata/elf-x86_64-gcc.so", EXECUTABLE},
      {"ELF library, 32-bit big-endian", EXE_FIXTURES / "elf/testdata/elf-powerpc-linux-gnu.so", EXECUTABLE},
      {"ELF object", EXE_FIXTURES / "elf/testdata/elf-x86_64-gcc.o", OBJECT},
      {"ELF object, big-endian", EXE_FIXTURES / "elf/testdata/elf-s390x-linux-gnu.o", OBJECT},
      {"PE32+ executable", pe, PE},
      {"PE32 executable", EXE_FIXTURES / "coff/testdata/pe32-winapp.exe", PE},
      {"PE library", EXE_FIXTURES / "coff/testdata/pe-winlib.dll", PE},
      {"Mach-O library", EXE_FIXTURES / "macho/testdata/macho-x86_64.dylib", MACH_O},
      {"Mach-O 32-bit object", EXE_FIXTURES / "macho/testdata/macho-i386.o", MACH_O},
      {"Mach-O big-endian executable", EXE_FIXTURES / "macho/testdata/macho-ppc-unixthread", MACH_O},
      {"Mach-O universal", EXE_FIXTURES / "macho/testdata/macho-fat.o", MACH_O},
      {"COFF object, x86-64", coff_x86_64, OBJECT},
      {"COFF object, i386", EXE_FIXTURES / "coff/testdata/coff-i686-pc-windows-msvc.obj", OBJECT},
      {"COFF object, ARM64", EXE_FIXTURES / "coff/testdata/coff-aarch64-pc-windows-msvc.obj", OBJECT},
      {"COFF big object", EXE_FIXTURES / "coff/testdata/coff-bigobj.obj", OBJECT},
      {"XCOFF 32-bit", EXE_FIXTURES / "xcoff/testdata/xcoff32.o", OBJECT},
      {"XCOFF 64-bit", EXE_FIXTURES / "xcoff/testdata/xcoff64.o", OBJECT},
      // Look-alikes and damaged copies.
      {"Java class (the universal magic number)", EXE_FIXTURES / "macho/testdata/java-hello.class", NONE},
      {"AVIF (an ISO file of major brand avif)", changed(heic, "photo.avif", 8, "avif"), NONE},
      {"TIFF cut to 3 bytes", cut(SAMPLES / "tiff-viewer-elevation.tif", "cut.tif", 3), NONE},
      {"TIFF of version 44", changed(SAMPLES / "tiff-viewer-elevation.tif", "v44.tif", 2, ","), NONE},
      {"ELF cut before its type", cut(EXE_FIXTURES / "elf/testdata/elf-x86_64-gcc.o", "cut.o", 17), NONE},
      {"DOS program (no PE header)", changed(pe, "dos.exe", pe_header, "NE"), NONE},
      {"PE whose header lies past the end", cut(pe, "cut.exe", pe_header + 2), NONE},
      {"COFF whose symbol table lies past the end", cut(coff_x86_64, "cut.obj", 200), NONE},
      {"COFF with an optional header", changed(coff_x86_64, "optional.obj", 16, "\xE0"), NONE},
      {"PNG", made("picture.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'}),
       NONE},
      {"text", made("notes.txt", {'I', 'I', ' ', 'n', 'o', 't', 'e', 's', '\n'}), NONE},
      {"empty", made("empty", {}), NONE},
      {"not there", dir.path() / "missing", NONE},
      {"a folder", dir.path(), NONE},
  };
  // Every case goes through file_content_type with a path, so opening, the regular-file test,
  // reading and the file size are tested along with the signatures. A missing file and a directory
  // must also give no type.
  for (const auto& c : cases) {
    const auto type = file_content_type(c.file.string());
    EXPECT_EQ(type.value_or(""), c.type) << c.name;
  }
}

}  // namespace
}  // namespace brindle::host
