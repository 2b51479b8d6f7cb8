// Where the picture sits in the window: the zoom (screen pixels per pixel of
// the full-size picture) and the picture point at the window's centre. The
// widget forwards wheel, keys and drags here and paints what it says; the
// rules live here. Fit shows the whole picture centred with its aspect kept
// (never above 100 % for a small picture); a wheel step keeps the picture
// point under the cursor where it was; panning stops where the picture's
// edge would leave the window's centre, so the picture never gets lost.
// Zoom stays within MIN_ZOOM..MAX_ZOOM.
#pragma once

#include <cstdint>

namespace brindle::view {

struct Point {
  double x = 0, y = 0;
};

// A rectangle in some pixel grid, [x, x + width) × [y, y + height).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

class Viewport {
 public:
  static constexpr double MIN_ZOOM = 1.0 / 4096;
  static constexpr double MAX_ZOOM = 32.0;
  static constexpr double WHEEL_STEP = 1.25;

  // A picture of `picture_w` × `picture_h` full-size pixels in a window of
  // `window_w` × `window_h`, at fit.
  Viewport(std::uint32_t picture_w, std::uint32_t picture_h, std::uint32_t window_w, std::uint32_t window_h);

  double zoom() const { return zoom_; }
  bool fitting() const { return fitting_; }
  Point centre() const { return centre_; }

  // The window changed size: a fitted view fits again, another keeps its
  // centre and zoom.
  void resize(std::uint32_t window_w, std::uint32_t window_h);
  void fit();
  // Zoom by `factor` keeping the picture point under `anchor` (window
  // coordinates) in place.
  void zoom_by(double factor, Point anchor);
  // Sets the zoom keeping the window's centre.
  void set_zoom(double zoom);
  // Moves the picture by (dx, dy) window pixels (a drag moves it with the
  // pointer).
  void pan(double dx, double dy);

  double fit_zoom() const;
  // The picture's rectangle in window coordinates.
  Rect picture_on_window() const;
  // The window's area in full-size picture pixels, clipped to the picture.
  Rect visible() const;
  Point to_picture(Point window_point) const;
  Point to_window(Point picture_point) const;

 private:
  void clamp();

  double picture_w_, picture_h_, window_w_, window_h_;
  double zoom_ = 1.0;
  Point centre_;
  bool fitting_ = true;
};

}  // namespace brindle::view
