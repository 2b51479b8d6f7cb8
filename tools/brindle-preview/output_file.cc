#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <filesystem>
#include <optional>

#include "plugin_host/printable.h"
#include "plugin_host/signal_cleanup.h"
#include "plugin_protocol/fd.h"
#include "plugin_protocol/os_io.h"

namespace brindle::host {
namespace {

// Temporary names taken by someone else before replace_file gives up.
constexpr int MAX_NAME_ATTEMPTS = 100;

// Opens `path` for writing in place when it is an existing regular file
// with no other name: a descriptor; an invalid Fd when the output is to be
// replaced instead (nothing there, a symbolic link, a file with other
// names); or the reason it cannot be used. O_NONBLOCK keeps a FIFO without
// a reader from blocking the open.
std::expected<Fd, std::string> open_in_place(const std::string& path) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ELOOP) return Fd();  // ELOOP: a symbolic link
    return std::unexpected(os_error_text(errno));
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  if (st.st_nlink > 1) return Fd();
  return fd;
}

// Removes the temporaries "PREFIX.PID.N.tmp" in `dir` whose process is gone.
void sweep_dead_temporaries(const std::filesystem::path& dir, const std::string& prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix + ".") || !name.ends_with(".tmp")) continue;
    const std::string rest = name.substr(prefix.size() + 1);
    const std::string digits = rest.substr(0, rest.find('.'));
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(digits);
    if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
  }
}

// Makes `fd`, now `old_size` bytes, hold the blocks for `new_size` bytes
// without changing what it holds, or says why not (a full file system, a
// file size limit) and leaves it as it was.
std::expected<void, std::string> reserve(int fd, off_t old_size, off_t new_size) {
  if (new_size <= old_size) return {};
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, new_size) == 0) return {};
  if (errno != EOPNOTSUPP) return std::unexpected(os_error_text(errno));
  // A file system without fallocate: zeros after the end, taken back on failure.
  static constexpr std::uint8_t zeros[4096] = {};
  for (off_t at = old_size; at < new_size;) {
    const ssize_t w = ::pwrite(fd, zeros, static_cast<std::size_t>(std::min<off_t>(new_size - at, sizeof zeros)), at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int error = w < 0 ? errno : ENOSPC;
      (void)!::ftruncate(fd, old_size);
      return std::unexpected(os_error_text(error));
    }
    at += w;
  }
  return {};
}

// Copies the first `size` bytes of `from` over the start of `to`.
std::expected<void, std::string> copy_over(int from, int to, off_t size) {
  std::vector<std::uint8_t> buffer(std::min<off_t>(size, 1 << 20));
  for (off_t at = 0; at < size;) {
    const ssize_t r = ::pread(from, buffer.data(), static_cast<std::size_t>(std::min<off_t>(size - at, buffer.size())), at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::unexpected(r < 0 ? os_error_text(errno) : std::string("the content shrank"));
    for (ssize_t done = 0; done < r;) {
      const ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(r - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return std::unexpected(os_error_text(w < 0 ? errno : ENOSPC));
      done += w;
    }
    at += r;
  }
  return {};
}

}  // namespace

bool is_same_file(const std::string& input, const std::string& output) {
  struct stat in, out;
  return ::stat(input.c_str(), &in) == 0 && ::stat(output.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
         in.st_ino == out.st_ino;
}


std::expected<void, std::string> replace_file(const std::string& path, const WriteTo& write) {
  const std::filesystem::path target(path);
  const auto fail = [&](const std::string& why) { return std::unexpected("writing " + printable(path) + ": " + why); };
  if (!target.has_filename()) return fail("not a file name");
  // A folder, a FIFO or a device at the path is someone else's: renaming
  // over it would take, say, /dev/null away from the whole system.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
    return fail("not a regular file");
  // A hidden name beside the target, so the rename stays in one file system;
  // it carries the process id, so what a killed run left is swept here.
  const std::string temp_prefix = "." + target.filename().string();
  sweep_dead_temporaries(target.parent_path(), temp_prefix);
  std::string temp;
  Fd fd;
  std::optional<CleanupPath> on_signal;
  for (int attempt = 0; !fd.valid(); ++attempt) {
    temp = (target.parent_path() / (temp_prefix + "." + std::to_string(::getpid()) + "." +
                                    std::to_string(attempt) + ".tmp"))
               .string();
    on_signal.reset();
    on_signal.emplace(temp);
    const int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && (errno != EEXIST || attempt >= MAX_NAME_ATTEMPTS)) return fail(os_error_text(errno));
    fd.reset(raw);
  }
  auto written = write(fd.get());
  if (written && ::close(fd.release()) != 0) written = std::unexpected(os_error_text(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = std::unexpected(os_error_text(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return fail(written.error());
  }
  return {};
}

std::expected<void, std::string> write_output(const std::string& path, const WriteTo& write) {
  const auto fail = [&](const std::string& why) { return std::unexpected("writing " + printable(path) + ": " + why); };
  auto fd = open_in_place(path);
  if (!fd) return fail(fd.error());
  if (!fd->valid()) return replace_file(path, write);
  // The whole content is made first, in memory, so its size is known before
  // the file is touched.
  Fd staged(::memfd_create("brindle-preview-output", MFD_CLOEXEC));
  if (!staged.valid()) return fail("memfd_create: " + os_error_text(errno));
  if (auto made = write(staged.get()); !made) return fail(made.error());
  struct stat made_st;
  if (::fstat(staged.get(), &made_st) != 0) return fail(os_error_text(errno));
  // One writer at a time, so two runs never interleave their bytes.
  while (::flock(fd->get(), LOCK_EX) != 0)
    if (errno != EINTR) return fail("flock: " + os_error_text(errno));
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return fail(os_error_text(errno));
  if (auto room = reserve(fd->get(), st.st_size, made_st.st_size); !room) return fail(room.error());
  // The blocks are the file's now: the copy cannot run out of room.
  auto copied = copy_over(staged.get(), fd->get(), made_st.st_size);
  if (copied && ::ftruncate(fd->get(), made_st.st_size) != 0) copied = std::unexpected(os_error_text(errno));
  if (!copied) {
    // Best effort: what was there is gone in part, and half a picture is
    // worse than none.
    (void)!::ftruncate(fd->get(), 0);
    return fail(copied.error());
  }
  // A close can fail too (a network file system's late write error); the
  // file is then emptied through a second descriptor, since the path may
  // name something else by now.
  const Fd second(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
  if (::close(fd->release()) != 0) {
    const int close_error = errno;  // the truncation below may overwrite it
    if (second.valid()) (void)!::ftruncate(second.get(), 0);
    return fail(os_error_text(close_error));
  }
  return {};
}

}  // namespace brindle::host
