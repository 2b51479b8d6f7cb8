/*
 * Starts `argv[0]` with fork and execv, standard input from /dev/null, and gathers standard output
 * and standard error until each channel ends, then reaps the child. The parent polls both read
 * ends together, so a child writing much to one channel never stalls on it while the other is
 * being read. `seconds` spans from just before the fork to just after waitpid.
 */
#include "testing/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace brindle::host::testing {

ToolRun run_tool(const std::vector<std::string>& argv, bool stderr_on_terminal, std::optional<winsize> terminal_size) {
  ToolRun run;
  int out_pipe[2], err_fds[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  if (stderr_on_terminal) {
    if (::openpty(&err_fds[0], &err_fds[1], nullptr, nullptr, terminal_size ? &*terminal_size : nullptr) != 0)
      return run;
    ::fcntl(err_fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(err_fds[1], F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(err_fds, O_CLOEXEC) != 0) {
    return run;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_fds[1], 2);
    std::vector<char*> args;
    // `argv[0]` is both the path handed to execv, with no PATH search, and the program's own first
    // argument.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_fds[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  // A pseudo-terminal reports EIO instead of end of file once the last
  // writer has gone.
  for (int open = 2; open > 0;) {
    // Waits with no timeout; a poll interrupted by a signal is retried.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Channels already closed have fd -1, which poll ignores and this loop skips.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A child killed by a signal gives -1.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace brindle::host::testing
