// One plug-in process driven the way the file manager drives it: an abstract
// listening socket, the plug-in started with its name, `hello` read, then
// one request at a time with host-created shared-memory segments.
//
// The session owns the child process, the socket and every segment it
// creates; segments are unlinked before each call returns, on every path.
// finish() (or destruction) closes the socket, after which a healthy plug-in
// exits 0, and reaps the child.
//
// A request waits for its response as long as it takes, unless a wait hook
// is set: it is then called about every WAIT_TICK with the time waited so
// far, and the request gives up ("no answer after N ms") when it returns
// false. The tool uses it for its elapsed-time line and its time limit.
// Start-up (the plug-in connecting and sending hello) gives up after
// STARTUP_LIMIT, and earlier when a hook given to start() returns false
// ("no connection after N ms", "no hello after N ms"); a plug-in given up
// on is killed.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plugin_host/child_process.h"
#include "plugin_protocol/error_code.h"
#include "plugin_protocol/fd.h"
#include "plugin_protocol/messages.h"

namespace brindle::host {

// What one request came back with: `written` with the payload bytes, or an
// error reply.
struct Reply {
  std::optional<std::vector<std::uint8_t>> payload;
  std::uint64_t written = 0;
  ErrorCode error_code = ErrorCode::failed;
  std::string error_message;

  bool ok() const { return payload.has_value(); }
};

class HostSession {
 public:
  static constexpr std::chrono::milliseconds WAIT_TICK{100};
  static constexpr std::chrono::seconds STARTUP_LIMIT{10};
  // Called while a response is awaited; false abandons the request.
  using WaitHook = std::function<bool(std::chrono::milliseconds waited)>;

  // Starts `plugin_exe` with a fresh socket name and waits for its hello.
  // `extra_args` follow the socket name on the command line. `wait_hook`
  // is asked during start-up (with the time since the start) and then kept
  // for the requests.
  static std::expected<HostSession, std::string> start(const std::string& plugin_exe,
                                                       const std::vector<std::string>& extra_args = {},
                                                       WaitHook wait_hook = {});

  HostSession(HostSession&&) noexcept = default;
  HostSession& operator=(HostSession&&) = delete;
  ~HostSession() { finish(); }

  const std::string& plugin_id() const { return plugin_id_; }
  // An empty hook waits without limit (the default).
  void set_wait_hook(WaitHook hook) { wait_hook_ = std::move(hook); }
  // The hook now set (empty when none), for work the host does itself
  // under the same limit.
  const WaitHook& wait_hook() const { return wait_hook_; }
  pid_t pid() const { return child_.pid(); }
  // True once a request was given up because the wait hook said so (the
  // plug-in was stopped then): a time limit, not a plug-in fault.
  bool gave_up() const { return gave_up_; }

  // render by path; the input segment is not used.
  std::expected<Reply, std::string> render_path(const std::string& path, std::uint64_t output_size);
  // render with the bytes in a fresh input segment of exactly their size
  // (an empty vector gives an empty segment).
  std::expected<Reply, std::string> render_bytes(std::span<const std::uint8_t> bytes, std::uint64_t output_size);
  std::expected<Reply, std::string> render_level(std::uint32_t level, std::uint64_t output_size);
  std::expected<Reply, std::string> render_region(std::uint32_t level, std::uint32_t x, std::uint32_t y,
                                                  std::uint32_t width, std::uint32_t height,
                                                  std::uint64_t output_size);

  // Sends any request body with a fresh id and an output segment of
  // `output_size` bytes (its name is put in the body's output_segment when
  // the body has one). Used by the calls above and by tests.
  std::expected<Reply, std::string> request(RequestBody body, std::uint64_t output_size);

  // Sends `body` as it is with a fresh id and returns the response to it.
  std::expected<Response, std::string> exchange(RequestBody body);

  // Raw access for tests: send bytes, read the next decoded message.
  std::expected<void, std::string> send_bytes(std::span<const std::uint8_t> bytes);
  std::expected<std::optional<Message>, std::string> read_message();

  // Closes the socket, which tells a healthy plug-in to exit; the host can
  // go on with its own work while it does, and reap it with finish().
  void close_connection() { socket_.reset(); }
  // Closes the socket and waits up to `timeout_ms` for the plug-in to end.
  ProcessExit finish(int timeout_ms = 10'000);

 private:
  HostSession(ChildProcess child, Fd socket) : child_(std::move(child)), socket_(std::move(socket)) {}
  // Returns once the socket has something to read (or at once without a
  // wait hook); fails when the hook gives up.
  std::expected<void, std::string> await_readable();
  // During start-up, returns once `fd` (the listening socket, or with
  // `greeting` the connection) has something to read; fails (the plug-in
  // killed) when the plug-in ends, STARTUP_LIMIT has passed since `since`
  // or the hook gives up.
  std::expected<void, std::string> await_startup(int fd, std::chrono::steady_clock::time_point since, bool greeting);

  ChildProcess child_;
  Fd socket_;
  std::string plugin_id_;
  std::uint64_t next_request_id_ = 1;
  WaitHook wait_hook_;
  bool gave_up_ = false;
};

// "failed", "not_found", ... for messages.
std::string error_code_name(ErrorCode code);

}  // namespace brindle::host
