/*
 * Runs one plug-in process as a session. start listens on a uniquely named abstract socket and
 * spawns the plug-in with that name as its first argument. It then waits for a connection and a
 * hello message, and keeps the plug-in id from the hello. Each render call makes a shared-memory
 * output segment, names it in the request, sends the request with the next id and copies the
 * written bytes back out. An optional wait hook gets the time waited and says whether to keep
 * waiting.
 */
#include "plugin_host/host_session.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "plugin_host/host_segment.h"
#include "plugin_host/host_socket.h"
#include "plugin_protocol/framing.h"
#include "plugin_protocol/os_io.h"

namespace brindle::host {
namespace {

// How often start-up checks that the plug-in still runs.
constexpr int STARTUP_STEP_MS = 20;

// Points the body's output_segment (if it has one) at `name`.
void set_output(RequestBody& body, const std::string& name) {
  std::visit(
      [&](auto& member) {
        // The check happens at compile time: request kinds that have an output_segment field get
        // the name, and the others are left as they are.
        if constexpr (requires { member.output_segment; }) member.output_segment = name;
      },
      body);
}

}  // namespace

std::string error_code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::failed: return "failed";
    case ErrorCode::not_found: return "not_found";
    case ErrorCode::unsupported: return "unsupported";
    case ErrorCode::too_large: return "too_large";
    // Any other value, for example 7, is named "code 7" rather than left out.
    default: return "code " + std::to_string(static_cast<int>(code));
  }
}

std::expected<HostSession, std::string> HostSession::start(const std::string& plugin_exe,
                                                          const std::vector<std::string>& extra_args,
                                                          WaitHook wait_hook) {
  // The name holds the process id, a counter and a clock reading, so sessions started together do
  // not collide.
  const std::string name = unique_name("brindle-preview");
  auto listener = listen_abstract(name);
  if (!listener) return std::unexpected(listener.error());
  std::vector<std::string> argv{plugin_exe, name};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  // The time is taken before the spawn, and both waits use it, so STARTUP_LIMIT bounds the whole
  // start-up, not each step.
  const auto since = std::chrono::steady_clock::now();
  auto child = ChildProcess::spawn(argv);
  if (!child) return std::unexpected(child.error());
  // The socket starts out invalid. await_startup needs only child_ and wait_hook_, so it can run
  // before any connection exists.
  HostSession session(std::move(*child), Fd());
  session.wait_hook_ = std::move(wait_hook);
  // The first wait is on the listener, for the plug-in to connect.
  if (auto ready = session.await_startup(listener->get(), since, false); !ready)
    return std::unexpected(ready.error());
  session.socket_.reset(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!session.socket_.valid()) return std::unexpected("accept: " + os_error_text(errno));
  // Closing the listener after one accept means no second connection is taken under this name.
  listener->reset();
  // The second wait is on the connection, for the hello bytes, still measured from the same start
  // time.
  if (auto ready = session.await_startup(session.socket_.get(), since, true); !ready)
    return std::unexpected(ready.error());
  auto hello = session.read_message();
  if (!hello) return std::unexpected("reading hello: " + hello.error());
  // A closed connection (an empty optional) or any other first message fails start.
  if (!*hello || !std::holds_alternative<Hello>(**hello))
    return std::unexpected("the plug-in did not greet with hello");
  session.plugin_id_ = std::get<Hello>(**hello).plugin_id;
  return session;
}

// Polls fd in STARTUP_STEP_MS steps and succeeds as soon as it is readable. It fails on a poll
// error (EINTR is retried), on the child's exit (with its stderr if there is any), after
// STARTUP_LIMIT, or when the hook declines.
std::expected<void, std::string> HostSession::await_startup(int fd, std::chrono::steady_clock::time_point since,
                                                            bool greeting) {
  // next_tick moves to waited + WAIT_TICK after each ask, so the short poll steps do not call the
  // hook on every pass.
  auto next_tick = WAIT_TICK;  // the hook is asked about every WAIT_TICK
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, STARTUP_STEP_MS);
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return std::unexpected("waiting for the plug-in: " + os_error_text(errno));
    // This runs only after a poll that found nothing, so data already sent wins even if the child
    // has exited since.
    if (!child_.running()) {
      const auto exit = child_.wait(0);
      return std::unexpected(std::string("the plug-in exited before ") + (greeting ? "greeting" : "connecting") +
                             (exit.stderr_text.empty() ? "" : ": " + exit.stderr_text));
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    const bool ask_hook = wait_hook_ && waited >= next_tick;
    if (ask_hook) next_tick = waited + WAIT_TICK;
    // The hook gets the total time since start-up began, not the time since its last ask.
    if (waited >= STARTUP_LIMIT || (ask_hook && !wait_hook_(waited))) {
      child_.wait(0);
      return std::unexpected(std::string("no ") + (greeting ? "hello" : "connection") + " after " +
                             std::to_string(waited.count()) + " ms");
    }
  }
}

std::expected<void, std::string> HostSession::send_bytes(std::span<const std::uint8_t> bytes) {
  return write_message(socket_.get(), bytes);
}

