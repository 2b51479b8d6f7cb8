// brindle-view [--trace] FILE|URI...: a window onto each file through the
// viewer plug-ins (view_window.h). A URI other than a local file:// one
// opens a window that says why it cannot be read. --trace prints a line
// each time a view is complete (view_window.h), for tests and benchmarks.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "plugin_host/plugin_lookup.h"
#include "view_window.h"

namespace {

// The plug-ins' folder relative to this program's, as installed.
constexpr char PLUGIN_DIR_FROM_BIN[] = BRINDLE_PLUGIN_DIR_FROM_BIN;

}  // namespace

int main(int argc, char** argv) {
  // A caller's ignored SIGCHLD would be inherited through exec (child_process.h).
  std::signal(SIGCHLD, SIG_DFL);
  QApplication app(argc, argv);
  QStringList args = QApplication::arguments().mid(1);
  const bool trace = !args.isEmpty() && args.front() == "--trace";
  if (trace) args.pop_front();
  if (args.isEmpty()) {
    std::fprintf(stderr, "usage: brindle-view [--trace] FILE|URI...\n");
    return 2;
  }
  const auto search = brindle::host::default_plugin_search(PLUGIN_DIR_FROM_BIN);
  std::vector<std::unique_ptr<brindle::view::ViewWindow>> windows;
  for (const QString& arg : args) {
    windows.push_back(std::make_unique<brindle::view::ViewWindow>(search, std::vector{arg.toStdString()}, trace));
    windows.back()->show();
  }
  return app.exec();
}
