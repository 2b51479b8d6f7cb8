// A plug-in child process started with fork/exec, its standard error
// captured through a pipe. The object owns the child: destruction kills it
// if it still runs and reaps it.
//
// The child is watched and signalled through a process descriptor (pidfd),
// never through its process id, so whatever the calling process does with
// SIGCHLD the child is seen ending when it ends, and no signal can reach
// another process that took over the id of one already reaped. The status
// is ours unless someone else reaps the child first: the kernel does when
// the caller ignores SIGCHLD, and so does a handler that waits for any child
// (ProcessExit::status_known). A program of its own can reset SIGCHLD to
// the default at start (brindle-preview does); code loaded into another
// program's process (the KIO module) cannot.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "plugin_protocol/fd.h"

namespace brindle::host {

struct ProcessExit {
  bool exited = false;  // false: ended by a signal
  int status = 0;       // exit status, or the signal number
  // False when the child was reaped by someone else (see above): `exited`
  // is then true and `status` 0, so a caller that checks for a clean end
  // does not blame the plug-in for what it cannot know.
  bool status_known = true;
  std::string stderr_text;
};

class ChildProcess {
 public:
  // Runs `argv[0]` with `argv`; standard input is /dev/null, standard
  // output is inherited, standard error is captured.
  static std::expected<ChildProcess, std::string> spawn(const std::vector<std::string>& argv);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // True while the child has not ended (reaps it when it has).
  bool running();
  // Waits up to `timeout_ms`, then kills the child; always reaps it.
  ProcessExit wait(int timeout_ms);

 private:
  ChildProcess(pid_t pid, Fd pidfd, Fd err) : pid_(pid), pidfd_(std::move(pidfd)), stderr_(std::move(err)) {}
  void drain_stderr();
  // Collects the ended (or killed) child's status; blocks until it has ended.
  void reap();

  pid_t pid_ = -1;
  Fd pidfd_;
  Fd stderr_;
  std::string captured_;
  bool reaped_ = false;
  ProcessExit exit_;
};

}  // namespace brindle::host
