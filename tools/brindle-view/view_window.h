// The brindle-view window: one file at a time, from a list given on the
// command line and the files beside it (PageDown / PageUp). A file opens on
// a thread of its own (the plug-in chosen, started and asked for its
// answer); pictures then come from a SessionPool whose answers are posted
// back to this (the GUI) thread, which never waits on a plug-in. A text
// answer shows in a TextPane; a failure as one line in the picture area.
//
// Everything fetched belongs to one opening (a generation): F5, PageDown
// and PageUp end the pool and the opening thread of the file before (their
// late answers are dropped) and open afresh.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QStackedWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "document.h"
#include "picture_widget.h"
#include "plugin_host/plugin_lookup.h"
#include "session_pool.h"
#include "task_thread.h"
#include "text_pane.h"
#include "tile_cache.h"
#include "view_plan.h"
#include "viewport.h"

namespace brindle::view {

// How long one request (or a plug-in's start) may take before its process
// is ended; a level of a very large file without overviews reads all of it.
inline constexpr std::chrono::seconds REQUEST_TIME_LIMIT{60};

class ViewWindow : public QMainWindow {
  Q_OBJECT
 public:
  // With `trace`, a line goes to standard output each time the view is
  // complete (nothing pending): "complete LEVEL ZOOM% MS", MS counted from
  // the last input (the opening, a key, a drag step, the wheel); the window
  // test and the benchmark wait for it.
  ViewWindow(host::PluginSearch search, std::vector<std::string> files, bool trace = false);
  ~ViewWindow() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct Picture {
    std::vector<LevelSize> levels;
    std::uint8_t channels = 0, bit_depth = 0;
    bool windows = false;
    FirstLevels first;
    bool preview_due = false;  // the fitting level is late
    std::shared_ptr<const Tile> fitting, preview;
    Need need;
  };

  void open(const std::string& file);
  void stop();
  void opened(std::uint64_t generation, std::expected<Opened, host::Failure> result);
  void arrived(std::uint64_t generation, TileKey key, std::expected<Tile, host::Failure> tile);
  void fail(const std::string& message);
  // The view changed: ask for what it needs, repaint.
  void refresh();
  void repaint_picture();
  void update_status();
  void step_file(int direction);
  void input_now() { input_at_ = std::chrono::steady_clock::now(); was_busy_ = true; }

  host::PluginSearch search_;
  std::string file_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<TaskThread> opener_;  // made last, ended first (see stop())
  std::shared_ptr<std::atomic<bool>> cancel_open_;
  std::unique_ptr<SessionPool> pool_;
  TileCache cache_;
  std::set<TileKey> failed_;
  std::optional<Picture> picture_;
  std::optional<Viewport> viewport_;
  bool opening_ = false;
  std::string last_error_;
  bool trace_;
  bool was_busy_ = false;
  std::chrono::steady_clock::time_point input_at_;

  QStackedWidget* stack_;
  PictureWidget* picture_widget_;
  TextPane* text_pane_;
  QLabel* status_;
};

}  // namespace brindle::view
