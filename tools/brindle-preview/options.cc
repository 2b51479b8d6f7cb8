/*
 * Turns the argument list into Options in two passes. The loop reads each word as a file or an
 * option, fills fields and fails at once on a missing or malformed value. The checks after it then
 * pick the mode (help, desktop, terminal, thumbnail, plain) and refuse combinations that mode
 * cannot take. Values go through number and box, which accept only plain decimal digits. Terminal
 * mode's checks live in terminal_options, which gets the Options by value along with the words
 * held back for it.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace brindle::host {
namespace {

// A decimal number that fits 32 bits; `positive` also refuses 0.
std::optional<std::uint32_t> number(const std::string& text, bool positive = false) {
  // Only digits pass, so a sign, spaces or "0x" are refused before strtoull, which would otherwise
  // take a leading '-' or whitespace; leading zeros stay allowed, so "007" reads as 7.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  // errno is cleared so an ERANGE left by an earlier call is not read as this one's.
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  // Digits past 64 bits set ERANGE, and anything above 0xFFFFFFFF fails the range test:
  // "4294967295" passes, "4294967296" is refused.
  if (errno != 0 || v > 0xFFFFFFFFull || (positive && v == 0)) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<Box> box(const std::string& text) {
  // The first x or X splits the text: "800x600" gives 800 and 600; "800x" or "x600" leaves an
  // empty side that number refuses, and "8x8x8" leaves "8x8" as the height, also refused.
  const auto x = text.find_first_of("xX");
  if (x == std::string::npos) return std::nullopt;
  const auto w = number(text.substr(0, x), true), h = number(text.substr(x + 1), true);
  if (!w || !h) return std::nullopt;
  return Box{*w, *h};
}

// --terminal FILE [COLSxROWS] [--terminal-format NAME], with --plugin,
// --plugin-dir and --time-limit only.
std::expected<Options, std::string> terminal_options(Options o, const std::optional<std::string>& cells,
                                                     const std::optional<std::string>& form) {
  // The first file word is FILE; a second one arrives here as `cells`.
  if (o.file.empty()) return std::unexpected("no file given");
  if (o.thumbnail || o.level || o.region || o.fit || o.shm || !o.out.empty() || !o.raw.empty())
    return std::unexpected("--terminal takes no --thumbnail, --level, --region, --fit, --shm, --out or --raw");
  if (cells) {
    // parse_options calls this only after --terminal was seen, so o.terminal is present for these
    // dereferences.
    o.terminal->cells = box(*cells);
    if (!o.terminal->cells) return std::unexpected("--terminal needs COLSxROWS, both at least 1: " + *cells);
  }
  if (form) {
    // terminal_form_named yields no value for a name it does not know, and the error then lists
    // the accepted names.
    o.terminal->form = terminal_form_named(*form);
    if (!o.terminal->form) return std::unexpected("not a terminal format (sixel, kitty, iterm or symbols): " + *form);
  }
  return o;
}

}  // namespace

// Options may come in any order; a repeated value option overwrites the earlier value, since each
// branch assigns its field.
std::expected<Options, std::string> parse_options(const std::vector<std::string>& args) {
  Options o;
  // Holds the second file word: terminal mode reads it as COLSxROWS, and every other mode refuses
  // it.
  std::optional<std::string> second_file;  // --terminal's COLSxROWS
  std::optional<std::string> form;
  bool files_only = false;  // after "--"
  const auto add_file = [&](const std::string& a) -> std::expected<void, std::string> {
    // The first file word becomes FILE and the second is kept aside; a third fails at once,
    // whatever the mode.
    if (o.file.empty()) o.file = a;
    else if (!second_file) second_file = a;
    else return std::unexpected("more than one file given");
    return {};
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A word is a file after "--", or when it is not "--" and is either one character long or does
    // not start with '-'. So "-" names a file, while "-x" is treated as an option.
    if (files_only || (a != "--" && (a.size() < 2 || a[0] != '-'))) {
      if (auto added = add_file(a); !added) return std::unexpected(added.error());
      continue;
    }
    if (a == "--") {
      files_only = true;
      continue;
    }
    // next consumes the following word by advancing i, so a value is never read again as an
    // option; at the end of the list it returns nothing and leaves i unchanged.
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    auto needs_value = [&] { return std::unexpected(a + " needs a value"); };
    if (a == "--plugin" || a == "--plugin-dir" || a == "--out" || a == "--raw") {
      auto v = next();
      if (!v) return needs_value();
      (a == "--plugin" ? o.plugin : a == "--plugin-dir" ? o.plugin_dir : a == "--out" ? o.out : o.raw) = *v;
    } else if (a == "--shm") {
      o.shm = true;
    } else if (a == "--level") {
      auto v = next();
      if (!v) return needs_value();
      o.level = number(*v);
      if (!o.level) return std::unexpected("not a level number: " + *v);
    } else if (a == "--time-limit") {
      auto v = next();
      if (!v) return needs_value();
      o.time_limit_s = number(*v, true);
      if (!o.time_limit_s) return std::unexpected("not a number of seconds: " + *v);
    } else if (a == "--region") {
      // All five numbers are read into a temporary, so a short list fails without touching
      // o.region; 0 is allowed in every field.
      std::array<std::uint32_t, 5> r{};
      for (auto& field : r) {
        auto v = next();
        if (!v) return std::unexpected("--region needs N X Y W H");
        auto n = number(*v);
        if (!n) return std::unexpected("not a number: " + *v);
        field = *n;
      }
      o.region = r;
    } else if (a == "--fit") {
      auto v = next();
      if (!v) return needs_value();
      o.fit = box(*v);
      if (!o.fit) return std::unexpected("--fit needs WIDTHxHEIGHT, both at least 1: " + *v);
    } else if (a == "--thumbnail") {
      Thumbnail t;
      // The three reads run left to right, and next stops advancing at the end, so a present
      // output means size and input are present too.
      auto size = next(), input = next(), output = next();
      if (!output) return std::unexpected("--thumbnail needs SIZE INPUT OUTPUT");
      const auto n = number(*size, true);
      if (!n) return std::unexpected("not a thumbnail size: " + *size);
      o.thumbnail = Thumbnail{*n, *input, *output};
    } else if (a == "--terminal") {
      // Only marks the mode; its cells and format come from the second file word and
      // --terminal-format, checked after the loop.
      o.terminal.emplace();
    } else if (a == "--terminal-format") {
      form = next();
      if (!form) return needs_value();
    } else if (a == "--desktop") {
      auto v = next();
      if (!v) return needs_value();
      if (*v != "prefer" && *v != "restore") return std::unexpected("--desktop takes prefer or restore: " + *v);
      o.desktop = *v == "prefer" ? DesktopAction::prefer : DesktopAction::restore;
    } else if (a == "-h" || a == "--help") {
      o.help = true;
    } else {
      return std::unexpected("unknown option " + a);
    }
  }
  // Help skips every check below, but an error already met in the loop still comes first.
  if (o.help) return o;
  if (o.desktop) {
    // --desktop must be the whole command line: exactly the option and its word.
    if (args.size() != 2) return std::unexpected("--desktop takes nothing else");
    return o;
  }
  if (form && !o.terminal) return std::unexpected("--terminal-format needs --terminal");
  // A second file word outside terminal mode gets the same reason as a third one does in the loop.
  if (second_file && !o.terminal) return std::unexpected("more than one file given");
  if (o.terminal) return terminal_options(std::move(o), second_file, form);
  if (o.thumbnail) {
    if (!o.file.empty() || o.level || o.region || o.fit || o.shm || !o.out.empty() || !o.raw.empty())
      return std::unexpected("--thumbnail takes no FILE, --level, --region, --fit, --shm, --out or --raw");
    return o;
  }
  if (o.file.empty()) return std::unexpected("no file given");
  // Each has_value() converts to 0 or 1, so the sum counts how many of the three were given.
  if ((o.level.has_value() + o.region.has_value() + o.fit.has_value()) > 1)
    return std::unexpected("--level, --region and --fit exclude each other");
  if (!o.out.empty() && !o.level && !o.region && !o.fit) return std::unexpected("--out needs --level, --region or --fit");
  // --raw saves a payload as the plug-in sent it; --fit may shrink it.
  if (o.fit && !o.raw.empty()) return std::unexpected("--raw and --fit exclude each other");
  return o;
}

}  // namespace brindle::host
