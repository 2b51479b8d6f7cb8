// What one file shows in a box, made the same way wherever it is asked for
// (brindle-preview --thumbnail and --terminal, the KIO thumbnail plug-in,
// the first picture of a viewer window): the plug-in
// is started, renders the file's level table, and the level that best fits
// a box (SIZE × SIZE for a desktop thumbnail) is fetched and shrunk to fit
// inside it (level_choice.h, shrink.h). A plug-in that refuses the file
// (an error reply, or a text instead of a picture) leaves it to the next
// one the file's type names (plugin_choice.h).
//
// The plug-in processes live and end inside the call. Every failure is a
// Failure (outcome.h) whose message is one line (line breaks of a plug-in's
// message become blanks): the plug-in's error reply, a text answer
// ("the plug-in answered with text, not a picture: …"), a plug-in that could
// not be started, died or broke the protocol, or no answer within the time
// limit ("no answer after N ms").
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "plugin_host/fetch.h"
#include "plugin_host/level_choice.h"

namespace brindle::host {

// A thumbnailer that has not answered by then gives up, so a file that
// makes a plug-in hang cannot hang the file manager waiting for it.
inline constexpr std::chrono::seconds THUMBNAIL_TIME_LIMIT{30};

// `path` is a local file, `plugins` the plug-ins that claim it, best first
// (plugins_for_file), at least one. The whole call, plug-in starts
// included, gives up after `time_limit`; `on_wait`, when set, is told how
// long each request has waited so far (about every HostSession::WAIT_TICK).
std::expected<Picture, Failure> make_thumbnail(const std::vector<std::string>& plugins, const std::string& path,
                                               Box box, std::chrono::seconds time_limit = THUMBNAIL_TIME_LIMIT,
                                               std::function<void(std::chrono::milliseconds)> on_wait = {});

// What a file shows in a box, made the same way without giving up on text:
// the plug-in's text answer whole, or the picture as make_thumbnail makes
// it. Failures are those of make_thumbnail, less the one for text: a text
// answer is an answer here, not a refusal.
using BoxPreview = std::variant<std::string, Picture>;
std::expected<BoxPreview, Failure> preview_in_box(const std::vector<std::string>& plugins, const std::string& path,
                                                  Box box, std::chrono::seconds time_limit,
                                                  std::function<void(std::chrono::milliseconds)> on_wait = {});

// `text` without trailing line breaks and with the others made blanks, so
// that a thumbnailer's complaint stays one line.
std::string one_line(std::string text);

}  // namespace brindle::host
