// `brindle-preview --desktop prefer` and `--desktop restore`: makes our
// thumbnailers the ones the current user's desktops choose for our types,
// and undoes exactly that.
//
// GNOME's, cinnamon-desktop's and mate-desktop's thumbnail factories take,
// for each MIME type, the first entry they read: the user's
// `$XDG_DATA_HOME/thumbnailers` first, then each folder of XDG_DATA_DIRS,
// each in its directory's order. A system-wide install shares
// `/usr/share/thumbnailers` with gdk-pixbuf's and libheif's entries, so
// `prefer` links each of our entries (`brindle-*.thumbnailer` in
// `entry_dir`, the installed ones) into the user's folder, which every
// factory reads first; our types are the MIME types those entries list.
// Dolphin keeps the plug-ins it enables in `[PreviewSettings] Plugins=` of
// `$XDG_CONFIG_HOME/dolphinrc` once the user changed that list; `prefer`
// adds our plug-in's id to an existing list that lacks it (an absent list
// enables every plug-in, ours included) and never removes another one.
// Last, when it changed anything, it removes the thumbnails and failed-thumbnail records the
// desktops cached under `$XDG_CACHE_HOME/thumbnails` for files of our
// types (TIFF and HEIF by their content, the file named by the record's
// Thumb::URI), so that they are made again by the thumbnailer now chosen.
//
// What `prefer` added is written to `$XDG_STATE_HOME/brindle-preview/
// desktop-prefer`, one line each ("link PATH", "dolphin PATH"); `restore`
// removes what that record lists (a link only while it still points at our
// entry, our id only from the list), then, when it removed anything, the
// cached thumbnails of our types again, and the record. A link or a setting that was there before
// `prefer` is left alone by both. Both are idempotent: a second run finds
// nothing to do and says so.
//
// Each returns the lines that say what it did, or fails with the first
// step that could not be done ("cannot link ...: reason"); steps done
// before the failure stay done and recorded, so `restore` still undoes them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace brindle::host {

// The per-user folders, from XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME
// and XDG_STATE_HOME, each defaulting under HOME as the XDG base directory
// rules say (a relative value counts as unset).
struct UserFolders {
  std::filesystem::path data, config, cache, state;
};

// `lookup` reads one environment variable (nullptr when unset). Fails when
// HOME is needed and unset or relative.
std::expected<UserFolders, std::string> user_folders(const char* (*lookup)(const char*));

// The id our KIO thumbnail plug-in is listed under in Dolphin's settings.
inline constexpr char KIO_PLUGIN_ID[] = "brindlethumbnail";

std::expected<std::vector<std::string>, std::string> prefer_ours(const UserFolders& user,
                                                                 const std::filesystem::path& entry_dir);
std::expected<std::vector<std::string>, std::string> restore_desktops(const UserFolders& user,
                                                                      const std::filesystem::path& entry_dir);

}  // namespace brindle::host