std::expected<std::optional<Message>, std::string> HostSession::read_message() {
  auto framed = brindle::read_message(socket_.get());
  if (!framed) return std::unexpected(framed.error());
  if (!*framed) return std::optional<Message>{};
  auto message = decode_message(**framed);
  if (!message) return std::unexpected(message.error());
  return std::optional<Message>(std::move(*message));
}

std::expected<Response, std::string> HostSession::exchange(RequestBody body) {
  // Each exchange takes a new id, so a response can be matched to exactly one request.
  const std::uint64_t id = next_request_id_++;
  if (auto sent = send_bytes(encode_message(Request{id, std::move(body)})); !sent)
    return std::unexpected("sending request: " + sent.error());
  for (;;) {
    if (auto waited = await_readable(); !waited) return std::unexpected(waited.error());
    auto message = read_message();
    if (!message) return std::unexpected("reading response: " + message.error());
    if (!*message) return std::unexpected("the plug-in closed the connection");
    auto* response = std::get_if<Response>(&**message);
    // Messages that are not responses are skipped, and the loop reads again.
    if (!response) continue;
    // A response carrying another id fails the exchange; it is not held for later.
    if (response->request_id != id) return std::unexpected("response for another request");
    return std::move(*response);
  }
}

// Without a hook this returns at once, and the following read blocks for as long as it takes. With
// a hook it polls in WAIT_TICK steps and measures time from this call.
std::expected<void, std::string> HostSession::await_readable() {
  if (!wait_hook_) return {};
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{socket_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(WAIT_TICK.count()));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return std::unexpected("waiting for the response: " + os_error_text(errno));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!wait_hook_(waited)) {
      // A late answer would belong to a request nobody waits for: the
      // session is over, and the plug-in that hangs is stopped now.
      socket_.reset();
      child_.wait(0);
      gave_up_ = true;
      return std::unexpected("no answer after " + std::to_string(waited.count()) + " ms");
    }
  }
}

// Creates an output segment of output_size bytes and puts its name in the body. An error response
// is copied into error_code and error_message. A written response copies its bytes out of the
// segment. The segment is unlinked when this returns, so the reply keeps its own copy.
std::expected<Reply, std::string> HostSession::request(RequestBody body, std::uint64_t output_size) {
  auto output = HostSegment::create(output_size);
  if (!output) return std::unexpected(output.error());
  set_output(body, output->name());
  auto response = exchange(std::move(body));
  if (!response) return std::unexpected(response.error());
  Reply reply;
  if (auto* err = std::get_if<RESPONSE_ERROR>(&response->body)) {
    reply.error_code = err->code;
    reply.error_message = err->message;
  } else if (auto* written = std::get_if<RESPONSE_WRITTEN>(&response->body)) {
    reply.written = written->value;
    auto bytes = output->bytes();
    // The claimed count is clamped to the segment: if written is 100 and the segment is 64 bytes,
    // 64 bytes are copied, while reply.written still says 100.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(written->value, bytes.size()));
    reply.payload.emplace(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  } else {
    // Any other response kind is named by its variant index.
    return std::unexpected("unexpected response kind " + std::to_string(response->body.index()));
  }
  return reply;
}

// The plug-in is given the path to read itself; the input segment name is empty and its size is 0.
std::expected<Reply, std::string> HostSession::render_path(const std::string& path, std::uint64_t output_size) {
  return request(RequestBody(std::in_place_index<REQUEST_RENDER>, RenderRequest{"", 0, "", output_size, path}),
                 output_size);
}

std::expected<Reply, std::string> HostSession::render_bytes(std::span<const std::uint8_t> bytes,
                                                            std::uint64_t output_size) {
  // The input segment outlives the request call, because it is destroyed only when this function
  // returns.
  auto input = HostSegment::create(bytes.size());
  if (!input) return std::unexpected(input.error());
  std::copy(bytes.begin(), bytes.end(), input->bytes().begin());
  return request(RequestBody(std::in_place_index<REQUEST_RENDER>,
                             RenderRequest{input->name(), bytes.size(), "", output_size, ""}),
                 output_size);
}

std::expected<Reply, std::string> HostSession::render_level(std::uint32_t level, std::uint64_t output_size) {
  return request(RequestBody(std::in_place_index<REQUEST_RENDER_LEVEL>, RenderLevelRequest{level, output_size, ""}),
                 output_size);
}

std::expected<Reply, std::string> HostSession::render_region(std::uint32_t level, std::uint32_t x, std::uint32_t y,
                                                             std::uint32_t width, std::uint32_t height,
                                                             std::uint64_t output_size) {
  return request(RequestBody(std::in_place_index<REQUEST_RENDER_REGION>,
                             RenderRegionRequest{level, x, y, width, height, output_size, ""}),
                 output_size);
}

// The socket is closed first, so a plug-in reading requests sees the end of the stream before the
// wait of up to timeout_ms.
ProcessExit HostSession::finish(int timeout_ms) {
  socket_.reset();
  return child_.wait(timeout_ms);
}

}  // namespace brindle::host
