// Test helpers: run an independent tool (readelf, llvm-readobj, llvm-nm,
// llvm-objdump) on a fixture and pick its output apart, so the reader's
// results can be compared with what those tools say about the same file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brindle::exe::test {

// The testdata folder beside the sources of `folder` (for example "main").
std::string testdata(const std::string& folder);
// Fixtures made by real toolchains live in the testdata folder of the
// reader they exercise (elf, coff, macho, xcoff); a name is looked up in
// each in turn.
std::string fixture_path(const std::string& name);
std::vector<std::uint8_t> read_fixture(const std::string& name);
// The names of every fixture of every format, sorted.
std::vector<std::string> fixture_names();

// Standard output of a shell command; fails the test when it cannot run.
std::string run_tool(const std::string& command);
// Runs a shell command for what it makes; fails the test, showing its
// output, when it exits with anything but 0.
bool run_command(const std::string& command);
// The same for `command` followed by the path of a fixture.
std::string run_tool_on(const std::string& command, const std::string& fixture);

std::vector<std::string> lines_of(const std::string& text);
std::vector<std::string> words_of(const std::string& line);

// llvm-readobj's "Key: value" blocks opened by "<block> {", each as a map
// from key to the first word of its value. Nested blocks are flattened:
// their keys join the enclosing block's (first one wins) and their names
// appear as keys with an empty value.
std::vector<std::map<std::string, std::string>> readobj_blocks(const std::string& text, const std::string& block);

std::uint64_t parse_number(const std::string& text);  // decimal, or hex with 0x

}  // namespace brindle::exe::test
