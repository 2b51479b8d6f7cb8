/*
 * Keeps the zoom and the picture point at the window's centre as doubles, and maps between window
 * and full-size picture coordinates with to_picture and to_window, which invert each other. Every
 * change of zoom or centre ends in fit() or clamp(), so the stored state always obeys the edge
 * rules. fitting_ records whether a resize should fit again.
 */
#include "viewport.h"

#include <algorithm>
#include <cmath>

namespace brindle::view {

// Sizes below 1 become 1, so fit_zoom never divides by zero and the zoom it gives is always
// positive, which every division by zoom_ relies on.
Viewport::Viewport(std::uint32_t picture_w, std::uint32_t picture_h, std::uint32_t window_w, std::uint32_t window_h)
    : picture_w_(std::max<std::uint32_t>(picture_w, 1)),
      picture_h_(std::max<std::uint32_t>(picture_h, 1)),
      window_w_(std::max<std::uint32_t>(window_w, 1)),
      window_h_(std::max<std::uint32_t>(window_h, 1)) {
  fit();
}

double Viewport::fit_zoom() const {
  // For 4000 × 1000 in 800 × 600 this is min(0.2, 0.6, 1.0) = 0.2; the 1.0 keeps a small picture
  // at 100 %.
  return std::min({window_w_ / picture_w_, window_h_ / picture_h_, 1.0});
}

void Viewport::resize(std::uint32_t window_w, std::uint32_t window_h) {
  window_w_ = std::max<std::uint32_t>(window_w, 1);
  window_h_ = std::max<std::uint32_t>(window_h, 1);
  if (fitting_) fit();
  else clamp();
}

void Viewport::fit() {
  zoom_ = fit_zoom();
  centre_ = {picture_w_ / 2, picture_h_ / 2};
  fitting_ = true;
}

void Viewport::zoom_by(double factor, Point anchor) {
  // The anchor's picture point is taken before the zoom changes. The clamp that follows can still
  // move the centre near an edge, so there the point may drift.
  const Point under = to_picture(anchor);
  zoom_ = std::clamp(zoom_ * factor, MIN_ZOOM, MAX_ZOOM);
  // The anchor's picture point goes back under the anchor.
  centre_ = {under.x - (anchor.x - window_w_ / 2) / zoom_, under.y - (anchor.y - window_h_ / 2) / zoom_};
  fitting_ = false;
  clamp();
}

void Viewport::set_zoom(double zoom) {
  zoom_by(zoom / zoom_, {window_w_ / 2, window_h_ / 2});
}

void Viewport::pan(double dx, double dy) {
  centre_.x -= dx / zoom_;
  centre_.y -= dy / zoom_;
  fitting_ = false;
  clamp();
}

void Viewport::clamp() {
  // Along a side the picture fills, no empty band opens at its edge; along
  // one it does not fill, it stays centred.
  const double half_w = window_w_ / 2 / zoom_, half_h = window_h_ / 2 / zoom_;
  // For a picture 10000 wide in a window of 1000 at zoom 1, half_w = 500, so the centre stays
  // within 500..9500 and the view within 0..10000.
  centre_.x = picture_w_ <= 2 * half_w ? picture_w_ / 2 : std::clamp(centre_.x, half_w, picture_w_ - half_w);
  centre_.y = picture_h_ <= 2 * half_h ? picture_h_ / 2 : std::clamp(centre_.y, half_h, picture_h_ - half_h);
}

Rect Viewport::picture_on_window() const {
  // Whole window pixels, so that at 100 % every picture pixel lands on one
  // window pixel.
  const Point origin = to_window({0, 0});
  return {std::round(origin.x), std::round(origin.y), picture_w_ * zoom_, picture_h_ * zoom_};
}

Rect Viewport::visible() const {
  const Point a = to_picture({0, 0}), b = to_picture({window_w_, window_h_});
  const double x0 = std::max(a.x, 0.0), y0 = std::max(a.y, 0.0);
  const double x1 = std::min(b.x, picture_w_), y1 = std::min(b.y, picture_h_);
  return {x0, y0, std::max(x1 - x0, 0.0), std::max(y1 - y0, 0.0)};
}

Point Viewport::to_picture(Point p) const {
  return {centre_.x + (p.x - window_w_ / 2) / zoom_, centre_.y + (p.y - window_h_ / 2) / zoom_};
}

Point Viewport::to_window(Point p) const {
  return {(p.x - centre_.x) * zoom_ + window_w_ / 2, (p.y - centre_.y) * zoom_ + window_h_ / 2};
}

}  // namespace brindle::view
