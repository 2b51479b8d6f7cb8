// Where the tool's outputs land (--out, --raw, --thumbnail). An output is
// never written through a link: a symbolic link at the path is replaced by
// the new file, and a file that has other names (hard links) is left to
// them. An existing output is touched only once there is something to
// write, and a failed write leaves it as it was.
//
// Every call takes `write`, which writes the whole content to the
// descriptor it is given (the descriptor stays the caller's for that call
// only) or says why it could not. Failures read "writing PATH: reason".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace brindle::host {

using WriteTo = std::function<std::expected<void, std::string>(int fd)>;

// Writes a temporary file in `path`'s folder and renames it to `path` once
// complete (permissions 0666 less the umask), so `path` is either the
// whole new content or left as it was; a link at `path` is replaced, not
// followed. The temporary file, ".NAME.PID.N.tmp", is removed on every
// failure and on a signal (signal_cleanup.h); those of processes that are
// gone are removed before a new one is made. Anything but a regular file or
// a link at `path` (a folder, a FIFO, a device such as /dev/null) is
// refused ("not a regular file") and left alone.
std::expected<void, std::string> replace_file(const std::string& path, const WriteTo& write);

// A thumbnailer's output (and --raw's). When `path` is an existing regular
// file with no other name, the content is written into it, which keeps its
// inode: a thumbnail service that created the file and holds it open reads
// the picture through its own descriptor (a rename would leave it the
// empty original). The content is made in memory first and the file's
// blocks for it reserved before its first byte changes, so a full file
// system or a file size limit leaves it as it was; runs writing one file at
// once take turns (an exclusive flock while writing), so it ends as the
// whole content of one of them. Only a failure after the reservation (an
// I/O error) empties it, so it never holds part of a picture. When nothing
// is at `path`, or a symbolic link, or a file with other names, does what
// replace_file does. Anything else there (a folder, a FIFO, a device) is
// refused and left alone.
std::expected<void, std::string> write_output(const std::string& path, const WriteTo& write);

// Whether `output` names the file `input` names (the same device and
// inode, whatever links lead there), so writing it would destroy the input.
// False when either cannot be looked at (an output yet to be made).
bool is_same_file(const std::string& input, const std::string& output);

}  // namespace brindle::host
