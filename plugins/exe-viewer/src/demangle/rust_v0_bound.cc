/*
 * Walks a Rust v0 name once, without printing it, and adds up an upper bound of the bytes its
 * demangled form can take. Measure holds the input after "_R" and a cursor; path, type and
 * constant each parse one grammar item through remembered, which stores per kind and start
 * position where the item ends and what it prints, so a `B` back-reference to a position already
 * measured costs one lookup. Errors are sticky: fail sets error_, after which look yields 0,
 * remembered refuses at once and run reports nothing. While print_ is false, items are parsed for
 * their extent only and count as 0. rust_v0_printed_bound strips "_R" and any dotted suffix,
 * measures the rest and adds an allowance for the suffix.
 */
#include "demangle/rust_v0_bound.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace brindle::exe {

namespace {

// The demangler's own nesting limit.
constexpr unsigned MAX_DEPTH = 500;
// Sizes stop growing here; anything this large is refused anyway.
constexpr std::uint64_t SATURATED = std::uint64_t{1} << 62;
// The longest texts printed for a fixed-width item.
constexpr std::uint64_t LIFETIME_TEXT = 22;   // "'z" and a 20-digit number
constexpr std::uint64_t BASIC_TYPE_TEXT = 5;  // "isize", "usize"
constexpr std::uint64_t DECIMAL_TEXT = 20;
constexpr std::uint64_t CHAR_TEXT = 12;       // "'\u{10ffff}'"
constexpr std::uint64_t NAMESPACE_TEXT = 40;  // "::{closure:" … "#" number "}"

// Sizes are added only here, so they never pass SATURATED; two values at or below 2^62 add to at
// most 2^63, which fits in 64 bits.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return std::min(a + b, SATURATED); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ident_char(char c) { return is_digit(c) || is_lower(c) || is_upper(c) || c == '_'; }
// type() tests this before its switch, so every lowercase letter but these five is read as a basic
// type of at most BASIC_TYPE_TEXT bytes.
bool is_basic_type(char c) { return is_lower(c) && c != 'g' && c != 'k' && c != 'q' && c != 'r' && c != 'w'; }
bool is_integer_type(char c) { return std::string_view("ahijlmnostxy").find(c) != std::string_view::npos; }

// Indexes memo_, one table per kind; KINDS is the count.
enum Kind { PATH, TYPE, CONSTANT, KINDS };

class Measure {
 public:
  explicit Measure(std::string_view input) : in_(input) {
    // One entry for each start position plus one past the end, all unknown at first.
    for (auto& m : memo_) m.assign(in_.size() + 1, Memo{});
  }

  std::optional<std::uint64_t> run() {
    std::uint64_t size = path();
    if (pos_ != in_.size()) {
      // The instantiating crate: parsed, never printed.
      print_ = false;
      path();
    }
    // Bytes left over after the crate path mean the name does not follow the grammar.
    if (error_ || pos_ != in_.size()) return std::nullopt;
    return size;
  }

 private:
  // Each position parsed as one kind prints the same text wherever the
  // parse starts from, up to a few characters the bounds above include, so
  // the size is kept for the back-references that come back to it.
  struct Memo {
    enum State : std::uint8_t { unknown, running, known } state = unknown;
    std::size_t end = 0;
    std::uint64_t size = 0;
  };

  template <class Body>
  std::uint64_t remembered(Kind kind, Body&& body) {
    // depth_ counts only nested remembered items, so a deeply nested name fails here instead of
    // exhausting the stack.
    if (error_ || depth_ >= MAX_DEPTH) return fail();
    Memo& m = memo_[kind][pos_];
    // The memo is read and written only while printing: items parsed with print_ false return 0,
    // and storing that would let a later printed back-reference to the same position count it as
    // 0.
    if (print_) {
      if (m.state == Memo::known) {
        pos_ = m.end;
        return m.size;
      }
      // The item at this position is still being parsed, so a back-reference has led back into it;
      // the cycle would never end, so it fails.
      if (m.state == Memo::running) return fail();  // refers back into itself
      m.state = Memo::running;
    }
    ++depth_;
    std::uint64_t size = body();
    --depth_;
    // A failed parse leaves the entry unknown rather than storing a partial size.
    if (print_) m = error_ ? Memo{} : Memo{Memo::known, pos_, size};
    return print_ ? size : 0;
  }

  std::uint64_t fail() {
    error_ = true;
    return 0;
  }

  // Returning 0 past the end or after an error means no consume_if can match, so loops waiting for
  // 'E' or '_' stop.
  char look() const { return !error_ && pos_ < in_.size() ? in_[pos_] : 0; }
  char consume() {
    if (error_ || pos_ >= in_.size()) return static_cast<char>(fail());
    return in_[pos_++];
  }
  bool consume_if(char c) {
    if (look() != c) return false;
    ++pos_;
    return true;
  }

