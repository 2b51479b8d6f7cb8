#include "plugin_host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "plugin_protocol/os_io.h"

namespace brindle::host {
namespace {

// The child's side between the fork and exec: system calls only. It first
// waits until the parent has closed the write end of the `hold` pipe (its
// own copy, `hold_write`, is closed here).
[[noreturn]] void exec_child(char* const* argv, int stderr_fd, int hold_read, int hold_write) {
  ::close(hold_write);
  char byte;
  while (::read(hold_read, &byte, 1) < 0 && errno == EINTR) {
  }
  const int devnull = ::open("/dev/null", O_RDONLY);
  if (devnull >= 0) ::dup2(devnull, 0);
  ::dup2(stderr_fd, 2);
  ::execv(argv[0], argv);
  const char msg[] = "exec failed\n";
  (void)!::write(2, msg, sizeof msg - 1);
  ::_exit(127);
}

// Through syscall(): not every C library declares the pidfd calls for C++.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::vector<std::string>& argv) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected("pipe: " + os_error_text(errno));
  Fd read_end(pipefd[0]), write_end(pipefd[1]);
  // The child waits on `hold` until its pidfd is open: it cannot have ended
  // (been reaped, its id taken by another process) before that.
  int hold[2];
  if (::pipe2(hold, O_CLOEXEC) != 0) return std::unexpected("pipe: " + os_error_text(errno));
  Fd hold_read(hold[0]), hold_write(hold[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected("fork: " + os_error_text(errno));
  if (pid == 0) exec_child(args.data(), write_end.get(), hold_read.get(), hold_write.get());
  Fd pidfd(pidfd_open(pid));
  if (!pidfd.valid()) {
    const int error = errno;
    ::kill(pid, SIGKILL);  // still held, so the id is its own
    ::waitpid(pid, nullptr, 0);
    return std::unexpected("pidfd_open: " + os_error_text(error));
  }
  hold_write.reset();  // the child goes on
  ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
  return ChildProcess(pid, std::move(pidfd), std::move(read_end));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stderr_(std::move(other.stderr_)),
      captured_(std::move(other.captured_)),
      reaped_(other.reaped_),
      exit_(std::move(other.exit_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !reaped_) wait(0);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    stderr_ = std::move(other.stderr_);
    captured_ = std::move(other.captured_);
    reaped_ = other.reaped_;
    exit_ = std::move(other.exit_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) wait(0);
}

void ChildProcess::drain_stderr() {
  if (!stderr_.valid()) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(stderr_.get(), buf, sizeof buf);
    if (n > 0) {
      captured_.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) stderr_.reset();
    return;
  }
}

void ChildProcess::reap() {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED);
  } while (rc < 0 && errno == EINTR);
  reaped_ = true;
  pidfd_.reset();
  if (rc == 0) {
    exit_.exited = info.si_code == CLD_EXITED;
    exit_.status = info.si_status;
  } else {  // ECHILD: reaped by someone else, the status gone with it
    exit_.exited = true;
    exit_.status = 0;
    exit_.status_known = false;
  }
}

bool ChildProcess::running() {
  if (reaped_ || !pidfd_.valid()) return false;
  drain_stderr();
  pollfd p{pidfd_.get(), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  reap();
  return false;
}

ProcessExit ChildProcess::wait(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    // Wakes when the child ends or writes on standard error.
    pollfd p[2] = {{pidfd_.get(), POLLIN, 0}, {stderr_.valid() ? stderr_.get() : -1, POLLIN, 0}};
    ::poll(p, 2, static_cast<int>(left));
  }
  if (!reaped_ && pidfd_.valid()) {
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    reap();
  }
  // The write end closes with the child; collect what is left.
  if (stderr_.valid()) {
    ::fcntl(stderr_.get(), F_SETFL, 0);
    drain_stderr();
  }
  ProcessExit out = exit_;
  out.stderr_text = captured_;
  return out;
}

}  // namespace brindle::host
