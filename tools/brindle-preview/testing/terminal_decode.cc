/*
 * Reads the tool's terminal output back into pictures or symbols for the tests. decode_kitty and
 * decode_iterm unpack base64 payloads: kitty's as raw RGBA, iTerm's as a TIFF file read through
 * libtiff. decode_sixel replays the sixel drawing commands onto a transparent RGBA canvas.
 * decode_symbols follows the SGR escapes to record each character with its foreground and
 * background colours. The image decoders return nothing when the output does not have the shape
 * they expect, so a test can assert on that.
 */
#include "testing/terminal_decode.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <array>
#include <map>

namespace brindle::host::testing {
namespace {

// Gathers 6 bits per character and emits a byte whenever 8 are pending. For example, "TWE=" holds
// 18 bits, which give two bytes with 2 bits left over. The first '=' ends the data, and any other
// character, a line break included, rejects the whole text.
std::optional<std::vector<std::uint8_t>> base64(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else return std::nullopt;
    // Older bits shift out of the 32-bit word; only the pending count's worth at the bottom are
    // ever used.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

// "a=T,f=32,s=20" as a map.
std::map<std::string, std::string> keys_of(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::size_t at = 0;
  while (at < text.size()) {
    // Pairs are split at commas or semicolons. A pair without '=' is ignored, and a repeated key
    // keeps its last value.
    const auto comma = text.find_first_of(",;", at);
    const std::string pair = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const auto eq = pair.find('=');
    if (eq != std::string::npos) keys[pair.substr(0, eq)] = pair.substr(eq + 1);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return keys;
}

std::uint32_t number(const std::map<std::string, std::string>& keys, const std::string& key) {
  const auto it = keys.find(key);
  // A missing key, or a value that is not a number, reads as 0.
  return it == keys.end() ? 0 : static_cast<std::uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
}

}  // namespace

std::optional<TerminalImage> decode_kitty(const std::string& text) {
  TerminalImage image;
  std::vector<std::uint8_t> bytes;
  bool first = true;
  // Chunks are taken in order; each search restarts at the previous chunk's terminator.
  for (std::size_t at = text.find("\033_G"); at != std::string::npos; at = text.find("\033_G", at)) {
    const auto end = text.find("\033\\", at);
    if (end == std::string::npos) return std::nullopt;
    const std::string body = text.substr(at + 3, end - at - 3);
    const auto semicolon = body.find(';');
    const auto keys = keys_of(body.substr(0, semicolon));
    // Only the first chunk's keys are read, for size, cell count and format. f=32 is 32-bit RGBA;
    // later chunks contribute only payload.
    if (first) {
      image.width = number(keys, "s");
      image.height = number(keys, "v");
      image.cols = number(keys, "c");
      image.rows = number(keys, "r");
      if (keys.count("f") == 0 || keys.at("f") != "32") return std::nullopt;
      first = false;
    }
    // Each chunk is base64 of its own, padded to whole groups.
    if (semicolon != std::string::npos) {
      const auto chunk = base64(body.substr(semicolon + 1));
      if (!chunk) return std::nullopt;
      bytes.insert(bytes.end(), chunk->begin(), chunk->end());
    }
    at = end;
  }
  // No chunk at all, or a payload that is not width × height × 4 bytes, is not a picture: 320 ×
  // 240 needs 307200 bytes.
  if (first || bytes.size() != std::size_t{image.width} * image.height * 4) return std::nullopt;
  image.rgba = std::move(bytes);
  return image;
}

std::optional<TerminalImage> decode_iterm(const std::string& text) {
  const std::string lead = "\033]1337;File=";
  const auto at = text.find(lead);
  if (at == std::string::npos) return std::nullopt;
  const auto colon = text.find(':', at), bell = text.find('\a', at);
  // The keys end at the first colon and the base64 file runs to the BEL, which must come after it.
  if (colon == std::string::npos || bell == std::string::npos || bell < colon) return std::nullopt;
  const auto keys = keys_of(text.substr(at + lead.size(), colon - at - lead.size()));
  auto file = base64(text.substr(colon + 1, bell - colon - 1));
  if (!file) return std::nullopt;

  // TIFFOpen reads from a path, so the payload goes through a temporary file that is unlinked
  // whatever the outcome.
  char path[] = "/tmp/brindle-iterm-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return std::nullopt;
  const bool written = ::write(fd, file->data(), file->size()) == static_cast<ssize_t>(file->size());
  ::close(fd);
  TIFF* tiff = written ? TIFFOpen(path, "r") : nullptr;
  std::optional<TerminalImage> image;
  if (tiff) {
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    std::vector<std::uint32_t> raster(std::size_t{width} * height);
    // TOPLEFT makes raster row 0 the picture's top row, matching the other decoders.
    if (width && height && TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      image.emplace();
      image->width = width;
      image->height = height;
      image->cols = number(keys, "width");
      image->rows = number(keys, "height");
      for (const std::uint32_t p : raster) {
        const std::uint32_t a = TIFFGetA(p);
        for (const std::uint32_t c : {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)})
          image->rgba.push_back(static_cast<std::uint8_t>(a ? std::min<std::uint32_t>(255, (c * 255 + a / 2) / a) : 0));
        image->rgba.push_back(static_cast<std::uint8_t>(a));
      }
    }
    TIFFClose(tiff);
  }
  ::unlink(path);
  return image;
}

std::optional<TerminalImage> decode_sixel(const std::string& text) {
  // The DCS start, its 'q' and the string terminator must come in that order; parameters before
  // 'q' are ignored.
  const auto start = text.find("\033P"), q = text.find('q', start == std::string::npos ? 0 : start);
  const auto end = text.find("\033\\", start == std::string::npos ? 0 : start);
  if (start == std::string::npos || q == std::string::npos || end == std::string::npos || q > end) return std::nullopt;
  // Numbers after a command character, separated by ';'.
  std::size_t i = q + 1;
  // Reads ';'-separated decimals from i and leaves i past them; an empty field counts as 0.
  const auto numbers = [&] {
    std::vector<std::uint32_t> out;
    while (i < end) {
      std::uint32_t v = 0;
      bool any = false;
      while (i < end && text[i] >= '0' && text[i] <= '9') v = v * 10 + static_cast<std::uint32_t>(text[i++] - '0'), any = true;
      out.push_back(any ? v : 0);
      if (i < end && text[i] == ';') ++i;
      else break;
    }
    return out;
  };
  TerminalImage image;
  std::map<std::uint32_t, std::array<std::uint8_t, 3>> registers;
  std::uint32_t colour = 0, x = 0, band = 0;
  // Sixel colours are 0–100 percentages; this rounds them to 0–255: 50 becomes (12750 + 50) / 100
  // = 128.
  const auto percent = [](std::uint32_t p) { return static_cast<std::uint8_t>((std::min<std::uint32_t>(p, 100) * 255 + 50) / 100); };
  while (i < end) {
    const char c = text[i++];
    if (c == '"') {
      const auto raster = numbers();
      if (raster.size() < 4) return std::nullopt;
      image.width = raster[2];
      image.height = raster[3];
      // The canvas starts fully transparent, so only painted pixels get alpha 255.
      image.rgba.assign(std::size_t{image.width} * image.height * 4, 0);
    } else if (c == '#') {
      const auto n = numbers();
      colour = n.at(0);
      // '#' always selects a register, but only defines one in RGB mode (2) with three components.
      // Other modes leave the register as it was.
      if (n.size() >= 5 && n[1] == 2) registers[colour] = {percent(n[2]), percent(n[3]), percent(n[4])};
    } else if (c == '$') {
      // '$' returns to column 0 of the same band, for overprinting another colour; '-' also moves
      // down six rows.
      x = 0;
    } else if (c == '-') {
      x = 0;
      ++band;
    } else if (c == '!' || (c >= '?' && c <= '~')) {
      std::uint32_t repeat = 1;
      char sixel = c;
      if (c == '!') {
        // '!' repeats the sixel character that follows it; a count with nothing after it rejects
        // the picture.
        repeat = numbers().at(0);
        if (i >= end) return std::nullopt;
        sixel = text[i++];
      }
      // A register never defined reads as black through the map's default.
      const auto rgb = registers[colour];
      for (std::uint32_t k = 0; k < repeat; ++k, ++x)
        for (int bit = 0; bit < 6; ++bit) {
          const std::uint32_t y = band * 6 + static_cast<std::uint32_t>(bit);
          // Bit 0 is the band's top row: '@' (value 1) paints only row band × 6. Pixels outside
          // the raster size are dropped.
          if (!((sixel - '?') >> bit & 1) || x >= image.width || y >= image.height) continue;
          auto* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
          p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
        }
    }
  }
  // Output with no raster attributes has no size and is rejected.
  if (image.width == 0 || image.height == 0) return std::nullopt;
  return image;
}

// Index 232 and up form a grey ramp of 8 + 10 × (index − 232): 244 gives 128. The first 16 colours
// are left to the terminal, so they get no value.
std::uint32_t xterm_colour(unsigned index) {
  if (index >= 232) {
    const std::uint32_t v = 8 + 10 * (index - 232);
    return v << 16 | v << 8 | v;
  }
  if (index < 16) return NO_COLOUR;
  const unsigned i = index - 16;
  const auto level = [](unsigned l) -> std::uint32_t { return l ? 55 + 40 * l : 0; };
  // The 6 × 6 × 6 cube uses levels 0, 95, 135, 175, 215 and 255: index 196 is i = 180, which gives
  // 255, 0, 0.
  return level(i / 36) << 16 | level(i / 6 % 6) << 8 | level(i % 6);
}

std::vector<SymbolRow> decode_symbols(const std::string& text) {
  // Decoding starts with one open row, and each newline opens another. A trailing empty row is
  // dropped, so newline-ended text gives one row per line.
  std::vector<SymbolRow> rows(1);
  std::uint32_t fg = NO_COLOUR, bg = NO_COLOUR;
  bool inverse = false;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
      // A CSI sequence ends at its first final letter; only 'm' is applied, and every other
      // sequence is skipped.
      const auto end = text.find_first_of("ABCDEFGHJKSTfhlmnsu", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') {
        std::vector<unsigned> params;
        const std::string list = text.substr(i + 2, end - i - 2);
        // The '<=' lets an empty list such as "\033[m" give the single parameter 0, a full reset.
        for (std::size_t at = 0; at <= list.size();) {
          const auto semi = list.find(';', at);
          params.push_back(static_cast<unsigned>(std::strtoul(list.substr(at, semi - at).c_str(), nullptr, 10)));
          if (semi == std::string::npos) break;
          at = semi + 1;
        }
        for (std::size_t p = 0; p < params.size(); ++p) {
          const unsigned v = params[p];
          if (v == 0) fg = bg = NO_COLOUR, inverse = false;
          else if (v == 7) inverse = true;
          else if (v == 27) inverse = false;
          else if (v == 39) fg = NO_COLOUR;
          else if (v == 49) bg = NO_COLOUR;
          else if ((v == 38 || v == 48) && p + 1 < params.size()) {
            std::uint32_t colour = NO_COLOUR;
            // 38 and 48 take either 2;r;g;b or 5;n. Any other sub-mode sets no colour and consumes
            // only the 38 or 48 itself.
            if (params[p + 1] == 2 && p + 4 < params.size()) {
              colour = params[p + 2] << 16 | params[p + 3] << 8 | params[p + 4];
              p += 4;
            } else if (params[p + 1] == 5 && p + 2 < params.size()) {
              colour = xterm_colour(params[p + 2]);
              p += 2;
            }
            (v == 38 ? fg : bg) = colour;
          }
        }
      }
      i = end + 1;
      continue;
    }
    if (c == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    // One UTF-8 character.
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? c : c & (0x3F >> (length - 1));
    for (int k = 1; k < length && i + k < text.size(); ++k) code = code << 6 | (text[i + k] & 0x3F);
    rows.back().symbols.push_back(code);
    // Under inverse video the recorded colours are swapped, as the terminal would draw them.
    rows.back().foreground.push_back(inverse ? bg : fg);
    rows.back().background.push_back(inverse ? fg : bg);
    i += static_cast<std::size_t>(length);
  }
  if (rows.back().symbols.empty()) rows.pop_back();
  return rows;
}

}  // namespace brindle::host::testing
