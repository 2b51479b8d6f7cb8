// debian/copyright against what the files really hold: code of other
// projects that compilers and linkers put into the committed fixtures and
// the sample, and LLVM's demangler, which the plug-in's own sources pull
// in. Each file's licence is that of the last DEP-5 Files paragraph whose
// pattern matches it; it must name the licences of the foreign code found
// in the file, and no others.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "testing/tool_output.h"

namespace brindle::exe {
namespace {

namespace fs = std::filesystem;

const fs::path ROOT = fs::path(EXE_SOURCE_DIR).parent_path().parent_path().parent_path();

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct FilesParagraph {
  std::vector<std::string> patterns;
  std::set<std::string> licences;  // the License field's names, split at " and "
};

// The Files paragraphs of a DEP-5 file, in order.
std::vector<FilesParagraph> files_paragraphs(const std::string& text) {
  std::vector<FilesParagraph> paragraphs;
  std::istringstream in(text + "\n\n");
  std::string field, value, line;
  std::vector<std::pair<std::string, std::string>> fields;
  const auto close_field = [&] {
    if (!field.empty()) fields.emplace_back(field, value);
    field.clear();
    value.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      close_field();
      FilesParagraph p;
      bool has_files = false;
      for (const auto& [name, v] : fields) {
        if (name == "Files") {
          has_files = true;
          std::istringstream words(v);
          for (std::string w; words >> w;) p.patterns.push_back(w);
        } else if (name == "License") {
          const std::string first_line = v.substr(0, v.find('\n'));
          for (std::size_t at = 0; at <= first_line.size();) {
            const std::size_t and_at = std::min(first_line.find(" and ", at), first_line.size());
            p.licences.insert(first_line.substr(at, and_at - at));
            at = and_at + 5;
          }
        }
      }
      if (has_files) paragraphs.push_back(std::move(p));
      fields.clear();
    } else if (line[0] == ' ' || line[0] == '\t') {
      value += "\n" + line.substr(1);
    } else {
      close_field();
      const std::size_t colon = line.find(':');
      field = line.substr(0, colon);
      value = colon == std::string::npos ? "" : line.substr(colon + 1 + (line[colon + 1] == ' ' ? 1 : 0));
    }
  }
  return paragraphs;
}

// The licences the copyright file gives `relative`, beyond the project's own.
std::set<std::string> foreign_licences(const std::vector<FilesParagraph>& paragraphs, const std::string& relative) {
  std::set<std::string> licences;
  for (const FilesParagraph& p : paragraphs) {
    for (const std::string& pattern : p.patterns) {
      if (::fnmatch(pattern.c_str(), relative.c_str(), 0) == 0) licences = p.licences;
    }
  }
  licences.erase("Expat");
  return licences;
}

const std::string GCC_RUNTIME = "GPL-3+ with GCC-runtime-library-3.1 exception";
const std::string GLIBC_STARTUP = "LGPL-2.1+ with glibc-startup-file exception";
const std::string LLVM = "Apache-2.0 with LLVM exception";

// A file made by a toolchain: a fixture, or the sample.
bool made_by_a_toolchain(const fs::path& file) {
  return file.parent_path().filename() == "testdata" || file.parent_path().filename() == "samples";
}

// Foreign code that a file shows, by a mark that the code leaves.
struct Mark {
  const char* what;
  bool (*found)(const fs::path& file, const std::string& bytes);
  std::set<std::string> licences;
};

const Mark MARKS[] = {
    // crti.o's _init, which gcc's default link brings with crt1.o, crtn.o
    // and GCC's crtbegin and crtend objects.
    {"glibc and GCC start-up files",
     [](const fs::path& file, const std::string& bytes) {
       return made_by_a_toolchain(file) && bytes.starts_with("\x7F" "ELF") &&
              test::run_tool("readelf -d '" + file.string() + "'").find("(INIT)") != std::string::npos;
     },
     {GLIBC_STARTUP, GCC_RUNTIME}},
    // The message of the runtime's pseudo-relocation code, which comes with
    // its start-up code and GCC's cygming-crtbegin and cygming-crtend.
    {"mingw-w64 runtime",
     [](const fs::path& file, const std::string& bytes) {
       return made_by_a_toolchain(file) && bytes.find("Mingw-w64 runtime failure") != std::string::npos;
     },
     {"public-domain", "ZPL-2.1", GCC_RUNTIME}},
    // Sources of the plug-in (not its tests) that compile LLVM's demangler
    // in, or call into its static library.
    {"LLVM's demangler",
     [](const fs::path& file, const std::string& bytes) {
       const std::string name = file.filename().string();
       const bool plug_in_source = (name.ends_with(".cc") || name.ends_with(".h")) && !name.ends_with("_test.cc") &&
                                   file.parent_path().filename() != "testing";
       return plug_in_source && bytes.find("#include <llvm/") != std::string::npos;
     },
     {LLVM}},
};

TEST(Copyright, ForeignCodeInTheFilesHasItsLicence) {
  const std::vector<FilesParagraph> paragraphs = files_paragraphs(contents(ROOT / "debian" / "copyright"));
  ASSERT_FALSE(paragraphs.empty());

  std::vector<fs::path> files = {ROOT / "samples" / "exe-viewer-hello.elf"};
  for (const auto& entry : fs::recursive_directory_iterator(EXE_SOURCE_DIR)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::set<std::string> seen;  // of each mark, to show the check has something to check
  for (const fs::path& file : files) {
    const std::string relative = fs::relative(file, ROOT).string();
    const std::string bytes = contents(file);
    std::set<std::string> needed;
    for (const Mark& mark : MARKS) {
      if (!mark.found(file, bytes)) continue;
      seen.insert(mark.what);
      needed.insert(mark.licences.begin(), mark.licences.end());
    }
    EXPECT_EQ(foreign_licences(paragraphs, relative), needed) << relative;
  }
  EXPECT_EQ(seen.size(), std::size(MARKS));
}

}  // namespace
}  // namespace brindle::exe
