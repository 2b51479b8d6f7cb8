/*
 * Removes registered files when a termination signal ends the process, then lets the signal end it
 * as before, and sweeps files that dead processes left. Paths sit in a fixed global table of slots
 * that a CleanupPath claims and frees, so the handler only reads plain memory and calls unlink.
 * sweep_dead_segments removes entries whose name carries the id of a process that is gone.
 */
#include "plugin_host/signal_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace brindle::host {
namespace {

// Paths of this length or longer are not registered.
constexpr std::size_t PATH_ROOM = 256;

struct Slot {
  std::atomic<bool> taken{false};  // owned by a CleanupPath
  std::atomic<bool> ready{false};  // `path` is complete and to be removed
  char path[PATH_ROOM] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free);

// The registry the handlers read (signal_cleanup.h says why it is global).
Slot slots[MAX_CLEANUP_PATHS];
std::atomic<bool> installed{false};

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};

extern "C" void remove_and_reraise(int sig) {
  const int saved_errno = errno;
  // Only slots marked ready are read, so a path still being copied in is skipped.
  for (auto& slot : slots)
    if (slot.ready.load(std::memory_order_acquire)) ::unlink(slot.path);
  // SA_RESETHAND has put the default action back; the signal is blocked
  // until this handler returns, and then ends the process as it would have.
  ::raise(sig);
  errno = saved_errno;
}

}  // namespace

void install_signal_cleanup() {
  if (installed.exchange(true)) return;
  for (const int sig : SIGNALS) {
    struct sigaction old {};
    // A signal the process already ignores is left ignored.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_and_reraise;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Blocking all the listed signals while the handler runs keeps a second one from cutting the
    // removals short.
    for (const int other : SIGNALS) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
  }
}

CleanupPath::CleanupPath(const std::string& path) {
  // An empty or too long path, or a full table, leaves this object without a slot, and its path is
  // not removed on a signal.
  if (path.empty() || path.size() >= PATH_ROOM) return;
  for (std::size_t i = 0; i < MAX_CLEANUP_PATHS; ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    // The release store after the copy pairs with the handler's acquire load, so a handler that
    // sees ready sees the whole path.
    slots[i].ready.store(true, std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
}

CleanupPath::CleanupPath(CleanupPath&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

CleanupPath& CleanupPath::operator=(CleanupPath&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

CleanupPath::~CleanupPath() { release(); }

void CleanupPath::release() {
  if (slot_ < 0) return;
  // ready is cleared before taken, so the slot stops being removed before another CleanupPath can
  // claim it and write a new path.
  slots[slot_].ready.store(false, std::memory_order_release);
  slots[slot_].taken.store(false, std::memory_order_release);
  slot_ = -1;
}

int pid_in_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() <= prefix.size() || name[prefix.size()] != '-') return 0;
  name.remove_prefix(prefix.size() + 1);
  long pid = 0;
  std::size_t digits = 0;
  // At most 9 digits keep the value within int; the digits must be followed by '-', so
  // "brindle-preview-1234-5-678" gives 1234 and "brindle-preview-1234" gives 0.
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && digits < 9)
    pid = pid * 10 + (name[digits++] - '0');
  if (digits == 0 || digits >= name.size() || name[digits] != '-') return 0;
  return static_cast<int>(pid);
}

std::size_t sweep_dead_segments(std::string_view prefix, const std::string& dir, std::chrono::seconds min_age) {
  const auto now = std::chrono::system_clock::now();
  const std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return 0;
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(d.get())) {
    const int pid = pid_in_name(entry->d_name, prefix);
    // Skipped unless kill reports no such process; success, or an error such as EPERM, means the
    // id is in use.
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(::dirfd(d.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
    // Recently written entries are kept, since a host in another process id namespace may be using
    // them under an id that looks dead here.
    if (now - written < min_age) continue;
    if (::unlinkat(::dirfd(d.get()), entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace brindle::host
