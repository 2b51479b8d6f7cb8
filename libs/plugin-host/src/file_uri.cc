#include "plugin_host/file_uri.h"

#include <cctype>
#include <optional>

namespace brindle::host {
namespace {

// The length of a leading "scheme://", if there is one.
std::optional<std::size_t> scheme_length(std::string_view s) {
  // A scheme must begin with a letter, so "100%.tif" is a path at once; "a:b.tif" stops at ':' and
  // then fails the "://" test below.
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return std::nullopt;
  std::size_t i = 1;
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
    ++i;
  // substr clamps at the end of the string, so "file:scene.tif" compares ":sc", is refused here
  // and stays a plain path.
  if (s.substr(i, 3) != "://") return std::nullopt;
  return i;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::expected<std::string, std::string> local_path(std::string_view input) {
  const auto scheme = scheme_length(input);
  if (!scheme) return std::string(input);
  if (!same_ignoring_case(input.substr(0, *scheme), "file"))
    return std::unexpected("only local files can be read: " + std::string(input));
  const auto not_local = [&] { return std::unexpected("not a local file URI: " + std::string(input)); };

  std::string_view rest = input.substr(*scheme + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return not_local();
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && !same_ignoring_case(host, "localhost")) return not_local();
  rest = rest.substr(slash);
  // A query or fragment means nothing for a file; escaped, they are names.
  if (rest.find_first_of("?#") != std::string_view::npos) return not_local();

  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both hex digits must lie inside the string, so a trailing "%" or "%2" gives -1 and is
    // refused.
    const int hi = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
    const int lo = i + 2 < rest.size() ? hex_value(rest[i + 2]) : -1;
    // A "%00" would decode to a NUL byte, which no file name can hold.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return not_local();
    // Bytes are decoded one by one: "%C3%A9" gives 0xC3 0xA9, a UTF-8 character, and "%2f" gives a
    // real '/'.
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return path;
}

}  // namespace brindle::host
