#include "demangle/rust_demangle.h"

#include <cctype>

#include "demangle/demangle_limits.h"
#include "demangle/llvm_demangle_api.h"
#include "demangle/rust_v0_bound.h"

namespace brindle::exe {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ThinLTO renames internal symbols by appending ".llvm." and a hash: the
// one ".llvm." of the name, followed by hexadecimal digits and '@' to the
// end. Looked for from the end, since most names have no such suffix.
std::string_view strip_llvm_suffix(std::string_view s) {
  static constexpr std::string_view LLVM_SUFFIX = ".llvm.";
  std::size_t tail = s.size();
  while (tail > 0 && (is_hex(s[tail - 1]) || s[tail - 1] == '@')) --tail;
  if (tail < LLVM_SUFFIX.size() || s.substr(tail - LLVM_SUFFIX.size(), LLVM_SUFFIX.size()) != LLVM_SUFFIX) return s;
  std::size_t at = tail - LLVM_SUFFIX.size();
  if (s.substr(0, at + LLVM_SUFFIX.size() - 1).find(LLVM_SUFFIX) != std::string_view::npos) return s;
  return s.substr(0, at);
}

// Suffixes that compilers append after the mangled name (".cold", ".0").
bool is_symbol_like(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || !(std::isalnum(u) || std::ispunct(u))) return false;
  }
  return true;
}

// A legacy element that is only the hash: "h" and 16 hexadecimal digits.
bool is_rust_hash(std::string_view e) {
  if (e.size() != 17 || e[0] != 'h') return false;
  for (char c : e.substr(1))
    if (!is_hex(c)) return false;
  return true;
}

// Appends one legacy path element with its `$`-escapes and `..` decoded.
void append_legacy_element(std::string& out, std::string_view rest) {
  if (rest.starts_with("_$")) rest.remove_prefix(1);
  while (!rest.empty()) {
    if (rest[0] == '.') {
      if (rest.size() > 1 && rest[1] == '.') {
        out += "::";
        rest.remove_prefix(2);
      } else {
        out += '.';
        rest.remove_prefix(1);
      }
    } else if (rest[0] == '$') {
      auto end = rest.find('$', 1);
      if (end == std::string_view::npos) break;
      std::string_view esc = rest.substr(1, end - 1);
      const char* plain = nullptr;
      if (esc == "SP") plain = "@";
      else if (esc == "BP") plain = "*";
      else if (esc == "RF") plain = "&";
      else if (esc == "LT") plain = "<";
      else if (esc == "GT") plain = ">";
      else if (esc == "LP") plain = "(";
      else if (esc == "RP") plain = ")";
      else if (esc == "C") plain = ",";
      if (plain) {
        out += plain;
      } else {
        // $uXX$: a code point in lower-case hex, not a control character.
        if (esc.size() < 2 || esc.size() > 7 || esc[0] != 'u') break;
        std::uint32_t cp = 0;
        bool ok = true;
        for (char c : esc.substr(1)) {
          if (!is_digit(c) && !(c >= 'a' && c <= 'f')) ok = false;
          cp = cp * 16 + static_cast<std::uint32_t>(is_digit(c) ? c - '0' : c - 'a' + 10);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) break;
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (cp >> 18));
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
      }
      rest.remove_prefix(end + 1);
    } else {
      auto stop = rest.find_first_of("$.");
      if (stop == std::string_view::npos) break;
      out += rest.substr(0, stop);
      rest.remove_prefix(stop);
    }
  }
  out += rest;
}

std::optional<std::string> demangle_legacy(std::string_view s) {
  std::string_view inner;
  if (s.size() > 3 && s.starts_with("_ZN")) inner = s.substr(3);
  else if (s.size() > 2 && s.starts_with("ZN")) inner = s.substr(2);
  else if (s.size() > 4 && s.starts_with("__ZN")) inner = s.substr(4);
  else return std::nullopt;
  // The elements are checked first, without keeping them: C++ names, which
  // go on with their parameter types after the closing "E", end here.
  std::size_t i = 0, elements = 0;
  std::string_view last;
  while (true) {
    if (i >= inner.size()) return std::nullopt;
    if (inner[i] == 'E') break;
    if (!is_digit(inner[i])) return std::nullopt;
    std::size_t len = 0;
    while (i < inner.size() && is_digit(inner[i])) {
      std::size_t d = static_cast<std::size_t>(inner[i] - '0');
      if (len > (inner.size() - d) / 10) return std::nullopt;  // longer than the name itself
      len = len * 10 + d;
      ++i;
    }
    if (len > inner.size() - i) return std::nullopt;
    last = inner.substr(i, len);
    ++elements;
    i += len;
  }
  std::string_view suffix = inner.substr(i + 1);
  if (!suffix.empty() && !(suffix[0] == '.' && is_symbol_like(suffix))) return std::nullopt;
  for (char c : inner)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;

  // A final hash element is left out.
  if (elements > 1 && is_rust_hash(last)) --elements;
  std::string out;
  for (std::size_t e = 0, at = 0; e < elements; ++e) {
    std::size_t len = 0;
    while (is_digit(inner[at])) len = len * 10 + static_cast<std::size_t>(inner[at++] - '0');
    if (e > 0) out += "::";
    append_legacy_element(out, inner.substr(at, len));
    at += len;
  }
  out += suffix;
  return out;
}

std::optional<std::string> demangle_v0(std::string_view s) {
  // LLVM's demangler prints whatever back-references spell out.
  auto bound = rust_v0_printed_bound(s);
  if (!bound || *bound > MAX_DEMANGLED_BYTES) return std::nullopt;
  auto text = llvm_api::rust_demangle(std::string(s));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

}  // namespace

std::optional<std::string> demangle_rust(std::string_view name) {
  std::string_view s = strip_llvm_suffix(name);
  // A legacy path ends with its closing "E" or a dotted suffix after it;
  // most C++ names end with a parameter type and are not walked at all.
  bool could_be_legacy = s.ends_with('E') || s.find('.') != std::string_view::npos;
  if (auto legacy = could_be_legacy ? demangle_legacy(s) : std::nullopt) return legacy;
  if (s.starts_with("_R")) return demangle_v0(s);
  return std::nullopt;
}

}  // namespace brindle::exe
