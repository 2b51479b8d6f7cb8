/*
 * Carries out the prefer and restore commands on the current user's desktop settings. prefer_ours
 * links each of our installed thumbnailer entries into the user's thumbnailer folder and adds our
 * plug-in id to the list in dolphinrc, appending each change and any folders made for it to a
 * record file; restore_desktops replays that record, undoing a link or an id only while it still
 * matches what prefer set. Whenever either command changes anything, it deletes the cached
 * thumbnails whose PNG names a file of one of our MIME types. Settings files are rewritten whole,
 * through a temporary file renamed over the target.
 */
#include "desktop/desktop_choice.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "plugin_host/content_type.h"
#include "plugin_host/file_uri.h"

namespace brindle::host {

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Our entry files are those named `brindle-*.thumbnailer`.
constexpr char ENTRY_PREFIX[] = "brindle-";
constexpr char ENTRY_SUFFIX[] = ".thumbnailer";
// Record line prefixes; the trailing space is part of each, and the path is everything after it.
constexpr char RECORD_LINK[] = "link ";
constexpr char RECORD_DOLPHIN[] = "dolphin ";
constexpr char RECORD_FOLDER[] = "folder ";
// Group and key of the enabled preview plug-in list in dolphinrc.
constexpr char DOLPHIN_GROUP[] = "[PreviewSettings]";
constexpr char DOLPHIN_KEY[] = "Plugins=";
// Where the freedesktop thumbnail cache keeps thumbnails by size, and the
// records of thumbnailers that failed (one folder per factory).
constexpr std::array<const char*, 4> THUMBNAIL_SIZES = {"normal", "large", "x-large", "xx-large"};
constexpr char FAIL_FOLDER[] = "fail";
// A cached thumbnail names its file in a tEXt chunk before the pixels; a
// chunk this large is not a thumbnail's.
constexpr std::uint32_t MAX_TEXT_CHUNK = 64 * 1024;
constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr char THUMB_URI_KEY[] = "Thumb::URI";

std::string reason(const std::error_code& ec) { return ec.message(); }

std::optional<fs::path> folder_from(const char* (*lookup)(const char*), const char* name) {
  const char* v = lookup(name);
  // Unset, empty and relative values all count as absent, so the caller falls back to a folder
  // under HOME.
  if (v == nullptr || *v == '\0' || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

bool starts_with(const std::string& s, std::string_view prefix) { return s.starts_with(prefix); }

// Our installed entries, by file name.
std::expected<std::vector<fs::path>, std::string> our_entries(const fs::path& entry_dir) {
  std::error_code ec;
  std::vector<fs::path> found;
  // The error_code overloads end the loop on a listing error instead of throwing; the error is
  // reported below.
  for (fs::directory_iterator it(entry_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(ENTRY_PREFIX) && name.ends_with(ENTRY_SUFFIX) && it->is_regular_file()) found.push_back(it->path());
  }
  if (ec) return std::unexpected("cannot list " + entry_dir.string() + ": " + reason(ec));
  if (found.empty()) return std::unexpected("no thumbnailer entries of ours in " + entry_dir.string());
  // Sorted, so links are made and recorded in the same order on every run.
  std::sort(found.begin(), found.end());
  return found;
}

// The MIME types our entries list.
std::set<std::string> our_types(const std::vector<fs::path>& entries) {
  std::set<std::string> types;
  for (const auto& entry : entries) {
    std::ifstream in(entry);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("MimeType=")) continue;
      // `MimeType=image/tiff;image/x-a;` yields both types; the empty piece after the last `;` is
      // skipped, and the set keeps one copy of a type that several entries list.
      std::istringstream list(line.substr(line.find('=') + 1));
      for (std::string type; std::getline(list, type, ';');)
        if (!type.empty()) types.insert(type);
    }
  }
  return types;
}

fs::path record_path(const UserFolders& user) { return user.state / "brindle-preview" / "desktop-prefer"; }

// A missing or unreadable file gives no lines, which callers take as an empty record or settings
// file.
Lines read_lines(const fs::path& path) {
  Lines lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Replaces `where` with `lines` whole: a temporary file beside it, renamed
// over it, with its permissions. A link (a settings file kept elsewhere)
// stays a link: the file it points at is replaced.
std::optional<std::string> write_lines(const fs::path& where, const Lines& lines) {
  std::error_code ec;
  // A symlinked settings file is resolved, so the rename replaces its target and the link stays.
  const bool link = fs::symlink_status(where, ec).type() == fs::file_type::symlink;
  ec.clear();
  const fs::path path = link ? fs::canonical(where, ec) : where;
  if (ec) return "cannot follow " + where.string() + ": " + reason(ec);
  const auto permissions = fs::status(path, ec).permissions();
  // When the file does not exist yet, status fails, and the new file keeps the default
  // permissions.
  const bool existed = !ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return "cannot create " + path.parent_path().string() + ": " + reason(ec);
  // Beside the target, so the rename stays within one folder.
  const fs::path temporary = path.string() + ".brindle-new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const auto& line : lines) out << line << '\n';
    out.flush();
    // Checked after the flush, so a failed write stops before anything is renamed.
    if (!out) return "cannot write " + temporary.string();
  }
  if (existed) fs::permissions(temporary, permissions, ec);
  // The rename runs only if copying the permissions worked; on either failure the temporary is
  // removed and the target keeps its old content.
  if (!ec) fs::rename(temporary, path, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return "cannot replace " + path.string();
  }
  return std::nullopt;
}

// Creates `folder` and the folders above it that are missing; the record
// lines of those it created, outermost first.
std::expected<Lines, std::string> make_folders(const fs::path& folder) {
  Lines created;
  std::error_code ec;
  // Walks up while a folder is missing (a failed check counts as missing), putting each first:
  // with only /home/u/.local present, /home/u/.local/state/brindle-preview yields `folder
  // /home/u/.local/state`, then `folder /home/u/.local/state/brindle-preview`.
  for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
    created.insert(created.begin(), RECORD_FOLDER + p.string());
    // The root is its own parent, so the walk ends there when nothing above exists.
    if (p == p.parent_path()) break;
  }
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + reason(ec));
  return created;
}

