/*
 * Finds test fixtures in per-format testdata folders, runs shell commands through popen, and takes
 * their text output apart into lines, words and llvm-readobj key/value blocks. fixture_path is the
 * single lookup that read_fixture and run_tool_on go through. Failures are recorded as non-fatal
 * gtest failures, and each helper still returns a usable fallback (the bare name, an empty string,
 * false), so the test keeps running.
 */
#include "testing/tool_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace brindle::exe::test {

namespace {

// The search order: when the same name is in two folders, the earlier folder wins.
constexpr const char* FORMAT_FOLDERS[] = {"elf", "coff", "macho", "xcoff"};

}  // namespace

std::string testdata(const std::string& folder) { return std::string(EXE_SOURCE_DIR) + "/" + folder + "/testdata"; }

std::string fixture_path(const std::string& name) {
  for (const char* folder : FORMAT_FOLDERS) {
    std::string path = testdata(folder) + "/" + name;
    if (std::filesystem::is_regular_file(path)) return path;
  }
  ADD_FAILURE() << "no fixture named " << name;
  // The bare name is returned, so the caller carries on and fails again when it opens or runs on
  // it.
  return name;
}

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const char* folder : FORMAT_FOLDERS) {
    for (const auto& e : std::filesystem::directory_iterator(testdata(folder)))
      if (e.is_regular_file()) names.push_back(e.path().filename());
  }
  // directory_iterator gives no defined order, so sorting makes the list repeatable. A name found
  // in two folders appears twice.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> read_fixture(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string run_tool(const std::string& command) {
  // Standard error is discarded, so only standard output is collected. The pclose deleter closes
  // the pipe and waits for the child. The exit status is not checked here.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
  EXPECT_TRUE(pipe) << command;
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  // Any empty output counts as a failure, whatever the command's exit status.
  EXPECT_FALSE(out.empty()) << "no output from: " << command;
  return out;
}

bool run_command(const std::string& command) {
  // Standard error is merged into the output, so the failure message shows what the command
  // printed.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  EXPECT_TRUE(pipe) << command;
  if (!pipe) return false;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  // release() hands the pipe over so the deleter does not pclose it a second time. The status is
  // the wait status, which is 0 only for a normal exit with code 0.
  int status = pclose(pipe.release());
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return status == 0;
}

std::string run_tool_on(const std::string& command, const std::string& fixture) {
  return run_tool(command + " " + fixture_path(fixture));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<std::map<std::string, std::string>> readobj_blocks(const std::string& text, const std::string& block) {
  std::vector<std::map<std::string, std::string>> out;
  // depth counts the open braces and brackets within the current matching block; 0 means the loop
  // is outside any block.
  int depth = 0;
  for (const auto& line : lines_of(text)) {
    auto w = words_of(line);
    if (w.empty()) continue;
    if (depth == 0) {
      // Only a line that is exactly the block's name followed by "{" opens a new map. Other
      // top-level lines are skipped.
      if (w.size() == 2 && w[0] == block && w[1] == "{") {
        out.emplace_back();
        depth = 1;
      }
      continue;
    }
    if (w.back() == "{" || w.back() == "[") {
      ++depth;
      out.back()[w[0]] = "";  // a nested block is noted under its name
      continue;
    }
    if (w[0] == "}" || w[0] == "]") {
      // Closing the outermost level ends the block. Inner closers fall through, but without a
      // colon they add nothing.
      if (--depth == 0) continue;
    }
    // "Key: value", where the key may hold spaces ("Value (RelocatableAddress)").
    auto colon = line.find(": ");
    // A line such as "Name:" with nothing after the colon yields a key with an empty value.
    if (colon == std::string::npos && line.ends_with(":")) colon = line.size() - 1;
    if (colon != std::string::npos) {
      auto key_words = words_of(line.substr(0, colon));
      auto value_words = words_of(line.substr(colon + 1));
      std::string key;
      for (const auto& k : key_words) key += (key.empty() ? "" : " ") + k;
      // A repeated key keeps its first value. Only the value's first word is kept, so "Type:
      // Function (0x2)" stores "Function".
      if (!key.empty() && !out.back().contains(key)) out.back()[key] = value_words.empty() ? "" : value_words[0];
    }
  }
  return out;
}

std::uint64_t parse_number(const std::string& text) {
  // A leading 0 does not mean octal: "017" gives 17, while "0x1F" gives 31. Text that is not a
  // number makes stoull throw.
  return std::stoull(text, nullptr, text.starts_with("0x") || text.starts_with("0X") ? 16 : 10);
}

}  // namespace brindle::exe::test
