#include <gtest/gtest.h>

#include "demangle/demangle.h"
#include "demangle/demangle_limits.h"
#include "demangle/rust_v0_bound.h"

namespace brindle::exe {
namespace {

TEST(DemangleSymbol, KnownNames) {
  struct Case {
    const char* name;
    const char* expected;  // nullptr: no demangled line
  } cases[] = {
      // Itanium C++.
      {"_ZN3foo3barEv", "foo::bar()"},
      {"_ZNK3foo6Widget4sizeEv", "foo::Widget::size() const"},
      {"__Z3foov", "foo()"},  // Mach-O's extra underscore
      {"_Z5twiceIiET_S0_", "int twice<int>(int)"},
      // Plain C names and bare type codes are left alone.
      {"printf", nullptr},
      {"f", nullptr},
      {"main", nullptr},
      // Rust legacy paths: the hash element is dropped, escapes decoded.
      {"_ZN3std2io5stdio6_print17h1234567890abcdefE", "std::io::stdio::_print"},
      {"_ZN4core3ptr85drop_in_place$LT$std..rt..lang_start$LT$$LP$$RP$$GT$..$u7b$$u7b$closure$u7d$$u7d$$GT$"
       "17h0123456789abcdefE",
       "core::ptr::drop_in_place<std::rt::lang_start<()>::{{closure}}>"},
      {"_ZN4test15$RF$$BP$$SP$$C$E", "test::&*@,"},
      {"ZN3foo3barE", "foo::bar"},
      {"__ZN3foo3barE", "foo::bar"},
      // A hash of the wrong length is an ordinary element.
      {"_ZN3foo3bar16h0123456789abcdeE", "foo::bar::h0123456789abcde"},
      // ThinLTO suffixes of hex digits and '@' are removed; other dotted
      // suffixes stay.
      {"_ZN3foo3bar17h0123456789abcdefE.llvm.1A2B@3C", "foo::bar"},
      {"_ZN3foo3barE.cold.1", "foo::bar.cold.1"},
      // Only a name's one ".llvm." suffix is a ThinLTO hash.
      {"_ZN3foo3barE.llvm.12.llvm.34", "foo::bar.llvm.12.llvm.34"},
      // Rust v0.
      {"_RNvCs15kBYyAo9fc_7mycrate7example", "mycrate::example"},
      {"_RNvNtCs1234_7mycrate3foo3bar", "mycrate::foo::bar"},
      // Malformed: a length running past the end, a non-digit element.
      {"_ZN3foo3bar17h0123456789abcdeE", nullptr},
      {"_ZN99999999999999999999999foo", nullptr},
      {"_ZNxE", nullptr},
  };
  for (const auto& c : cases) {
    auto got = demangle_symbol(c.name);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.name << " gave " << *got;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, c.expected) << c.name;
    }
  }
}