// Adds `made` to the record of what prefer did, with the folders the record
// itself needed.
std::optional<std::string> append_record(const UserFolders& user, const Lines& made) {
  const fs::path record = record_path(user);
  auto folders = make_folders(record.parent_path());
  if (!folders) return folders.error();
  // The whole record is read, and rewritten with the new lines after the old ones.
  Lines lines = read_lines(record);
  lines.insert(lines.end(), folders->begin(), folders->end());
  lines.insert(lines.end(), made.begin(), made.end());
  return write_lines(record, lines);
}

// The comma-separated ids of a `Plugins=` line.
Lines plugin_ids(const std::string& line) {
  Lines ids;
  // The text after `Plugins=`, split on commas with empty ids dropped: `Plugins=a,,b` gives a and
  // b.
  std::istringstream list(line.substr(std::string_view(DOLPHIN_KEY).size()));
  for (std::string id; std::getline(list, id, ',');)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

std::string plugins_line(const Lines& ids) {
  std::string line = DOLPHIN_KEY;
  for (std::size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + ids[i];
  return line;
}

// The index of the `Plugins=` line of Dolphin's preview settings.
std::optional<std::size_t> plugins_line_index(const Lines& lines) {
  bool in_group = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Any line starting with `[` begins a group; only a `Plugins=` line inside `[PreviewSettings]`
    // counts, and the first one found is used.
    if (starts_with(lines[i], "[")) in_group = lines[i] == DOLPHIN_GROUP;
    else if (in_group && starts_with(lines[i], DOLPHIN_KEY)) return i;
  }
  return std::nullopt;
}

// Adds (or removes) our id in an existing plug-in list; true when it changed.
std::expected<bool, std::string> edit_dolphin(const fs::path& rc, bool add) {
  std::error_code ec;
  // No file or no list is no change, not a failure.
  if (!fs::is_regular_file(rc, ec)) return false;
  Lines lines = read_lines(rc);
  const auto at = plugins_line_index(lines);
  if (!at) return false;
  Lines ids = plugin_ids(lines[*at]);
  const auto ours = std::find(ids.begin(), ids.end(), KIO_PLUGIN_ID);
  // Nothing to do when the id is already in the state asked for: present when adding, absent when
  // removing.
  if (add == (ours != ids.end())) return false;
  if (add) ids.push_back(KIO_PLUGIN_ID);
  else ids.erase(ours);
  lines[*at] = plugins_line(ids);
  if (auto failed = write_lines(rc, lines)) return std::unexpected(*failed);
  return true;
}

// The Thumb::URI a cached thumbnail names, from the PNG's tEXt chunks
// before its pixels.
std::optional<std::string> thumbnail_uri(const fs::path& png) {
  std::ifstream in(png, std::ios::binary);
  std::array<std::uint8_t, 8> signature{};
  if (!in.read(reinterpret_cast<char*>(signature.data()), signature.size()) || signature != PNG_SIGNATURE)
    return std::nullopt;
  for (;;) {
    std::array<std::uint8_t, 8> header{};
    if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
    // Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, which is
    // skipped unchecked.
    const std::uint32_t length = std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 |
                                 std::uint32_t(header[2]) << 8 | header[3];
    const std::string type(header.begin() + 4, header.end());
    // The walk stops at the first image-data or end chunk, and at any chunk above MAX_TEXT_CHUNK,
    // so at most a few small chunks are read.
    if (type == "IDAT" || type == "IEND" || length > MAX_TEXT_CHUNK) return std::nullopt;
    std::string data(length, '\0');
    if (!in.read(data.data(), length) || !in.ignore(4)) return std::nullopt;  // and the CRC
    if (type != "tEXt") continue;
    const std::size_t nul = data.find('\0');
    // A tEXt chunk is a keyword, a NUL and the text; the keyword must equal Thumb::URI exactly,
    // and the text after the NUL is the URI.
    if (nul != std::string::npos && data.compare(0, nul, THUMB_URI_KEY) == 0) return data.substr(nul + 1);
  }
}

bool names_our_type(const fs::path& png, const std::set<std::string>& types) {
  const auto uri = thumbnail_uri(png);
  if (!uri) return false;
  // When the URI gives no local path, or the file's content type lookup returns nothing, the
  // thumbnail is kept.
  const auto path = local_path(*uri);
  if (!path) return false;
  const auto type = file_content_type(*path);
  return type && types.contains(*type);
}

// Removes the cached thumbnails and failure records of files of our types.
std::expected<std::size_t, std::string> forget_thumbnails(const UserFolders& user, const std::set<std::string>& types) {
  const fs::path cache = user.cache / "thumbnails";
  std::vector<fs::path> folders;
  for (const char* size : THUMBNAIL_SIZES) folders.push_back(cache / size);
  std::error_code ec;
  // Each factory's folder under `fail`, skipping links so no folder outside the cache is swept; a
  // missing `fail` folder leaves the four size folders.
  for (fs::directory_iterator it(cache / FAIL_FOLDER, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory() && !it->is_symlink()) folders.push_back(it->path());
  std::size_t removed = 0;
  for (const auto& folder : folders) {
    // Each iterator constructor resets `ec`, so a missing folder is skipped and the sweep goes on.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() != ".png" || it->is_symlink() || !it->is_regular_file()) continue;
      if (!names_our_type(it->path(), types)) continue;
      std::error_code rm;
      // false with no error means the file was already gone, which does not fail the sweep.
      if (!fs::remove(it->path(), rm) && rm) return std::unexpected("cannot remove " + it->path().string() + ": " + reason(rm));
      ++removed;
    }
  }
  return removed;
}

std::expected<void, std::string> forget_and_say(const UserFolders& user, const std::vector<fs::path>& entries,
                                                Lines& said) {
  auto removed = forget_thumbnails(user, our_types(entries));
  if (!removed) return std::unexpected(removed.error());
  said.push_back("removed " + std::to_string(*removed) + " cached thumbnail(s) and failure record(s) of our types under " +
                 (user.cache / "thumbnails").string() + ", to be made again");
  return {};
}

}  // namespace

