// The host sends a file to exe-viewer by its content type, and exe-viewer
// picks a reader by its file kind: both come from one set of signatures,
// and here every fixture of exe-viewer's, every bundled sample and a few
// edited copies go through both. A file the host types as an executable or
// object is one exe-viewer recognises, and the other way round, except for
// a COFF object whose tables lie outside the file, which the host leaves
// untyped since a machine number alone types too many files (exe-viewer's
// reader then reports the damage itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "macho/universal.h"
#include "object/file_kind.h"
#include "plugin_host/content_type.h"
#include "plugin_host/testing/scratch_dir.h"

namespace brindle::exe {
namespace {

namespace fs = std::filesystem;
using Data = std::vector<std::uint8_t>;

Data read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Data((std::istreambuf_iterator<char>(in)), {});
}

bool executable_type(const std::string& type) {
  return type == "application/x-executable" || type == "application/x-object" ||
         type == "application/x-mach-binary" || type == "application/vnd.microsoft.portable-executable";
}

// What exe-viewer makes of a file: its kind's reader, a universal file's
// table, or the text it refuses the file with.
std::string exe_viewer_kind(const Data& data) {
  if (is_universal(data)) return "Mach-O universal";
  auto kind = detect_file_kind(data);
  if (!kind) return "refused: " + kind.error();
  switch (*kind) {
    case FileKind::coff: return "COFF";
    case FileKind::coff_big: return "big-object COFF";
    case FileKind::elf32: return "ELF 32-bit";
    case FileKind::elf64: return "ELF 64-bit";
    case FileKind::macho32: return "Mach-O 32-bit";
    case FileKind::macho64: return "Mach-O 64-bit";
    case FileKind::pe32: return "PE32";
    case FileKind::pe64: return "PE32+";
    case FileKind::xcoff32: return "XCOFF 32-bit";
    case FileKind::xcoff64: return "XCOFF 64-bit";
  }
  return "?";
}

TEST(FileKindAgreement, TheHostTypesForExeViewerWhatExeViewerReads) {
  host::testing::ScratchDir dir;
  std::vector<fs::path> files;
  for (const fs::path& root : {fs::path(EXE_SOURCE_DIR), fs::path(SAMPLES_DIR)})
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file() && entry.path().parent_path().filename() == "testdata") files.push_back(entry.path());
  for (const auto& entry : fs::directory_iterator(SAMPLES_DIR)) files.push_back(entry.path());
  // Copies of the x86-64 COFF object with other machines: PowerPC, which
  // exe-viewer reads, and ARM (0x01C0) and ARM64X, which it does not.
  const fs::path coff = fs::path(EXE_SOURCE_DIR) / "coff/testdata/coff-x86_64-pc-windows-msvc.obj";
  for (const auto& [name, machine] : {std::pair{"coff-powerpc.obj", 0x01F0}, {"coff-arm.obj", 0x01C0},
                                      {"coff-arm64x.obj", 0xA64E}}) {
    Data data = read_all(coff);
    data[0] = machine & 0xFF;
    data[1] = machine >> 8;
    std::ofstream(dir.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
    files.push_back(dir.path() / name);
  }
  // And one cut inside its symbol table.
  {
    const Data data = read_all(coff);
    std::ofstream(dir.path() / "coff-cut.obj", std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 200);
    files.push_back(dir.path() / "coff-cut.obj");
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 40u);

  std::string table;
  int typed = 0;
  for (const auto& file : files) {
    const Data data = read_all(file);
    const std::string type = host::content_type(std::span(data).first(std::min(data.size(), host::CONTENT_HEAD_BYTES)),
                                                data.size())
                                 .value_or("-");
    const std::string kind = exe_viewer_kind(data);
    const bool exe_reads = !kind.starts_with("refused");
    table += "| " + file.filename().string() + " | " + type + " | " + kind + " |\n";
    typed += executable_type(type);
    const bool implausible_coff = kind == "COFF" && type == "-";
    if (implausible_coff) {
      EXPECT_EQ(file.filename(), "coff-cut.obj") << "only the cut copy has tables outside the file";
      continue;
    }
    EXPECT_EQ(executable_type(type), exe_reads) << file << ": the host types it " << type << ", exe-viewer: " << kind;
  }
  EXPECT_GT(typed, 30);
  RecordProperty("table", table);
  std::printf("%s", table.c_str());
}

}  // namespace
}  // namespace brindle::exe
