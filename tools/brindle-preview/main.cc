// brindle-preview: previews a file through a viewer plug-in exactly as the
// file manager does, and prints or saves what the plug-in answers; with
// --thumbnail it is a desktop thumbnailer, with --terminal a terminal file
// manager's previewer (options.h has the usage).
//
// Exit status: exit_status.h.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_choice.h"
#include "elapsed_line.h"
#include "exit_status.h"
#include "options.h"
#include "output_file.h"
#include "plugin_host/box_preview.h"
#include "plugin_protocol/os_io.h"
#include "plugin_host/fetch.h"
#include "plugin_host/file_uri.h"
#include "plugin_host/host_session.h"
#include "plugin_host/image_reader.h"
#include "plugin_host/input_file.h"
#include "plugin_host/plugin_choice.h"
#include "plugin_host/plugin_lookup.h"
#include "plugin_host/printable.h"
#include "plugin_host/run_clock.h"
#include "plugin_host/signal_cleanup.h"
#include "png_writer.h"
#include "terminal/terminal_preview.h"

namespace {

using namespace brindle;
using namespace brindle::host;

// The plug-ins' folder relative to this program's, as installed.
constexpr char PLUGIN_DIR_FROM_BIN[] = BRINDLE_PLUGIN_DIR_FROM_BIN;
// Its thumbnailer entries' folder, likewise.
constexpr char ENTRY_DIR_FROM_BIN[] = BRINDLE_ENTRY_DIR_FROM_BIN;

int fail(const Failure& f) {
  std::fprintf(stderr, "brindle-preview: %s\n", f.message.c_str());
  return exit_status_for(f.kind);
}

// The plug-ins to try for `file`, best first (plugin_lookup.h).
std::expected<std::vector<std::string>, Failure> find_plugins(const Options& o, const std::string& file) {
  if (auto regular = check_regular_input(file); !regular)
    return std::unexpected(Failure{FailureKind::bad_input, regular.error().message});
  PluginSearch search = o.plugin_dir.empty() ? default_plugin_search(PLUGIN_DIR_FROM_BIN) : PluginSearch{{}, {o.plugin_dir}};
  search.plugin = o.plugin;
  return host::find_plugins(search, file);
}

// Each request shows the elapsed-time line on standard error while it runs
// long, and gives up once the whole run has taken longer than the limit.
class Requests {
 public:
  Requests(HostSession& session, RunClock clock) : session_(session), clock_(clock) {}

  template <typename Request>
  auto run(const std::string& label, Request request) {
    ElapsedLine line(STDERR_FILENO, label);
    session_.set_wait_hook(clock_.hook([&](std::chrono::milliseconds waited) { line.update(waited); }));
    auto result = request();
    line.clear();
    session_.set_wait_hook({});
    return result;
  }

