// What a host leaves on disk while it works (its shared-memory segments,
// the temporary output beside a file being written) is removed when the
// process ends on a signal, and named so that a later run can remove what a
// process killed outright (SIGKILL) left.
//
// install_signal_cleanup() sets handlers for SIGTERM, SIGINT, SIGHUP,
// SIGQUIT and SIGPIPE that unlink every path registered at that moment and
// then end the process by the same signal, as if no handler had been set.
// The handlers do only async-signal-safe work (unlink, raise). The
// registry they read is the one piece of process-wide mutable state here: a
// fixed table of MAX_CLEANUP_PATHS slots, filled and emptied by
// CleanupPath objects from any thread; a path that finds no free slot is
// simply not cleaned up on a signal.
//
// Every name a host makes carries its process id (unique_name in
// host_socket.h: "PREFIX-PID-..."; replace_file's ".NAME.PID.N.tmp"), and
// sweep_dead_segments() removes the segments under /dev/shm whose process
// is gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace brindle::host {

inline constexpr std::size_t MAX_CLEANUP_PATHS = 32;

// Installs the handlers (once per process; later calls do nothing). A
// signal the caller's parent set to be ignored stays ignored.
void install_signal_cleanup();

// Registers `path` (at most 255 bytes; a relative one is taken from the
// working folder, which a host does not change) for removal
// on a signal while the object lives. Removing the file on the normal path
// stays the owner's work.
class CleanupPath {
 public:
  explicit CleanupPath(const std::string& path);
  CleanupPath(CleanupPath&& other) noexcept;
  CleanupPath& operator=(CleanupPath&& other) noexcept;
  CleanupPath(const CleanupPath&) = delete;
  CleanupPath& operator=(const CleanupPath&) = delete;
  ~CleanupPath();

 private:
  void release();
  int slot_ = -1;
};

// The process id a name made by this library carries after `prefix` and
// a dash ("brindle-preview-1234-..." gives 1234), or 0.
int pid_in_name(std::string_view name, std::string_view prefix);

// Removes the entries of `dir` (by default /dev/shm) named
// "PREFIX-PID-..." whose process no longer exists and that nothing has
// written for `min_age`; returns how many. The age spares a host in another
// process id namespace that shares /dev/shm (its ids look like dead ones
// here) while it works: a request's segment lives no longer than it does.
std::size_t sweep_dead_segments(std::string_view prefix = "brindle-preview", const std::string& dir = "/dev/shm",
                                std::chrono::seconds min_age = std::chrono::seconds(600));

}  // namespace brindle::host