// Each folder is its variable when absolute, else its default under HOME, so HOME is needed only
// for absent variables; the first failure, in data, config, cache, state order, is returned.
std::expected<UserFolders, std::string> user_folders(const char* (*lookup)(const char*)) {
  const auto home = folder_from(lookup, "HOME");
  auto pick = [&](const char* name, const char* under_home) -> std::expected<fs::path, std::string> {
    if (auto v = folder_from(lookup, name)) return *v;
    if (!home) return std::unexpected(std::string("HOME is unset or not absolute, and so is ") + name);
    return *home / under_home;
  };
  auto data = pick("XDG_DATA_HOME", ".local/share");
  auto config = pick("XDG_CONFIG_HOME", ".config");
  auto cache = pick("XDG_CACHE_HOME", ".cache");
  auto state = pick("XDG_STATE_HOME", ".local/state");
  for (const auto* f : {&data, &config, &cache, &state})
    if (!*f) return std::unexpected(f->error());
  return UserFolders{*data, *config, *cache, *state};
}

std::expected<Lines, std::string> prefer_ours(const UserFolders& user, const fs::path& entry_dir) {
  auto entries = our_entries(entry_dir);
  if (!entries) return std::unexpected(entries.error());
  Lines said;
  bool changed = false;
  std::error_code ec;
  const fs::path links = user.data / "thumbnailers";
  for (const auto& entry : *entries) {
    const fs::path link = links / entry.filename();
    // An existing link to this entry, compared as a path, counts as done; a link reaching it by
    // another spelling is left alone like any other file.
    if (fs::is_symlink(link, ec)) {
      if (fs::read_symlink(link, ec) == entry) continue;
    }
    // Anything else at that name, a file or a link elsewhere, is reported and never replaced.
    if (fs::symlink_status(link, ec).type() != fs::file_type::not_found) {
      said.push_back("left alone " + link.string() + ", which is not a link to " + entry.string());
      continue;
    }
    // Once the folder exists, later calls return no lines, so each folder made is recorded once.
    auto made = make_folders(links);
    if (!made) return std::unexpected(made.error());
    fs::create_symlink(entry, link, ec);
    if (!ec) made->push_back(RECORD_LINK + link.string());
    // The folders made are recorded even when the link fails.
    if (auto failed = append_record(user, *made)) return std::unexpected(*failed);
    if (ec) return std::unexpected("cannot link " + link.string() + ": " + reason(ec));
    changed = true;
    said.push_back("linked " + link.string() + " -> " + entry.string() +
                   " (GNOME Files, Nemo and Caja read this folder first)");
  }
  const fs::path rc = user.config / "dolphinrc";
  // Only an existing list is edited; false without an error means there was no file, no list, or
  // our id was already in it.
  auto added = edit_dolphin(rc, true);
  if (!added) return std::unexpected(added.error());
  if (*added) {
    if (auto failed = append_record(user, {RECORD_DOLPHIN + rc.string()})) return std::unexpected(*failed);
    changed = true;
    said.push_back(std::string("enabled ") + KIO_PLUGIN_ID + " among Dolphin's preview plug-ins in " + rc.string());
  }
  // The cache is cleared only when something changed, so a second run leaves it alone.
  if (!changed) {
    said.push_back("nothing to do: our thumbnailers are preferred already");
    return said;
  }
  if (auto forgot = forget_and_say(user, *entries, said); !forgot) return std::unexpected(forgot.error());
  return said;
}

