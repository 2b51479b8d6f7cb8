// Damaged files: every fixture cut short at many points and with header
// bytes overwritten. Each must still give a report (or the one-line failure)
// without crashing, hanging or reading outside the buffer; the sanitizer
// build runs the same cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "main/report.h"
#include "testing/damage.h"
#include "testing/tool_output.h"

namespace brindle::exe {
namespace {

void expect_report(const std::vector<std::uint8_t>& bytes, const std::string& what) {
  // A copy of exactly the damaged length, so reading past it is caught.
  std::vector<std::uint8_t> exact(bytes);
  std::string r = build_report(Bytes(exact));
  ASSERT_FALSE(r.empty()) << what;
  ASSERT_EQ(r.back(), '\n') << what;
  if (!r.starts_with("Failed to parse executable: ")) {
    ASSERT_TRUE(r.ends_with("\n\n")) << what;
  }
}

TEST(HostileInput, TruncatedFixtures) {
  auto names = test::fixture_names();
  ASSERT_GE(names.size(), 25u);
  for (const auto& name : names)
    for (const auto& d : test::cut_copies(test::read_fixture(name), 150)) expect_report(d.bytes, name + " " + d.what);
}

TEST(HostileInput, CorruptedHeaders) {
  std::mt19937 rng(20261211);
  for (const auto& name : test::fixture_names())
    for (const auto& d : test::overwritten_copies(test::read_fixture(name), 200, rng))
      expect_report(d.bytes, name + " " + d.what);
}

// Inputs that once broke the object-file library, kept as they were found.
TEST(HostileInput, RegressionInputs) {
  for (const auto& e : std::filesystem::directory_iterator(test::testdata("main"))) {
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty()) << e.path();
    expect_report(bytes, e.path().filename());
  }
}

}  // namespace
}  // namespace brindle::exe
