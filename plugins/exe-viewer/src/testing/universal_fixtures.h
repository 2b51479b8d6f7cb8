// Universal Mach-O files made at test time by real tools, from the sources
// in macho/testdata/src: clang objects for x86-64, arm64 and i386, and
// ld64.lld dylibs and executables for x86-64 and arm64 (with imports,
// exports and a weakly linked library), joined by llvm-lipo -create. The
// tools are the release's (UNIVERSAL_CLANG, UNIVERSAL_LD64_LLD and
// UNIVERSAL_LLVM_LIPO, from the build). llvm-lipo -create writes no 64-bit
// form, so that one is lipo's three-object file re-laid by make_universal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brindle::exe::test {

struct UniversalFixture {
  std::string name;  // "objects-2", "objects-3", "objects-3-fat64", "dylib-2", "executable-2"
  std::string path;
};

// Made once per test process in a folder removed at exit; a tool that
// fails is a test failure, and the list then holds what was made.
const std::vector<UniversalFixture>& universal_fixtures();
// The bytes of the fixture named `name` (empty, and a test failure, if
// there is none).
std::vector<std::uint8_t> universal_fixture(const std::string& name);

std::vector<std::uint8_t> read_bytes(const std::string& path);

}  // namespace brindle::exe::test
