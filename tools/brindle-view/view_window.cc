/*
 * Runs the viewer's main window. open() resets the per-file state, bumps generation_ and opens the
 * file on the opener_ thread. opened() sets up the viewport, the Picture plan and a SessionPool
 * whose work fetches tiles or whole levels, and each result returns through arrived() on the GUI
 * thread. refresh() turns the viewport into a wanted list for the pool; repaint_picture() then
 * layers the fitting or preview picture under the cached tiles, and update_status() writes the
 * status bar. Replies carry their opening's generation, and any that no longer match generation_
 * change nothing.
 */
#include "view_window.h"

#include <QImage>
#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>
#include <QStatusBar>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "folder_walk.h"
#include "plugin_host/file_uri.h"
#include "plugin_host/run_clock.h"
#include "plugin_host/shrink.h"
#include "tile_grid.h"

namespace brindle::view {

namespace {

// An arrow key moves the picture by this share of the window.
constexpr double ARROW_STEP = 0.125;

QRectF to_qt(Rect r) { return QRectF(r.x, r.y, r.width, r.height); }

// Returns up to the first newline, or all of text when it has none, since npos as the count takes
// the rest.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A rendered picture as the widget paints it: premultiplied ARGB32.
Tile to_tile(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  // This QImage wraps the bytes without copying, with rows width × 4 bytes apart. convertToFormat
  // makes a separate image, so `rgba` need only live through this call.
  const QImage straight(rgba.data(), int(width), int(height), int(width) * 4, QImage::Format_RGBA8888);
  const QImage painted = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  Tile tile{width, height, {}, {}};
  // ARGB32 rows are width × 4 bytes with no padding, so the vector holds width × height × 4 bytes.
  tile.rgba.assign(painted.constBits(), painted.constBits() + painted.sizeInBytes());
  return tile;
}

}  // namespace

ViewWindow::ViewWindow(host::PluginSearch search, std::vector<std::string> files, bool trace)
    : search_(std::move(search)),
      trace_(trace),
      stack_(new QStackedWidget(this)),
      picture_widget_(new PictureWidget(stack_)),
      text_pane_(new TextPane(stack_)),
      status_(new QLabel(this)) {
  stack_->addWidget(picture_widget_);
  stack_->addWidget(text_pane_);
  setCentralWidget(stack_);
  statusBar()->addWidget(status_, 1);
  resize(1024, 768);

  // A turn of several steps zooms by WHEEL_STEP to the power of steps about the cursor, the same
  // as that many single steps.
  connect(picture_widget_, &PictureWidget::wheel_turned, this, [this](QPointF at, double steps) {
    if (!viewport_) return;
    input_now();
    viewport_->zoom_by(std::pow(Viewport::WHEEL_STEP, steps), {at.x(), at.y()});
    refresh();
  });
  connect(picture_widget_, &PictureWidget::dragged, this, [this](QPointF by) {
    if (!viewport_) return;
    input_now();
    viewport_->pan(by.x(), by.y());
    refresh();
  });
  // A resize changes the area the viewport maps into, which can change the needed level and tiles.
  connect(picture_widget_, &PictureWidget::resized, this, [this](QSize size) {
    if (!viewport_) return;
    viewport_->resize(size.width(), size.height());
    refresh();
  });
  // Each QShortcut is parented to the window, so it lives as long as the window does.
  const auto shortcut = [this](QKeySequence keys, auto action) {
    connect(new QShortcut(keys, this), &QShortcut::activated, this, action);
  };
  // F5 reopens the current file from scratch, which empties the cache and the failures.
  shortcut(QKeySequence(Qt::Key_F5), [this] { open(file_); });
  shortcut(QKeySequence(Qt::Key_PageDown), [this] { step_file(1); });
  shortcut(QKeySequence(Qt::Key_PageUp), [this] { step_file(-1); });
  shortcut(QKeySequence::Quit, [this] { close(); });

  if (!files.empty()) open(files.front());
}

ViewWindow::~ViewWindow() {
  stop();
  // Ends the opening under way (cancelled above) and then the plug-in the
  // last opening started, whose parent thread it is.
  opener_.reset();
}

// Sets the running opening's cancel flag, which makes its wait hook answer false, and destroys the
// pool. opener_ is kept so its thread can serve the next opening.
void ViewWindow::stop() {
  if (cancel_open_) *cancel_open_ = true;
  pool_.reset();
}

void ViewWindow::open(const std::string& file) {
  stop();
  // Every reply later compares its captured number with generation_, so replies for an earlier
  // file are ignored.
  const std::uint64_t generation = ++generation_;
  // A file:// URI becomes its path here too, for reload and the folder
  // walk; a URI that is no local file fails in the opening, with its reason.
  file_ = host::local_path(file).value_or(file);
  picture_.reset();
  viewport_.reset();
  // Tile keys hold only level, column and row, not the file, so the cache must be emptied on each
  // opening.
  cache_.clear();
  failed_.clear();
  last_error_.clear();
  opening_ = true;
  input_now();
  setWindowTitle(QString::fromStdString(std::filesystem::path(file).filename().string()) + " — brindle-view");
  stack_->setCurrentWidget(picture_widget_);
  picture_widget_->show_frame({});
  update_status();

  // Each opening gets a fresh flag; the previous opening keeps its own, which stop() has already
  // set.
  cancel_open_ = std::make_shared<std::atomic<bool>>(false);
  if (!opener_) opener_ = std::make_unique<TaskThread>();
  // The lambda captures copies of the file, the search and the flag, since it runs on the opener
  // thread while the window may change its own members.
  opener_->post([this, generation, file, search = search_, cancel = cancel_open_] {
    const auto in_time = host::RunClock(REQUEST_TIME_LIMIT).hook();
    // The plug-in's waits continue only while the flag is unset and the RunClock hook allows, so
    // either a cancel or the clock ends the opening.
    const host::HostSession::WaitHook hook = [&](std::chrono::milliseconds waited) {
      return !*cancel && in_time(waited);
    };
    // The result sits behind a shared_ptr, so the lambda that carries it to the GUI thread copies
    // only a pointer.
    auto result = std::make_shared<std::expected<Opened, host::Failure>>(
        [&]() -> std::expected<Opened, host::Failure> {
          auto path = host::local_path(file);
          if (!path) return std::unexpected(host::Failure{host::FailureKind::bad_input, path.error()});
          auto plugins = host::find_plugins(search, *path);
          if (!plugins) return std::unexpected(plugins.error());
          return open_file(*plugins, *path, hook);
        }());
    // The hook refers by reference to this task's flag and clock, which end with the task, so it
    // is cleared before the session leaves the thread.
    if (result->has_value()) (*result)->session.set_wait_hook({});
    QMetaObject::invokeMethod(this, [this, generation, result] { opened(generation, std::move(*result)); },
                              Qt::QueuedConnection);
  });
}

void ViewWindow::opened(std::uint64_t generation, std::expected<Opened, host::Failure> result) {
  // A reply for an opening since replaced is dropped, and its session goes with the result.
  if (generation != generation_) return;
  opening_ = false;
  if (!result) return fail(result.error().message);
  // A result with no levels is text rather than a picture, so it is shown in the text pane.
  if (result->levels.empty()) {
    stack_->setCurrentWidget(text_pane_);
    text_pane_->show_text(QString::fromUtf8(result->text.data(), qsizetype(result->text.size())));
    update_status();
    return;
  }
  const QSize area = picture_widget_->size();
  auto first = first_levels(result->levels, {std::uint32_t(area.width()), std::uint32_t(area.height())},
                            result->windows, result->bit_depth,
                            result->windows ? default_workers() : 1);
  if (!first) return fail(first.error());
  // The last level is the full size, and the viewport works in its pixels.
  const LevelSize full = result->levels.back();
  viewport_.emplace(full.width, full.height, area.width(), area.height());
  picture_ = Picture{result->levels, result->channels, result->bit_depth, result->windows, *first, false, {}, {}, {}};

  // The session that opened the file serves first; more start as needed.
  const std::optional<std::uint32_t> contrast =
      result->windows && result->bit_depth > 8 ? std::optional(std::uint32_t(first->fitting)) : std::nullopt;
  // Hands the session that opened the file to the first start that runs; the mutex lets only one
  // start take it.
  struct Adopted {
    std::mutex mutex;
    std::optional<host::HostSession> session;
  };
  auto adopted = std::make_shared<Adopted>();
  adopted->session.emplace(std::move(result->session));
  StartSession start = [adopted, contrast, plugin = result->plugin,
                        file = file_](host::HostSession::WaitHook hook) -> std::expected<host::HostSession, host::Failure> {
    {
      std::lock_guard lock(adopted->mutex);
      // Only the first call finds the adopted session; later calls start a fresh process through
      // ready_session.
      if (adopted->session) {
        host::HostSession session = std::move(*adopted->session);
        adopted->session.reset();
        session.set_wait_hook(hook);
        // The adopted session renders the contrast level here itself, while a new session gets
        // `contrast` through ready_session.
        if (contrast)
          if (auto level = host::Fetcher(session, false).level(nullptr, *contrast); !level)
            return std::unexpected(level.error());
        return session;
      }
    }
    return ready_session(plugin, file, contrast, hook);
  };
  const host::Box box{std::uint32_t(area.width()), std::uint32_t(area.height())};
  // Runs once per request on a pool session: a whole-level key fetches the whole level, and a tile
  // key fetches its clipped window.
  TileWork work = [levels = result->levels, fitting = std::uint32_t(first->fitting), box](
                      host::HostSession& session, const TileKey& key) -> std::expected<Tile, host::Failure> {
    host::Fetcher fetch(session, false);
    const Window w = is_whole_level(key) ? Window{0, 0, levels[key.level].width, levels[key.level].height}
                                         : tile_window(levels[key.level], key);
    auto picture = is_whole_level(key) ? fetch.level(nullptr, key.level)
                                       : fetch.region(key.level, w.x, w.y, w.width, w.height);
    if (!picture) return std::unexpected(picture.error());
    Tile tile = to_tile(picture->rgba(), picture->width, picture->height);
    const host::Box target = host::fit_inside({picture->width, picture->height}, box);
    // Only the fitting whole level gets a `fitted` copy, and only when fit_inside gives a size
    // other than its own. If shrink_rgba fails, the tile is returned without one.
    if (key == whole_level(fitting) && target != host::Box{picture->width, picture->height})
      if (auto shrunk = host::shrink_rgba(picture->rgba(), picture->width, picture->height, target.width, target.height))
        tile.fitted = std::make_shared<const Tile>(to_tile(*shrunk, target.width, target.height));
    return tile;
  };
  // Called with each result off the GUI thread; the result is queued to arrived() together with
  // this opening's generation.
  TileDone done = [this, generation](const TileKey& key, std::expected<Tile, host::Failure> tile) {
    auto shared = std::make_shared<std::expected<Tile, host::Failure>>(std::move(tile));
    QMetaObject::invokeMethod(this, [this, generation, key, shared] { arrived(generation, key, std::move(*shared)); },
                              Qt::QueuedConnection);
  };
  // Whole levels come one at a time, and the process that opened the file
  // keeps what it decoded (heif-viewer its photo): one process serves them.
  const std::size_t processes = result->windows ? default_workers() : 1;
  // The pool is created after picture_ and viewport_, since refresh returns early until all three
  // exist.
  pool_ = std::make_unique<SessionPool>(processes, REQUEST_TIME_LIMIT, std::move(start), std::move(work),
                                        std::move(done));
  refresh();
  // The preview is wanted only once PREVIEW_DELAY has passed with the fitting level still missing.
  // The timer sets preview_due and refreshes, after checking that no other file was opened
  // meanwhile.
  if (first->preview)
    QTimer::singleShot(PREVIEW_DELAY, this, [this, generation] {
      if (generation != generation_ || !picture_ || picture_->fitting) return;
      picture_->preview_due = true;
      refresh();
    });
}

void ViewWindow::arrived(std::uint64_t generation, TileKey key, std::expected<Tile, host::Failure> tile) {
  if (generation != generation_ || !picture_) return;
  const bool fitting = key == whole_level(std::uint32_t(picture_->first.fitting));
  const bool preview = picture_->first.preview && key == whole_level(std::uint32_t(*picture_->first.preview));
  // A failed fitting level ends the opening. A failed tile goes into failed_, so refresh stops
  // asking for it, and the first line of its message shows in the status bar.
  if (!tile) {
    if (fitting) return fail(tile.error().message);
    failed_.insert(key);
    last_error_ = first_line(tile.error().message);
  } else {
    auto shared = std::make_shared<const Tile>(std::move(*tile));
    if (fitting) {
      picture_->fitting = std::move(shared);
      // Zooming in will want every process: start them now, not then.
      pool_->warm_up();
    }
    else if (preview) picture_->preview = std::move(shared);
    else cache_.insert(key, std::move(shared));
  }
  refresh();
}

void ViewWindow::fail(const std::string& message) {
  // picture_ is reset along with the pool, so arrived() drops any results already queued.
  pool_.reset();
  picture_.reset();
  viewport_.reset();
  last_error_ = first_line(message);
  stack_->setCurrentWidget(picture_widget_);
  const std::string name = std::filesystem::path(file_).filename().string();
  picture_widget_->show_frame({{}, {}, QString::fromStdString(name + ": " + last_error_)});
  // In trace mode the failure line closes the busy span, and no 'complete' line follows it.
  if (trace_) {
    std::printf("failed %s\n", last_error_.c_str());
    std::fflush(stdout);
    was_busy_ = false;
  }
  update_status();
}

void ViewWindow::refresh() {
  // Does nothing until opened() has set up the picture, the viewport and the pool.
  if (!picture_ || !viewport_ || !pool_) return;
  Picture& p = *picture_;
  p.need = need_for_view(p.levels, p.windows, p.first.fitting, *viewport_);
  std::vector<TileKey> wanted;
  // Until the fitting level arrives it is wanted first, and the preview second once it is due;
  // both are whole levels.
  if (!p.fitting) {
    wanted.push_back(whole_level(std::uint32_t(p.first.fitting)));
    if (p.first.preview && p.preview_due && !p.preview) wanted.push_back(whole_level(std::uint32_t(*p.first.preview)));
  }
  for (const auto& key : p.need.requests)
    if (!cache_.contains(key) && !failed_.contains(key)) wanted.push_back(key);
  pool_->want(std::move(wanted));
  repaint_picture();
  update_status();
}

void ViewWindow::repaint_picture() {
  const Picture& p = *picture_;
  Frame frame;
  frame.picture = to_qt(viewport_->picture_on_window());
  // The backdrop under the tiles is the fitting picture once it has arrived, else the preview,
  // else nothing.
  const auto& base = p.fitting ? p.fitting : p.preview;
  // At fit, the shrunk copy lands pixel for pixel when it has the
  // picture's size on screen (the window kept its size).
  if (const auto& fitted = p.fitting ? p.fitting->fitted : nullptr;
      fitted && viewport_->fitting() && std::abs(fitted->width - frame.picture.width()) < 1.5 &&
      std::abs(fitted->height - frame.picture.height()) < 1.5) {
    // The shrunk copy is placed at its own size rather than stretched, so its pixels land one to
    // one. A size difference under 1.5 pixels allows for rounding of the on-screen size.
    frame.layers.push_back({fitted, QRectF(frame.picture.topLeft(), QSizeF(fitted->width, fitted->height))});
  } else if (base) {
    frame.layers.push_back({base, frame.picture});
  }
  // Tiles are in need.level's pixels, and sx and sy map them to the window. For example, if the
  // 40000 level spans 40000 window pixels, the scale is 1 and tile column 39 starts 39 × 512 =
  // 19968 pixels right of the picture's left edge.
  const LevelSize level = p.levels[p.need.level];
  const double sx = frame.picture.width() / level.width, sy = frame.picture.height() / level.height;
  // Tiles are painted in request order, each stretched over its scaled window; where a tile is
  // missing, the backdrop shows through.
  for (const auto& key : p.need.requests) {
    auto tile = cache_.find(key);
    if (!tile) continue;
    if (is_whole_level(key)) {
      frame.layers.push_back({tile, frame.picture});
      continue;
    }
    const Window w = tile_window(level, key);
    frame.layers.push_back({tile, QRectF(frame.picture.x() + w.x * sx, frame.picture.y() + w.y * sy, w.width * sx,
                                         w.height * sy)});
  }
  picture_widget_->show_frame(std::move(frame));
}

void ViewWindow::update_status() {
  QString text;
  // The window is busy while the file is opening or while the pool has requests pending.
  const bool busy = opening_ || (pool_ && pool_->pending() > 0);
  if (picture_ && viewport_) {
    const Picture& p = *picture_;
    const LevelSize full = p.levels.back();
    // The level shown is the finer of the zoom's need and the fitting level; need.level equals
    // fitting when no finer level is needed.
    const std::size_t shown = std::max(p.need.level, p.first.fitting);
    text = QString("%1×%2 pixels · level %3 of %4 (%5×%6) · %7 % · %8 channel(s) of %9 bits")
               .arg(full.width)
               .arg(full.height)
               .arg(shown)
               .arg(p.levels.size())
               .arg(p.levels[shown].width)
               .arg(p.levels[shown].height)
               .arg(viewport_->zoom() * 100, 0, 'f', viewport_->zoom() < 0.1 ? 1 : 0)
               .arg(p.channels)
               .arg(p.bit_depth);
    if (!last_error_.empty()) text += " · " + QString::fromStdString(last_error_);
  } else if (!last_error_.empty()) {
    text = QString::fromStdString(last_error_);
  } else if (stack_->currentWidget() == text_pane_) {
    text = "text";
  }
  if (busy) text += text.isEmpty() ? "working…" : " · working…";
  status_->setText(text);
  // In trace mode, when the window turns from busy to idle, one 'complete' line is printed with
  // the level, the zoom, the milliseconds since input_at_, and the picture's areas.
  if (trace_ && was_busy_ && !busy) {
    was_busy_ = false;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - input_at_);
    const std::size_t level = picture_ ? std::max(picture_->need.level, picture_->first.fitting) : 0;
    // Where the picture shows, in the window's coordinates, and which part
    // of it, in full-size pixels.
    QRect area, seen;
    if (viewport_) {
      // The picture's rectangle is clipped to the widget, then mapped into the main window's
      // coordinates.
      const QRect on_widget = to_qt(viewport_->picture_on_window()).toAlignedRect().intersected(picture_widget_->rect());
      area = QRect(picture_widget_->mapTo(this, on_widget.topLeft()), on_widget.size());
      seen = to_qt(viewport_->visible()).toAlignedRect();
    }
    std::printf("complete %zu %.1f%% %lld area %d,%d,%d,%d seen %d,%d,%d,%d\n", level,
                viewport_ ? viewport_->zoom() * 100 : 0.0, (long long)ms.count(), area.x(), area.y(), area.width(),
                area.height(), seen.x(), seen.y(), seen.width(), seen.height());
    std::fflush(stdout);
  }
}

