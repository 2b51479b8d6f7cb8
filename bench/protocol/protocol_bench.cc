// Protocol benchmarks, each against its floor in the same run:
//   1. start-up, medians of 200 starts taken in turn with the peer's: exec
//      of each plug-in to its hello, against a bare C client that links the
//      same shared libtiff and connects; and exec of the TIFF plug-in to its
//      first reply (the level table of a small TIFF), against the same
//      client opening the same file with libtiff and reading the size of
//      each directory;
//   2. 10,000 render_level round trips answered with a 16-byte payload,
//      against a bare 16-byte echo over the same kind of socket;
//   3. a 32,000,000-byte payload written into a segment, against memcpy.
// Usage: protocol_bench <test viewer> <bench_peer> <small.tif> <plug-in>...
#include <fcntl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plugin_host/child_process.h"
#include "plugin_host/host_segment.h"
#include "plugin_host/host_socket.h"
#include "plugin_protocol/framing.h"
#include "plugin_protocol/messages.h"
#include "plugin_protocol/shm.h"

namespace {

using namespace brindle;
using namespace brindle::host;

double now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A child started as argv_prefix + [socket name], and its connection.
struct Peer {
  ChildProcess child;
  Fd conn;
};

Peer start_peer(std::vector<std::string> argv, double* spawned_at = nullptr) {
  const auto name = unique_name("bench");
  auto listener = listen_abstract(name);
  argv.push_back(name);
  if (spawned_at) *spawned_at = now();
  auto child = ChildProcess::spawn(argv);
  auto conn = accept_while(listener->get(), 10'000, [&] { return child->running(); });
  return Peer{std::move(*child), std::move(*conn)};
}

// Seconds from spawn to hello and, when `render_path` is given, to the reply
// to a render of it; negative when the peer failed.
struct StartTimes {
  double hello = -1, reply = -1;
};

StartTimes one_start(const std::vector<std::string>& argv, const std::string& render_path) {
  double t0 = 0;
  auto [child, conn] = start_peer(argv, &t0);
  StartTimes t;
  if (auto hello = read_message(conn.get()); hello && *hello) t.hello = now() - t0;
  if (t.hello >= 0 && !render_path.empty()) {
    auto segment = HostSegment::create(1 << 20);
    RenderRequest render;
    render.path = render_path;
    render.output_segment = segment->name();
    render.output_size = 1 << 20;
    const Request req{1, RequestBody(std::in_place_index<REQUEST_RENDER>, render)};
    if (write_message(conn.get(), encode_message(req))) {
      if (auto reply = read_message(conn.get()); reply && *reply) t.reply = now() - t0;
    }
  }
  conn.reset();
  child.wait(5000);
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Medians of `runs` starts of a plug-in and of its peer, taken in turn, so
// that whatever else the machine does weighs on both alike.
struct PairedStarts {
  StartTimes plugin, peer;
};

PairedStarts paired_starts(const std::vector<std::string>& plugin, const std::vector<std::string>& peer,
                           const std::string& render_path, int runs) {
  std::vector<double> hello[2], reply[2];
  for (int i = 0; i < runs; ++i) {
    for (int who = 0; who < 2; ++who) {
      const auto t = one_start(who == 0 ? plugin : peer, render_path);
      hello[who].push_back(t.hello);
      reply[who].push_back(t.reply);
    }
  }
  return {{median(hello[0]), median(reply[0])}, {median(hello[1]), median(reply[1])}};
}

double render_level_rate(const std::string& plugin, int n) {
  auto [child, conn] = start_peer({plugin});
  (void)read_message(conn.get());  // hello
  auto segment = HostSegment::create(4096);
  const double t0 = now();
  for (int i = 0; i < n; ++i) {
    const Request req{static_cast<std::uint64_t>(i),
                      RequestBody(std::in_place_index<REQUEST_RENDER_LEVEL>,
                                  RenderLevelRequest{static_cast<std::uint32_t>(i), 4096, segment->name()})};
    (void)write_message(conn.get(), encode_message(req));
    auto reply = read_message(conn.get());
    auto decoded = decode_message(**reply);
    const auto& resp = std::get<Response>(*decoded);
    if (resp.body.index() != RESPONSE_WRITTEN || std::get<RESPONSE_WRITTEN>(resp.body).value != 16) {
      std::fprintf(stderr, "unexpected reply\n");
      return 0;
    }
  }
  const double rate = n / (now() - t0);
  conn.reset();
  child.wait(5000);
  return rate;
}

double echo_rate(const std::string& peer, int n) {
  auto [child, conn] = start_peer({peer, "echo"});
  std::uint8_t buf[16] = {};
  const double t0 = now();
  for (int i = 0; i < n; ++i) {
    (void)write_message(conn.get(), std::span<const std::uint8_t>(buf, 16));
    std::size_t got = 0;
    while (got < 16) got += static_cast<std::size_t>(::recv(conn.get(), buf + got, 16 - got, 0));
  }
  const double rate = n / (now() - t0);
  conn.reset();
  child.wait(5000);
  return rate;
}

// Best of `runs`. The floor is memcpy into memory that was written before;
// write_output is timed into a segment the host reuses (written before) and
// into a fresh one (the host creates a segment per request: the kernel then
// allocates every page).
void segment_write(std::size_t size, int runs) {
  std::vector<std::uint8_t> payload(size, 0x5A), target(size, 0);
  double copy = 1e9, reused = 1e9, fresh = 1e9;
  auto kept = HostSegment::create(size);
  for (int r = 0; r < runs; ++r) {
    double t0 = now();
    std::memcpy(target.data(), payload.data(), size);
    copy = std::min(copy, now() - t0);

    t0 = now();
    auto written = write_output(kept->name(), payload);
    if (r > 0) reused = std::min(reused, now() - t0);  // run 0 allocates the pages
    if (!written || *written != size) std::fprintf(stderr, "write_output failed\n");

    auto segment = HostSegment::create(size);
    t0 = now();
    written = write_output(segment->name(), payload);
    fresh = std::min(fresh, now() - t0);
  }
  auto gbs = [&](double t) { return size / t / 1e9; };
  std::printf("3. 32,000,000-byte payload, best of %d: memcpy %.2f ms (%.2f GB/s); write_output into a reused "
              "segment %.2f ms (%.2f GB/s), ratio %.2f (goal >= 0.80); into a fresh segment %.2f ms (%.2f GB/s), "
              "ratio %.2f\n",
              runs, copy * 1e3, gbs(copy), reused * 1e3, gbs(reused), copy / reused, fresh * 1e3, gbs(fresh),
              copy / fresh);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: protocol_bench <test viewer> <bench_peer> <small.tif> [plug-ins for start-up]\n");
    return 2;
  }
  const std::string peer = argv[2], tiff = argv[3];
  constexpr int STARTS = 200;
  for (int i = 4; i < argc; ++i) {
    const std::string plugin = argv[i];
    const auto hello = paired_starts({plugin}, {peer, "hello"}, "", STARTS);
    std::printf("1. start-up, medians of %d in turn: %s exec to hello %.3f ms, C peer %.3f ms; ratio %.2f "
                "(plug-in time / peer time, goal <= 1.5)\n",
                STARTS, plugin.c_str(), hello.plugin.hello * 1e3, hello.peer.hello * 1e3,
                hello.plugin.hello / hello.peer.hello);
    if (plugin.ends_with("tiff-viewer")) {
      const auto table = paired_starts({plugin}, {peer, "table", tiff}, tiff, STARTS);
      std::printf("1. start-up, medians of %d in turn: %s exec to the level table of %s %.3f ms, C peer reading "
                  "it with libtiff %.3f ms; ratio %.2f (plug-in time / peer time, goal <= 1.5)\n",
                  STARTS, plugin.c_str(), tiff.c_str(), table.plugin.reply * 1e3, table.peer.reply * 1e3,
                  table.plugin.reply / table.peer.reply);
    }
  }
  const double levels = render_level_rate(argv[1], 10'000), echo = echo_rate(peer, 10'000);
  std::printf("2. 10,000 round trips: render_level %.0f/s, 16-byte echo %.0f/s; ratio %.2f (goal >= 0.5)\n", levels,
              echo, levels / echo);
  segment_write(32'000'000, 10);
  return 0;
}
