/*
 * Checks thousands grouping at digit-count boundaries and the uint64 maximum, UTF-8 validation and
 * lossy replacement on ill-formed, truncated, surrogate and overlong input, and both hex forms.
 */
#include <gtest/gtest.h>

#include "main/report.h"
#include "object/text.h"

namespace brindle::exe {
namespace {

TEST(GroupThousands, InsertsCommasEveryThreeDigits) {
  struct Case {
    std::uint64_t n;
    const char* text;
  } cases[] = {{0, "0"},           {999, "999"},         {1000, "1,000"},
               {1234567, "1,234,567"}, {100000, "100,000"}, {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) EXPECT_EQ(group_thousands(c.n), c.text) << c.n;
}

TEST(Utf8, LossyReplacesEachIllFormedSubpart) {
  EXPECT_EQ(utf8_lossy("plain"), "plain");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(utf8_lossy("x\xE2\x80"), "x\xEF\xBF\xBD");
  // Surrogates and overlongs are not UTF-8.
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  // C0 can never lead a well-formed sequence, so this overlong form fails at its first byte.
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));
  EXPECT_TRUE(is_valid_utf8("\xE2\x80\x94"));
}

TEST(HexForms, PaddedAndPlain) {
  EXPECT_EQ(hex18(0x1234), "0x0000000000001234");
  EXPECT_EQ(hex(0xABC), "0xabc");
  // Zero still yields one digit after the prefix.
  EXPECT_EQ(hex(0), "0x0");
}

}  // namespace
}  // namespace brindle::exe