void ViewWindow::keyPressEvent(QKeyEvent* event) {
  // With no picture open, keys go to the base class.
  if (!viewport_) return QMainWindow::keyPressEvent(event);
  const QSize area = picture_widget_->size();
  const Point centre{area.width() / 2.0, area.height() / 2.0};
  switch (event->key()) {
    case Qt::Key_Plus:
    // Keyboard zoom moves one wheel step about the widget's centre.
    case Qt::Key_Equal: viewport_->zoom_by(Viewport::WHEEL_STEP, centre); break;
    case Qt::Key_Minus: viewport_->zoom_by(1 / Viewport::WHEEL_STEP, centre); break;
    case Qt::Key_1: viewport_->set_zoom(1.0); break;
    case Qt::Key_0:
    case Qt::Key_F: viewport_->fit(); break;
    // Each arrow key pans by an eighth of the window, moving the picture against the arrow: Left
    // moves it right, showing what lies to the left.
    case Qt::Key_Left: viewport_->pan(area.width() * ARROW_STEP, 0); break;
    case Qt::Key_Right: viewport_->pan(-area.width() * ARROW_STEP, 0); break;
    case Qt::Key_Up: viewport_->pan(0, area.height() * ARROW_STEP); break;
    case Qt::Key_Down: viewport_->pan(0, -area.height() * ARROW_STEP); break;
    // Other keys go to the base class, and refresh is skipped for them.
    default: return QMainWindow::keyPressEvent(event);
  }
  input_now();
  refresh();
}

void ViewWindow::step_file(int direction) {
  if (file_.empty()) return;
  // A neighbour counts only if some plug-in accepts it, so paging skips files that no plug-in can
  // open.
  auto next = neighbour_file(file_, direction,
                             [this](const std::string& path) { return host::find_plugins(search_, path).has_value(); });
  if (next) open(*next);
}

}  // namespace brindle::view
