// A child process is seen ending when it ends, with its own status where
// that is still there, and a child that ended is never signalled, whatever
// the process that starts it does with SIGCHLD: a desktop service may
// ignore it (the kernel then reaps children itself), a KIO worker may reap
// every child in a handler.
#include "plugin_host/child_process.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace brindle::host {
namespace {

enum class Sigchld { default_action, ignored, reaped_by_a_handler };

void reap_every_child(int) {
  const int saved = errno;
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

bool set_sigchld(Sigchld disposition) {
  struct sigaction action {};
  action.sa_handler = disposition == Sigchld::ignored          ? SIG_IGN
                      : disposition == Sigchld::default_action ? SIG_DFL
                                                                : reap_every_child;
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGCHLD, &action, nullptr) == 0;
}

// The number of the last signalling system call this process made after
// trap_signals(), or 0.
volatile sig_atomic_t signalled_with = 0;

void note_signal_call(int, siginfo_t* info, void*) { signalled_with = info->si_syscall; }

// From now on every system call of this process that sends a signal (kill,
// tkill, tgkill, pidfd_send_signal) fails and is noted in signalled_with.
// Children started before keep no such filter.
bool trap_signals() {
  struct sigaction action {};
  action.sa_sigaction = note_signal_call;
  action.sa_flags = SA_SIGINFO;
  if (::sigaction(SIGSYS, &action, nullptr) != 0) return false;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_kill, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tkill, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_send_signal, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

struct Case {
  const char* name;
  std::vector<std::string> argv;
  int timeout_ms;
  bool exited;
  int status;
  const char* stderr_text;
};

// Runs one case in a child of the test (so that the disposition and the
// filter stay there) and returns what went wrong, or "".
std::string run_case(const Case& c, Sigchld disposition) {
  int report[2];
  if (::pipe(report) != 0) return "pipe failed";
  const pid_t tester = ::fork();
  if (tester == 0) {
    ::close(report[0]);
    std::string wrong;
    if (!set_sigchld(disposition)) wrong += "sigaction failed; ";
    const auto start = std::chrono::steady_clock::now();
    auto child = ChildProcess::spawn(c.argv);
    // A child that ends by itself gets no signal from us.
    const bool ends_by_itself = c.exited || c.status != SIGKILL;
    if (ends_by_itself && !trap_signals()) wrong += "no seccomp filter; ";
    if (!child) {
      wrong += "spawn: " + child.error();
    } else {
      const ProcessExit exit = child->wait(c.timeout_ms);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Nothing here lasts more than a fraction of a second but for the
      // wait's own time limit.
      if (seconds > 5) wrong += "took " + std::to_string(seconds) + " s; ";
      // Only an ignored SIGCHLD or the handler can take the status.
      if (!exit.status_known && disposition == Sigchld::default_action) wrong += "status lost; ";
      if (exit.status_known && (exit.exited != c.exited || exit.status != c.status))
        wrong += std::string(exit.exited ? "exited " : "signal ") + std::to_string(exit.status) + "; ";
      if (exit.stderr_text != c.stderr_text) wrong += "standard error \"" + exit.stderr_text + "\"; ";
      if (signalled_with != 0) wrong += "a signal was sent (system call " + std::to_string(signalled_with) + "); ";
    }
    (void)!::write(report[1], wrong.data(), wrong.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string wrong;
  char buf[512];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) wrong.append(buf, static_cast<std::size_t>(n));
  ::close(report[0]);
  int status = 0;
  ::waitpid(tester, &status, 0);
  if (!WIFEXITED(status)) wrong += "the tester died (signal " + std::to_string(WTERMSIG(status)) + ")";
  return wrong;
}

TEST(ChildProcess, EndsAreSeenWhateverTheCallerDoesWithSigchld) {
  const Case cases[] = {
      {"exits with 7", {"/bin/sh", "-c", "exit 7"}, 10'000, true, 7, ""},
      {"killed by SIGTERM", {"/bin/sh", "-c", "kill -TERM $$"}, 10'000, false, SIGTERM, ""},
      {"complains and exits", {"/bin/sh", "-c", "echo complaint >&2; exit 3"}, 10'000, true, 3, "complaint\n"},
      {"cannot be run", {"/nonexistent/plug-in"}, 10'000, true, 127, "exec failed\n"},
      {"still running at the time limit", {"/bin/sleep", "30"}, 300, false, SIGKILL, ""},
  };
  const std::pair<Sigchld, const char*> dispositions[] = {
      {Sigchld::default_action, "SIGCHLD default"},
      {Sigchld::ignored, "SIGCHLD ignored"},
      {Sigchld::reaped_by_a_handler, "a handler reaping every child"},
  };
  for (const auto& c : cases)
    for (const auto& [disposition, how] : dispositions)
      EXPECT_EQ(run_case(c, disposition), "") << c.name << ", " << how;
}

}  // namespace
}  // namespace brindle::host
