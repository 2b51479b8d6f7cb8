// brindle-preview: previews a file through a viewer plug-in exactly as the
// file manager does, and prints or saves what the plug-in answers; with
// --thumbnail it is a desktop thumbnailer, with --terminal a terminal file
// manager's previewer (options.h has the usage).
//
// Exit status: 0 success, 1 the plug-in answered with an error, 2 bad
// arguments or no plug-in for the file, 3 the plug-in failed (died, broke the
// protocol, or could not be started).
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
#include "fetch.h"
#include "file_uri.h"
#include "host_session.h"
#include "image_reader.h"
#include "manifest_index.h"
#include "options.h"
#include "output_file.h"
#include "plugin_choice.h"
#include "png_writer.h"
#include "terminal/terminal_preview.h"
#include "thumbnail.h"

namespace {

using namespace brindle;
using namespace brindle::host;

// The plug-ins' folder relative to this program's, as installed.
constexpr char PLUGIN_DIR_FROM_BIN[] = BRINDLE_PLUGIN_DIR_FROM_BIN;
// Its thumbnailer entries' folder, likewise.
constexpr char ENTRY_DIR_FROM_BIN[] = BRINDLE_ENTRY_DIR_FROM_BIN;

int fail(const Failure& f) {
  std::fprintf(stderr, "brindle-preview: %s\n", f.message.c_str());
  return f.exit_status;
}

// The plug-ins to try for `file`, best first (plugin_choice.h).
std::expected<std::vector<std::string>, Failure> find_plugins(const Options& o, const std::string& file) {
  if (!o.plugin.empty()) return std::vector{o.plugin};
  std::vector<std::string> dirs;
  if (!o.plugin_dir.empty()) {
    dirs.push_back(o.plugin_dir);
  } else {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    dirs.push_back(self.string());
    dirs.push_back((self / PLUGIN_DIR_FROM_BIN).lexically_normal().string());
  }
  std::vector<PluginEntry> manifests;
  for (const auto& d : dirs)
    for (auto& entry : read_manifests(d)) manifests.push_back(std::move(entry));
  auto plugins = plugins_for_file(manifests, file);
  if (plugins.empty()) return std::unexpected(Failure{EXIT_USAGE, "no plug-in claims the file type of " + file});
  return plugins;
}

// Each request shows the elapsed-time line on standard error while it runs
// long, and gives up once the whole run has taken longer than the limit.
class Requests {
 public:
  Requests(HostSession& session, std::optional<std::uint32_t> limit_s,
           std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now())
      : session_(session), limit_(limit_s), start_(start) {}

  template <typename Request>
  auto run(const std::string& label, Request request) {
    ElapsedLine line(STDERR_FILENO, label);
    session_.set_wait_hook([&](std::chrono::milliseconds waited) {
      line.update(waited);
      return !limit_ || std::chrono::steady_clock::now() - start_ < std::chrono::seconds(*limit_);
    });
    auto result = request();
    line.clear();
    session_.set_wait_hook({});
    return result;
  }

 private:
  HostSession& session_;
  std::optional<std::uint32_t> limit_;
  std::chrono::steady_clock::time_point start_;
};

// In place, like a thumbnail: a caller may hold PATH open to read it back.
std::optional<Failure> save_raw(const std::string& path, const std::vector<std::uint8_t>& payload) {
  if (auto saved = write_output(path, [&](int fd) { return write_all(fd, payload); }); !saved)
    return Failure{EXIT_USAGE, saved.error()};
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
  auto plugins = find_plugins(o, o.file);
  if (!plugins) return fail(plugins.error());
  const auto start = std::chrono::steady_clock::now();
  const std::string name = std::filesystem::path(o.file).filename().string();
  auto read = render_with_first_that_reads(
      *plugins, [](const std::string& exe) { return HostSession::start(exe); },
      [&](HostSession& s) {
        return Requests(s, o.time_limit_s, start).run("rendering " + name,
                                                       [&] { return Fetcher(s, true).render(o.file, o.shm); });
      });
  if (!read) return fail(read.error());
  HostSession* session = &read->session;
  const std::vector<std::uint8_t>* payload = &read->payload;
  Fetcher fetch(*session, true);
  Requests requests(*session, o.time_limit_s, start);
  std::optional<ImageView> table;
  if (is_image_payload(*payload)) {
    auto parsed = read_image(*payload);
    if (!parsed) return fail({EXIT_PLUGIN_FAILED, "the level table is broken: " + parsed.error()});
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
    return fail({EXIT_PLUGIN_ERROR, name + " is shown as text, not as a picture"});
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
    if (!written) return fail({EXIT_USAGE, o.out == "-" ? "writing standard output: " + written.error() : written.error()});
  }
  auto exit = session->finish();
  if (!exit.exited || exit.status != 0)
    return fail({EXIT_PLUGIN_FAILED, "the plug-in ended with status " + std::to_string(exit.status)});
  return 0;
}

// --thumbnail SIZE INPUT OUTPUT: every failure is one line and leaves
// OUTPUT as it was, and OUTPUT is only ever written whole; an existing
// OUTPUT is written in place (output_file.h says when and why).
int thumbnail(const Options& o) {
  const auto& t = *o.thumbnail;
  const auto failed = [&](Failure f) {
    f.message = "cannot thumbnail " + t.input + ": " + one_line(f.message);
    return fail(f);
  };
  auto path = local_path(t.input);
  if (!path) return failed({EXIT_USAGE, path.error()});
  auto plugins = find_plugins(o, *path);
  if (!plugins) return failed(plugins.error());
  const auto limit = o.time_limit_s ? std::chrono::seconds(*o.time_limit_s) : THUMBNAIL_TIME_LIMIT;
  ElapsedLine line(STDERR_FILENO, "rendering " + std::filesystem::path(*path).filename().string());
  auto picture = make_thumbnail(*plugins, *path, {t.size, t.size}, limit, [&](auto waited) { line.update(waited); });
  line.clear();
  if (!picture) return failed(picture.error());
  if (auto saved = overwrite_png(t.output, picture->width, picture->height, picture->rgba()); !saved)
    return failed({EXIT_USAGE, saved.error()});
  return 0;
}

// --desktop prefer / restore (desktop/desktop_choice.h): one line per
// step done.
int desktop(DesktopAction action) {
  auto user = user_folders([](const char* name) -> const char* { return std::getenv(name); });
  if (!user) return fail({EXIT_USAGE, user.error()});
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  const auto entries = (self / ENTRY_DIR_FROM_BIN).lexically_normal();
  auto said = action == DesktopAction::prefer ? prefer_ours(*user, entries) : restore_desktops(*user, entries);
  if (!said) return fail({EXIT_USAGE, said.error()});
  for (const auto& line : *said) std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A caller's ignored SIGCHLD would be inherited through exec (child_process.h).
  std::signal(SIGCHLD, SIG_DFL);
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
    return plugins ? show_in_terminal(*options, *plugins) : fail(plugins.error());
  }
  return options->thumbnail ? thumbnail(*options) : preview(*options);
}
