/*
 * Writes a plug-in manifest next to the running executable and then ends the process. The
 * executable path comes from /proc/self/exe. Its file name, without the last extension and made
 * valid UTF-8, gives the name NAME.toml. The template has each version placeholder replaced, and
 * the result is written into the executable's directory. `write_manifests` reports the written
 * path and exits with 0, or prints one error line and exits with 1.
 */
#include "plugin_protocol/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin_protocol/fd.h"
#include "plugin_protocol/os_io.h"
#include "utf8.h"

namespace brindle {
namespace {

// readlink does not report truncation, so a result that fills the buffer is treated as possibly
// cut off, and the buffer is doubled until the link fits.
std::expected<std::string, std::string> executable_path() {
  std::string buf(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The last path component, or nothing when the path has no final file name
// (the root directory, or a last component of "..").
std::expected<std::string, std::string> file_name(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const auto slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // The empty error text is replaced by the caller's own message.
  if (name.empty() || name == ".." || name == "/") return std::unexpected(std::string());
  return std::string(name);
}

std::expected<std::string, std::string> parent_directory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::unexpected(std::string("exe has no parent directory"));
  // "/usr/bin/x" gives "/usr/bin", and "/x" gives "/".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Replaces each ill-formed sequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Longest valid sequence starting at i is at most 4 bytes.
    std::size_t len = 0;
    // The first l that forms a valid sequence is taken. Since no valid UTF-8 sequence is a prefix
    // of another, that is one whole code point.
    for (std::size_t l = 1; l <= 4 && i + l <= bytes.size(); ++l) {
      if (is_valid_utf8(bytes.substr(i, l))) {
        len = l;
        break;
      }
    }
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // Each byte that starts no valid sequence becomes one U+FFFD, so a lone 0xC3 byte gives one
      // replacement character.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

[[noreturn]] void fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(1);
}

std::expected<std::string, std::string> write_file(const std::string& manifest_name, const std::string& content) {
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error());
  auto dir = parent_directory(*exe);
  if (!dir) return std::unexpected(dir.error());
  // Avoids a doubled slash when the executable lies in the root directory.
  std::string target = *dir == "/" ? "/" + manifest_name : *dir + "/" + manifest_name;
  // The 0666 mode is reduced by the process umask; an existing manifest is truncated and
  // rewritten.
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(os_error_text(errno));
  if (auto written = write_all(fd.get(), content); !written) return std::unexpected(written.error());
  // The descriptor is released before close so that Fd does not close it again, and a failed
  // close, which can report a failed write, becomes an error.
  if (::close(fd.release()) != 0) return std::unexpected(os_error_text(errno));
  return target;
}

}  // namespace

std::string manifest_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  // Only the last extension is removed: "viewer.bin" gives "viewer" and "a.b.c" gives "a.b", while
  // a leading dot is kept, so ".hidden" stays whole.
  const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  return lossy_utf8(stem);
}

std::expected<std::string, std::string> fill_manifest(std::string_view manifest_template, std::string_view version) {
  if (manifest_template.find(VERSION_PLACEHOLDER) == std::string_view::npos)
    return std::unexpected("manifest template has no `version = \"" + std::string(VERSION_PLACEHOLDER) + "\"` line");
  std::string out;
  std::size_t from = 0;
  // Replaces every placeholder, not only the first; the text between and after the placeholders is
  // copied unchanged.
  for (auto at = manifest_template.find(VERSION_PLACEHOLDER); at != std::string_view::npos;
       at = manifest_template.find(VERSION_PLACEHOLDER, from)) {
    out.append(manifest_template.substr(from, at - from));
    out.append(version);
    from = at + VERSION_PLACEHOLDER.size();
  }
  out.append(manifest_template.substr(from));
  return out;
}

// Never returns: each path ends in exit(0) after the report or exit(1) through fail.
void write_manifests(std::string_view manifest_template, std::string_view version) {
  const char* unknown = "error writing manifest: cannot determine the executable name";
  auto exe = executable_path();
  if (!exe) fail(unknown);
  auto name = file_name(*exe);
  if (!name) fail(unknown);
  const std::string manifest_name = manifest_stem(*name) + ".toml";

  auto content = fill_manifest(manifest_template, version);
  if (!content) fail("error writing " + manifest_name + ": " + content.error());
  auto target = write_file(manifest_name, *content);
  if (!target) fail("error writing " + manifest_name + ": " + target.error());
  std::fprintf(stderr, "wrote %s\n", target->c_str());
  std::fflush(stderr);
  std::exit(0);
}

}  // namespace brindle