  // <base-62-number> = {<0-9a-zA-Z>} "_"
  std::uint64_t base62() {
    // "_" alone is 0; otherwise the digits' value plus one: "0_" gives 1, "a_" gives 11, "10_"
    // gives 63.
    if (consume_if('_')) return 0;
    std::uint64_t value = 0;
    while (!error_) {
      char c = consume();
      if (c == '_') break;
      std::uint64_t digit = is_digit(c) ? c - '0' : is_lower(c) ? 10 + (c - 'a') : is_upper(c) ? 36 + (c - 'A') : 62;
      // A character outside 0-9a-zA-Z maps to 62 and fails, as does a digit that would overflow 64
      // bits.
      if (digit == 62 || value > (std::numeric_limits<std::uint64_t>::max() - digit) / 62) return fail();
      value = value * 62 + digit;
    }
    // The added one would wrap to 0.
    if (value == std::numeric_limits<std::uint64_t>::max()) return fail();
    return value + 1;
  }

  // Absent tag gives 0, otherwise the number plus one: "G_" gives 1, "G0_" gives 2.
  std::uint64_t optional_base62(char tag) { return consume_if(tag) ? plus(base62(), 1) : 0; }

  std::uint64_t decimal() {
    if (!is_digit(look())) return fail();
    // A leading '0' is the whole number: "05" reads as 0 and leaves '5' for the caller.
    if (consume_if('0')) return 0;
    std::uint64_t value = 0;
    while (is_digit(look())) {
      std::uint64_t d = static_cast<std::uint64_t>(consume() - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return fail();
      value = value * 10 + d;
    }
    return value;
  }

  // <hex-number>; returns the number of digits.
  std::uint64_t hex_digits() {
    std::size_t start = pos_;
    // Only "0_" may start with a zero, counted as one digit; "1f_" gives 2, and the closing '_' is
    // not counted.
    if (consume_if('0')) return consume_if('_') ? 1 : fail();
    while (!error_ && !consume_if('_')) {
      char c = consume();
      if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return fail();
    }
    return pos_ - start - 1;
  }

  // <undisambiguated-identifier> = ["u"] <decimal-number> ["_"] <bytes>
  std::uint64_t identifier() {
    bool punycode = consume_if('u');
    std::uint64_t bytes = decimal();
    // A '_' after the length is skipped and not counted in the bytes.
    consume_if('_');
    // The length may not run past the end of the input.
    if (error_ || bytes > in_.size() - pos_) return fail();
    std::string_view s = in_.substr(pos_, bytes);
    pos_ += bytes;
    if (!std::all_of(s.begin(), s.end(), is_ident_char)) return fail();
    if (!punycode) return bytes;
    if (bytes > MAX_PUNYCODE_BYTES) return fail();
    // The factor 4 is the longest UTF-8 encoding of one code point.
    return 4 * bytes;  // each input byte decodes to at most one code point
  }

  std::uint64_t backref(Kind kind) {
    // The position of the 'B' just consumed.
    std::size_t here = pos_ - 1;
    std::uint64_t target = base62();
    // Offsets count from just after "_R" and may not point past the 'B'; a target that leads back
    // into an item still being parsed is caught by its running memo state.
    if (error_ || target >= here + 1 || target >= pos_) return fail();
    // While not printing only the target is checked; nothing is parsed there.
    if (!print_) return 0;
    std::size_t saved = pos_;
    pos_ = static_cast<std::size_t>(target);
    std::uint64_t size = kind == PATH ? path() : kind == TYPE ? type() : constant();
    // The cursor returns to just after the base-62 number, so parsing goes on from there.
    pos_ = saved;
    return size;
  }

  std::uint64_t binder() {
    std::uint64_t n = optional_base62('G');
    if (error_ || n == 0) return 0;
    // A count of lifetimes as large as the whole input is refused, which also keeps the product
    // below it from growing large.
    if (n >= in_.size()) return fail();
    return plus(6, n * (LIFETIME_TEXT + 2));  // "for<" lifetimes "> "
  }

  std::uint64_t path() {
    return remembered(PATH, [&]() -> std::uint64_t {
      switch (consume()) {
        case 'C':
          // A crate disambiguator is parsed but never printed.
          optional_base62('s');
          return identifier();
        case 'M':
          // The impl's own path is not printed; 2 covers the "<" and ">" around the self type.
          impl_path();
          return plus(2, type());
        case 'X': {
          impl_path();
          std::uint64_t t = type();
          // 6 covers "<", " as " and ">".
          return plus(plus(6, t), path());
        }
        case 'Y': {
          std::uint64_t t = type();
          return plus(plus(6, t), path());
        }
        case 'N': {
          char ns = consume();
          // The namespace tag must be a letter.
          if (!is_lower(ns) && !is_upper(ns)) return fail();
          std::uint64_t size = path();
          optional_base62('s');
          return plus(plus(size, identifier()), NAMESPACE_TEXT);
        }
        case 'I': {
          std::uint64_t size = plus(path(), 4);  // "::<" and ">"
          while (!error_ && !consume_if('E')) size = plus(size, plus(2, generic_arg()));
          return size;
        }
        case 'B':
          return backref(PATH);
        default:
          return fail();
      }
    });
  }

  // Parsed and never printed.
  void impl_path() {
    // print_ is restored rather than set back to true, so inside an unprinted parse it stays off.
    bool saved = print_;
    print_ = false;
    optional_base62('s');
    path();
    print_ = saved;
  }

  std::uint64_t generic_arg() {
    if (consume_if('L')) {
      base62();
      return LIFETIME_TEXT;
    }
    if (consume_if('K')) return constant();
    return type();
  }

  std::uint64_t type() {
    return remembered(TYPE, [&]() -> std::uint64_t {
      // Kept so that the default case can reread the letter as the start of a path.
      std::size_t start = pos_;
      char c = consume();
      if (is_basic_type(c)) return BASIC_TYPE_TEXT;
      switch (c) {
        case 'A': {
          std::uint64_t t = type();
          // 4 covers "[", "; " and "]".
          return plus(plus(4, t), constant());
        }
        case 'S':
          return plus(2, type());
        case 'T': {
          std::uint64_t size = 3;
          while (!error_ && !consume_if('E')) size = plus(size, plus(2, type()));
          return size;
        }
        case 'R':
        case 'Q': {
          std::uint64_t size = 5;  // "&" and "mut "
          if (consume_if('L')) {
            base62();
            // One more for the space after the lifetime.
            size += LIFETIME_TEXT + 1;
          }
          return plus(size, type());
        }
        case 'P':
          return plus(7, type());
        case 'O':
          return plus(5, type());
        case 'F':
          return fn_signature();
        case 'D': {
          std::uint64_t size = dyn_bounds();
          // A dyn type must end with a lifetime; 3 covers its " + ".
          if (!consume_if('L')) return fail();
          base62();
          return plus(size, 3 + LIFETIME_TEXT);
        }
        case 'B':
          return backref(TYPE);
        default:
          // Anything else is a path spelling a type, reparsed from its first letter.
          pos_ = start;
          return path();
      }
    });
  }

  std::uint64_t fn_signature() {
    // The 7 for "unsafe " is counted whether or not it is printed, which keeps the result an upper
    // bound.
    std::uint64_t size = plus(binder(), 7);  // "unsafe "
    // 10 covers extern, the quotes and the spaces; ABI 'C' is one character, any other is an
    // identifier.
    if (consume_if('K')) size = plus(size, 10 + (consume_if('C') ? 1 : identifier()));  // extern "…"
    size = plus(size, 4);                                                               // "fn(" ")"
    while (!error_ && !consume_if('E')) size = plus(size, plus(2, type()));
    // 'u' marks a unit return, which prints nothing; otherwise 4 covers " -> ".
    if (!consume_if('u')) size = plus(size, plus(4, type()));
    return size;
  }

  std::uint64_t dyn_bounds() {
    std::uint64_t size = plus(4, binder());  // "dyn "
    while (!error_ && !consume_if('E')) size = plus(size, plus(3, dyn_trait()));
    return size;
  }

  std::uint64_t dyn_trait() {
    std::uint64_t size = plus(path(), 1);
    while (!error_ && consume_if('p')) {
      std::uint64_t name = identifier();
      // Each 'p' is an associated type binding.
      size = plus(size, plus(plus(5, name), type()));  // ", " name " = " type
    }
    return size;
  }

  std::uint64_t constant() {
    return remembered(CONSTANT, [&]() -> std::uint64_t {
      char c = consume();
      if (is_integer_type(c)) {
        consume_if('n');
        // An optional 'n' marks a negative value; the allowance is DECIMAL_TEXT plus 3 plus one
        // per hex digit.
        return plus(3 + DECIMAL_TEXT, hex_digits());
      }
      switch (c) {
        case 'b':
          hex_digits();
          return 5;
        case 'c':
          // More than six hex digits is more than any code point needs, so it fails.
          return hex_digits() > 6 ? fail() : CHAR_TEXT;
        case 'p':
          return 1;
        case 'B':
          return backref(CONSTANT);
        default:
          return fail();
      }
    });
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  bool error_ = false;
  bool print_ = true;
  unsigned depth_ = 0;
  std::vector<Memo> memo_[KINDS];
};

}  // namespace

std::optional<std::uint64_t> rust_v0_printed_bound(std::string_view mangled) {
  if (!mangled.starts_with("_R")) return std::nullopt;
  std::string_view rest = mangled.substr(2);
  std::size_t dot = rest.find('.');
  std::string_view input = rest.substr(0, dot);
  // " (" suffix ")" after the name.
  std::uint64_t suffix = dot == std::string_view::npos ? 0 : rest.size() - dot + 3;
  auto size = Measure(input).run();
  if (!size) return std::nullopt;
  // Saturating, like every sum here.
  return plus(*size, suffix);
}

}  // namespace brindle::exe