 private:
  HostSession& session_;
  RunClock clock_;
};

// In place, like a thumbnail: a caller may hold PATH open to read it back.
std::optional<Failure> save_raw(const std::string& path, const std::vector<std::uint8_t>& payload) {
  if (auto saved = write_output(path, [&](int fd) { return write_all(fd, payload); }); !saved)
    return Failure{FailureKind::output_failed, saved.error()};
  return std::nullopt;
}

void print_level_table(const ImageView& table) {
  std::printf("%zu level(s), source %u channel(s) of %u bits, largest %u×%u\n", table.frames.size(),
              table.channels, table.bit_depth, table.width, table.height);
  for (std::size_t i = 0; i < table.frames.size(); ++i)
    std::printf("  level %zu: %u×%u\n", i, table.frames[i].width, table.frames[i].height);
}

// FILE [--level | --region | --fit] [--out] [--raw]
int preview(const Options& o) {
  for (const auto& output : {o.out, o.raw})
    if (!output.empty() && output != "-" && is_same_file(o.file, output))
      return fail({FailureKind::bad_input, "the output is the input file: " + printable(output)});
  auto plugins = find_plugins(o, o.file);
  if (!plugins) return fail(plugins.error());
  const RunClock clock(std::chrono::seconds(o.time_limit_s.value_or(PREVIEW_TIME_LIMIT_S)));
  const std::string name = std::filesystem::path(o.file).filename().string();
  auto read = render_with_first_that_reads(
      *plugins, [&](const std::string& exe) { return HostSession::start(exe, {}, clock.hook()); },
      [&](HostSession& s) {
        return Requests(s, clock).run("rendering " + name,
                                                       [&] { return Fetcher(s, true).render(o.file, o.shm); });
      });
  if (!read) return fail(read.error());
  HostSession* session = &read->session;
  const std::vector<std::uint8_t>* payload = &read->payload;
  Fetcher fetch(*session, true);
  Requests requests(*session, clock);
  std::optional<ImageView> table;
  if (is_image_payload(*payload)) {
    auto parsed = read_image(*payload);
    if (!parsed) return fail({FailureKind::plugin_failed, "the level table is broken: " + parsed.error()});
    table = *parsed;
  }
  if (!o.level && !o.region && !o.fit) {
    if (table) print_level_table(*table);
    else std::fwrite(payload->data(), 1, payload->size(), stdout);
    if (!o.raw.empty())
      if (auto f = save_raw(o.raw, *payload)) return fail(*f);
    return 0;
  }

  std::expected<Picture, Failure> picture;
  if (o.level) {
    picture = requests.run("rendering level " + std::to_string(*o.level) + " of " + name,
                    [&] { return fetch.level(table ? &*table : nullptr, *o.level); });
  } else if (o.region) {
    const auto& r = *o.region;
    picture = requests.run("rendering a window of level " + std::to_string(r[0]) + " of " + name,
                    [&] { return fetch.region(r[0], r[1], r[2], r[3], r[4]); });
  } else if (!table) {
    return fail({FailureKind::refused, name + " is shown as text, not as a picture"});
  } else {
    picture = requests.run("rendering " + name, [&] { return fetch.fitted(*table, *o.fit); });
  }
  if (!picture) return fail(picture.error());
  if (!o.raw.empty())
    if (auto f = save_raw(o.raw, picture->bytes)) return fail(*f);
  if (o.out != "-") std::printf("%u×%u pixels\n", picture->width, picture->height);
  // The plug-in winds down (freeing what it rendered) while the PNG is made.
  session->close_connection();
  if (!o.out.empty()) {
    std::fflush(stdout);
    auto written = o.out == "-" ? write_png(STDOUT_FILENO, picture->width, picture->height, picture->rgba())
                                : save_png(o.out, picture->width, picture->height, picture->rgba());
    if (!written) return fail({FailureKind::output_failed, o.out == "-" ? "writing standard output: " + written.error() : written.error()});
  }
  auto exit = session->finish();
  if (!exit.exited || exit.status != 0)
    return fail({FailureKind::plugin_failed, "the plug-in ended with status " + std::to_string(exit.status)});
  return 0;
}

// --thumbnail SIZE INPUT OUTPUT: every failure is one line and leaves
// OUTPUT as it was, and OUTPUT is only ever written whole; an existing
// OUTPUT is written in place (output_file.h says when and why).
int thumbnail(const Options& o) {
  const auto& t = *o.thumbnail;
  const auto failed = [&](Failure f) {
    // The reason first: a line cut at the terminal's edge keeps it.
    f.message = one_line(f.message) + " (cannot thumbnail " + printable(t.input) + ")";
    return fail(f);
  };
  auto path = local_path(t.input);
  if (!path) return failed({FailureKind::bad_input, path.error()});
  if (is_same_file(*path, t.output)) return failed({FailureKind::bad_input, "the output is the input file: " + printable(t.output)});
  auto plugins = find_plugins(o, *path);
  if (!plugins) return failed(plugins.error());
  const auto limit = o.time_limit_s ? std::chrono::seconds(*o.time_limit_s) : THUMBNAIL_TIME_LIMIT;
  ElapsedLine line(STDERR_FILENO, "rendering " + std::filesystem::path(*path).filename().string());
  auto picture = make_thumbnail(*plugins, *path, {t.size, t.size}, limit, [&](auto waited) { line.update(waited); });
  line.clear();
  if (!picture) return failed(picture.error());
  if (auto saved = overwrite_png(t.output, picture->width, picture->height, picture->rgba()); !saved)
    return failed({FailureKind::output_failed, saved.error()});
  return 0;
}

// --desktop prefer / restore (desktop/desktop_choice.h): one line per
// step done.
int desktop(DesktopAction action) {
  auto user = user_folders([](const char* name) -> const char* { return std::getenv(name); });
  if (!user) return fail({FailureKind::bad_input, user.error()});
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  const auto entries = (self / ENTRY_DIR_FROM_BIN).lexically_normal();
  auto said = action == DesktopAction::prefer ? prefer_ours(*user, entries) : restore_desktops(*user, entries);
  if (!said) return fail({FailureKind::output_failed, said.error()});
  for (const auto& line : *said) std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A caller's ignored SIGCHLD would be inherited through exec (child_process.h).
  std::signal(SIGCHLD, SIG_DFL);
  // Segments and temporary outputs go with the process on a signal, and
  // what a killed run left is swept.
  install_signal_cleanup();
  sweep_dead_segments();
  auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "brindle-preview: %s\n%s", options.error().c_str(), USAGE);
    return EXIT_USAGE;
  }
  if (options->help) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (options->desktop) return desktop(*options->desktop);
  if (options->terminal) {
    auto plugins = find_plugins(*options, options->file);
    if (!plugins) return fail(plugins.error());
    const auto limit = options->time_limit_s ? std::optional(std::chrono::seconds(*options->time_limit_s)) : std::nullopt;
    const auto failed = show_in_terminal(options->file, *options->terminal, limit, *plugins);
    return failed ? exit_status_for(*failed) : 0;
  }
  return options->thumbnail ? thumbnail(*options) : preview(*options);
}