TEST(DemangleSymbol, HostileNamesNeitherCrashNorHang) {
  // Nesting deep enough to exhaust the stack of an unbounded parser.
  std::string deep = "_Z1f" + std::string(200000, 'P') + "i";
  EXPECT_FALSE(demangle_symbol(deep).has_value());
  std::string templates = "_Z1f";
  for (int i = 0; i < 50000; ++i) templates += "I1a";
  EXPECT_FALSE(demangle_symbol(templates).has_value());

  // A legacy path as long as a name may be: linear work, full result; one
  // element more and the name is not demangled at all.
  constexpr std::size_t ELEMENTS = (MAX_MANGLED_NAME_BYTES - 4) / 4;
  std::string longest = "_ZN";
  for (std::size_t i = 0; i < ELEMENTS; ++i) longest += "3abc";
  longest += "E";
  auto got = demangle_symbol(longest);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), ELEMENTS * 5 - 2);
  EXPECT_FALSE(demangle_symbol(longest.insert(3, "3abc")).has_value());

  // Back-references that double the printed text at every level: 40
  // levels would print about 10^12 characters; 10 levels print 61 kB.
  auto substitution = [](int index) {  // S_, S0_, S1_, ... in base 36
    if (index == 0) return std::string("S_");
    std::string digits;
    for (int i = index - 1; digits.empty() || i > 0; i /= 36) digits.insert(0, 1, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i % 36]);
    return "S" + digits + "_";
  };
  auto doubling = [&](int levels) {
    std::string name = "_Z1fPFviiE";
    for (int k = 0, index = 1; k < levels; ++k, index += 2)
      name += "PFv" + substitution(index) + substitution(index) + "E";
    return name;
  };
  EXPECT_FALSE(demangle_symbol(doubling(40)).has_value());
  auto ten = demangle_symbol(doubling(10));
  ASSERT_TRUE(ten.has_value());
  EXPECT_EQ(ten->size(), 61301u);

  // The same doubling through a 100 KB class name: few enough name parts,
  // but a hundred megabytes of text.
  std::string long_class = "_Z1fP100000" + std::string(100000, 'x') + "PFvS0_S0_E";
  for (int k = 0, index = 1; k < 15; ++k, index += 2)
    long_class += "PFv" + substitution(index) + substitution(index) + "E";
  EXPECT_FALSE(demangle_symbol(long_class).has_value());

  // Moderate nesting that real code can produce still demangles.
  std::string pointers = "_Z1f" + std::string(40, 'P') + "iv";
  EXPECT_TRUE(demangle_symbol(pointers).has_value());
}

// A Rust v0 name whose tuples each refer twice to the tuple before them:
// `levels` levels print about 2^levels types.
std::string v0_doubling(int levels) {
  auto base62 = [](std::size_t v) {
    if (v == 0) return std::string("_");
    std::string digits;
    for (v -= 1; digits.empty() || v > 0; v /= 62)
      digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 62]);
    return digits + "_";
  };
  std::string input = "IC1a";
  std::size_t previous = input.size();
  input += "h";
  for (int k = 0; k < levels; ++k) {
    std::size_t here = input.size();
    input += "TB" + base62(previous) + "B" + base62(previous) + "E";
    previous = here;
  }
  return "_R" + input + "E";
}

TEST(DemangleSymbol, RustBackReferencesAreMeasuredFirst) {
  auto two = demangle_symbol(v0_doubling(2));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(*two, "a::<u8, (u8, u8), ((u8, u8), (u8, u8))>");
  auto twelve = demangle_symbol(v0_doubling(12));
  ASSERT_TRUE(twelve.has_value());
  EXPECT_GT(twelve->size(), 40000u);
  // Forty levels would print terabytes.
  EXPECT_FALSE(demangle_symbol(v0_doubling(40)).has_value());
}

// The measured bound is never below what is printed.
TEST(DemangleSymbol, RustBoundCoversThePrintedText) {
  const std::string names[] = {
      "_RNvCs15kBYyAo9fc_7mycrate7example",
      "_RNvNtCs1234_7mycrate3foo3bar",
      "_RINvNtC3std3mem8align_ofjdE",
      "_RNvMNtCs1234_7mycrate3fooNtB2_3Bar3new",
      "_RNvXCs1234_7mycrateINtB2_6WidgetlENtNtC4core3fmt7Display3fmt",
      "_RINvC1a1fFG0_RL0_hRL1_hEuE",
      "_RINvC1a1fDNtC1b5TraitEL_E",
      "_RINvC1a1fKj1f_Kc61_Kb1_Kln2a_KpE",
      "_RNvC1a4main.llvm.123",
      "_RNvNvC1a1bu6ab_cde",
      v0_doubling(3),
      v0_doubling(9),
  };
  for (const auto& name : names) {
    auto bound = rust_v0_printed_bound(name);
    auto printed = demangle_symbol(name);
    ASSERT_TRUE(printed.has_value()) << name;
    ASSERT_TRUE(bound.has_value()) << name;
    EXPECT_GE(*bound, printed->size()) << name << " printed " << *printed;
  }
}

}  // namespace
}  // namespace brindle::exe
