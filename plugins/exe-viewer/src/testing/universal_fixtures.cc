/*
 * Builds universal Mach-O fixtures once per test process in a temporary folder. It compiles the
 * test sources with clang, links dylibs and executables with ld64.lld, and joins them with
 * llvm-lipo. make_all stops at the first failing step and returns the fixtures made so far.
 * universal_fixtures keeps the folder and the list in function-local statics, so both are made on
 * first use and the folder lasts until exit. The 64-bit fixture is derived from lipo's
 * three-object file: slices_of splits it apart and make_universal lays it out again.
 */
#include "testing/universal_fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/tool_output.h"
#include "testing/universal_writer.h"

namespace brindle::exe::test {

namespace {

// Classic header: a 4-byte magic and then a 4-byte slice count.
constexpr std::size_t FAT_HEADER_SIZE = 8;
// Each entry has five 4-byte fields: CPU type, subtype, offset, size and alignment.
constexpr std::size_t FAT_ENTRY_SIZE = 20;

class FixtureFolder {
 public:
  FixtureFolder() {
    char name[] = "/tmp/exe-viewer-universal-XXXXXX";
    // mkdtemp fills in XXXXXX in place. On failure path_ stays empty and the destructor removes
    // nothing.
    if (::mkdtemp(name)) path_ = name;
    EXPECT_FALSE(path_.empty());
  }
  ~FixtureFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The slices of a file in the classic form, as lipo laid them out.
std::vector<ThinSlice> slices_of(const std::vector<std::uint8_t>& fat) {
  std::vector<ThinSlice> out;
  // Entry i starts at 8 + 20 * i, so entry 1 is at byte 28. Its offset is at +8, its size at +12
  // and its alignment at +16.
  for (std::uint64_t i = 0; i < get_be(fat, 4, 4); ++i) {
    std::size_t entry = FAT_HEADER_SIZE + i * FAT_ENTRY_SIZE;
    auto offset = static_cast<std::ptrdiff_t>(get_be(fat, entry + 8, 4));
    auto size = static_cast<std::ptrdiff_t>(get_be(fat, entry + 12, 4));
    // The CPU type and subtype are not copied: make_universal reads them again from each slice's
    // own header.
    out.push_back({{fat.begin() + offset, fat.begin() + offset + size}, static_cast<std::uint32_t>(get_be(fat, entry + 16, 4))});
  }
  return out;
}

std::vector<UniversalFixture> make_all(const std::string& dir) {
  const std::string src = testdata("macho") + "/src/";
  const std::string macos = " -platform_version macos 11.0 11.0";
  std::vector<UniversalFixture> made;
  // run_command makes each failing step a test failure that shows the tool's output.
  auto run = [](const std::string& command) { return run_command(command); };
  for (const char* target : {"x86_64-apple-macos11", "arm64-apple-macos11", "i386-apple-macos10.13"}) {
    // The architecture is the target up to its first '-', so "x86_64-apple-macos11" writes
    // x86_64.o.
    std::string arch = std::string(target).substr(0, std::string(target).find('-'));
    if (!run(UNIVERSAL_CLANG " -target " + std::string(target) + " -O1 -c -o " + dir + "/" + arch + ".o " + src + "macho.c"))
      return made;
  }
  auto lipo = [&](const std::string& name, const std::string& inputs) {
    // A fixture is listed only when its lipo run succeeded.
    if (run(UNIVERSAL_LLVM_LIPO " -create " + inputs + " -output " + dir + "/" + name)) made.push_back({name, dir + "/" + name});
  };
  lipo("objects-2", dir + "/x86_64.o " + dir + "/arm64.o");
  lipo("objects-3", dir + "/x86_64.o " + dir + "/arm64.o " + dir + "/i386.o");
  // objects-3 is the last entry only when the three-object lipo succeeded, so the 64-bit form is
  // derived only from a file that exists.
  if (!made.empty() && made.back().name == "objects-3") {
    // `true` selects the 64-bit table. Each slice keeps the alignment lipo gave it.
    auto wide = make_universal(slices_of(read_bytes(made.back().path)), true);
    std::string path = dir + "/objects-3-fat64";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wide.data()),
                                                static_cast<std::streamsize>(wide.size()));
    made.push_back({"objects-3-fat64", path});
  }

  // A stand-in for libSystem (lazy binding needs dyld_stub_binder), the
  // weakly linked library, then the dylib and an executable that uses it.
  for (const char* arch : {"x86_64", "arm64"}) {
    const std::string a = arch, cc = UNIVERSAL_CLANG " -target " + a + "-apple-macos11 -O1 -c ";
    const std::string ld = UNIVERSAL_LD64_LLD " -arch " + a + macos + " ", at = dir + "/" + a;
    // The order is required. The libSystem stub and the weak dependency must exist before the demo
    // dylib links against them, and the demo dylib must exist before the app links against it. Any
    // failure returns early, leaving out dylib-2 and executable-2.
    if (!run(cc + "-o " + at + "-sys.o " + src + "libsystem_stub.c") ||
        !run(cc + "-o " + at + "-dep.o " + src + "machodep.c") ||
        !run(cc + "-o " + at + "-app.o " + src + "machoapp.c") ||
        !run(ld + "-dylib -install_name /usr/lib/libSystem.B.dylib -o " + at + "-libSystem.dylib " + at + "-sys.o") ||
        !run(ld + "-dylib -install_name /usr/lib/libweakdep.dylib -o " + at + "-libweakdep.dylib " + at + "-dep.o") ||
        !run(ld + "-dylib -install_name /usr/lib/libmachodemo.dylib -o " + at + "-demo.dylib " + at + ".o -weak_library " +
             at + "-libweakdep.dylib " + at + "-libSystem.dylib") ||
        !run(ld + "-o " + at + "-app " + at + "-app.o " + at + "-demo.dylib " + at + "-libSystem.dylib"))
      return made;
  }
  lipo("dylib-2", dir + "/x86_64-demo.dylib " + dir + "/arm64-demo.dylib");
  lipo("executable-2", dir + "/x86_64-app " + dir + "/arm64-app");
  return made;
}

}  // namespace

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<UniversalFixture>& universal_fixtures() {
  // The folder is declared first, so it is destroyed after the list and is removed at exit, after
  // every use.
  static const FixtureFolder folder;
  static const std::vector<UniversalFixture> made = make_all(folder.path());
  return made;
}

std::vector<std::uint8_t> universal_fixture(const std::string& name) {
  // The list is searched by name, and the file is read fresh on every call.
  for (const auto& f : universal_fixtures())
    if (f.name == name) return read_bytes(f.path);
  ADD_FAILURE() << "no universal fixture " << name;
  return {};
}

}  // namespace brindle::exe::test
