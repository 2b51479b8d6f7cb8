/*
 * Builds a plug-in index from the .toml manifests in a folder and answers which plug-in claims a
 * file's extension or a content type. Manifests are read line by line: only the exe, extensions
 * and mime keys count, and a list value may run over several lines up to its ']'. Entries keep the
 * order of their sorted file names, so when two manifests claim the same extension or type, the
 * one whose file name sorts first wins.
 */
#include "plugin_host/manifest_index.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace brindle::host {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Every "..." string in `text`.
std::vector<std::string> quoted_strings(const std::string& text) {
  std::vector<std::string> out;
  // Quotes are taken in pairs, so a, "x", "y" gives x then y; an opening quote with no closing one
  // ends the scan.
  for (std::size_t at = text.find('"'); at != std::string::npos;) {
    const auto end = text.find('"', at + 1);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at + 1, end - at - 1));
    at = text.find('"', end + 1);
  }
  return out;
}

// The strings of a list that begins on `line` and may go on over the next
// lines of `in` up to its "]", lower-cased.
std::vector<std::string> list_value(std::string line, std::istream& in) {
  std::string list = line;
  while (list.find(']') == std::string::npos && std::getline(in, line)) list += line;
  auto items = quoted_strings(list);
  for (auto& item : items) item = lower(std::move(item));
  return items;
}

std::optional<PluginEntry> parse(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line, exe;
  std::vector<std::string> extensions, mime_types;
  // True when the line starts with the key and the next non-space character is '=', so "mime_types
  // = ..." does not count as mime while "exe=..." counts as exe.
  const auto is_key = [&](const char* key) {
    const std::size_t n = std::strlen(key);
    const auto equals = line.find('=');
    return line.compare(0, n, key) == 0 && equals != std::string::npos && line.find_first_not_of(' ', n) == equals;
  };
  while (std::getline(in, line)) {
    if (is_key("exe")) {
      auto q = quoted_strings(line);
      if (!q.empty()) exe = q.front();
    } else if (is_key("extensions")) {
      // A list may use up further lines of `in`, and the loop never checks those lines for keys.
      extensions = list_value(line, in);
    } else if (is_key("mime")) {
      mime_types = list_value(line, in);
    }
  }
  // A manifest without exe, or one that could not be opened and so gave no lines, yields no entry.
  if (exe.empty()) return std::nullopt;
  // The executable is taken relative to the manifest's folder; an absolute exe replaces that
  // folder, as path's operator/ does.
  return PluginEntry{(file.parent_path() / exe).string(), std::move(extensions), std::move(mime_types)};
}

}  // namespace

std::vector<PluginEntry> read_manifests(const std::string& directory) {
  std::vector<std::filesystem::path> files;
  // With an error code the iterator does not throw, so a missing or unreadable folder gives no
  // entries.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ec))
    if (entry.path().extension() == ".toml") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<PluginEntry> out;
  for (const auto& f : files)
    if (auto e = parse(f)) out.push_back(std::move(*e));
  return out;
}

std::optional<std::string> plugin_for(const std::vector<PluginEntry>& plugins, const std::string& file) {
  const auto ext = std::filesystem::path(file).extension().string();
  // No extension, or a lone dot, claims nothing; "SCENE.TIF" gives ".TIF" and looks for "tif",
  // matching the lower-cased manifest lists.
  if (ext.size() < 2) return std::nullopt;
  const auto wanted = lower(ext.substr(1));
  for (const auto& p : plugins)
    if (std::find(p.extensions.begin(), p.extensions.end(), wanted) != p.extensions.end()) return p.exe_path;
  return std::nullopt;
}

std::optional<std::string> plugin_for_type(const std::vector<PluginEntry>& plugins, const std::string& type) {
  const auto wanted = lower(type);
  for (const auto& p : plugins)
    if (std::find(p.mime_types.begin(), p.mime_types.end(), wanted) != p.mime_types.end()) return p.exe_path;
  return std::nullopt;
}

}  // namespace brindle::host