std::expected<Lines, std::string> restore_desktops(const UserFolders& user, const fs::path& entry_dir) {
  const fs::path record = record_path(user);
  std::error_code ec;
  // The record is removed at the end of a restore, so its absence means there is nothing left to
  // undo.
  if (!fs::exists(record, ec)) return Lines{"nothing to do: no record of a --desktop prefer"};
  Lines said;
  std::vector<fs::path> folders;
  for (const auto& line : read_lines(record)) {
    if (line.starts_with(RECORD_FOLDER)) {
      folders.push_back(line.substr(std::string_view(RECORD_FOLDER).size()));
    } else if (line.starts_with(RECORD_LINK)) {
      const fs::path link = line.substr(std::string_view(RECORD_LINK).size());
      const fs::path target = fs::read_symlink(link, ec);
      // A link made by prefer points at entry_dir / name, so its target's parent is entry_dir when
      // restore gets the same spelling; a link gone, replaced or repointed since is skipped.
      if (ec || target.parent_path() != entry_dir) continue;
      if (!fs::remove(link, ec) && ec) return std::unexpected("cannot remove " + link.string() + ": " + reason(ec));
      said.push_back("removed " + link.string());
    } else if (line.starts_with(RECORD_DOLPHIN)) {
      const fs::path rc = line.substr(std::string_view(RECORD_DOLPHIN).size());
      // Our id comes out of the recorded list even if the user edited it since; other ids stay.
      auto removed = edit_dolphin(rc, false);
      if (!removed) return std::unexpected(removed.error());
      if (*removed) said.push_back(std::string("removed ") + KIO_PLUGIN_ID + " from Dolphin's preview plug-ins in " + rc.string());
    }
  }
  // The cache is cleared only when a link or id was removed; this needs our entries still
  // installed, and fails when none are found.
  if (!said.empty()) {
    auto entries = our_entries(entry_dir);
    if (!entries) return std::unexpected(entries.error());
    if (auto forgot = forget_and_say(user, *entries, said); !forgot) return std::unexpected(forgot.error());
  }
  // The record goes before the folders, since the deepest folder made for it holds it and is
  // removed only when empty.
  fs::remove(record, ec);
  if (ec) return std::unexpected("cannot remove " + record.string() + ": " + reason(ec));
  // The folders prefer made, as far as they are empty: the deepest first,
  // since one made for a link may hold one made for the record.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    // By component count: /home/u/.local/state/brindle-preview comes before /home/u/.local/state,
    // so it is gone by the time its parent is checked.
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const auto& folder : folders)
    if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
  if (said.empty()) said.push_back("nothing to do: what --desktop prefer did was undone already");
  return said;
}

}  // namespace brindle::host
