#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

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

}  // namespace


std::expected<void, std::string> replace_file(const std::string& path, const WriteTo& write) {
  const std::filesystem::path target(path);
  const auto fail = [&](const std::string& why) { return std::unexpected("writing " + path + ": " + why); };
  if (!target.has_filename()) return fail("not a file name");
  // A hidden name beside the target, so the rename stays in one file system.
  std::string temp;
  Fd fd;
  for (int attempt = 0; !fd.valid(); ++attempt) {
    temp = (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                    std::to_string(attempt) + ".tmp"))
               .string();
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
  const auto fail = [&](const std::string& why) { return std::unexpected("writing " + path + ": " + why); };
  auto fd = open_in_place(path);
  if (!fd) return fail(fd.error());
  if (!fd->valid()) return replace_file(path, write);
  std::expected<void, std::string> written;
  if (::ftruncate(fd->get(), 0) != 0) written = std::unexpected(os_error_text(errno));
  if (written) written = write(fd->get());
  if (!written) {
    // Best effort: the write has failed already and is what gets reported.
    (void)!::ftruncate(fd->get(), 0);
    return fail(written.error());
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
