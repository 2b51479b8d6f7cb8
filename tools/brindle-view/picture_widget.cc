/*
 * Paints the Frame handed to show_frame and turns raw input into signals. A frame with a message
 * shows only that text. Otherwise the checker fills the visible part of the picture's place, and
 * each layer's tile is drawn stretched onto its target in list order, later layers over earlier
 * ones. Drags are reported as the step since the previous move, and wheel turns in notches.
 */
#include "picture_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace brindle::view {

namespace {

constexpr int CHECKER_SQUARE = 8;
constexpr QRgb CHECKER_LIGHT = 0xffcccccc, CHECKER_DARK = 0xff999999, BACKGROUND = 0xff303030;
// One notch of a common mouse wheel.
constexpr double WHEEL_NOTCH = 120.0;

}  // namespace

// The checker is one 16 × 16 tile of four 8-pixel squares, dark where the square row and column
// indices sum to an odd number. The brush repeats the tile.
PictureWidget::PictureWidget(QWidget* parent) : QWidget(parent), checker_(2 * CHECKER_SQUARE, 2 * CHECKER_SQUARE, QImage::Format_RGB32) {
  checker_.fill(CHECKER_LIGHT);
  for (int y = 0; y < 2 * CHECKER_SQUARE; ++y)
    for (int x = 0; x < 2 * CHECKER_SQUARE; ++x)
      if ((x / CHECKER_SQUARE + y / CHECKER_SQUARE) % 2) checker_.setPixel(x, y, CHECKER_DARK);
  setFocusPolicy(Qt::StrongFocus);
  // Opaque painting is kept honest: every paint first fills the whole rect with the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, move events arrive only while a button is held.
  setMouseTracking(false);
}

void PictureWidget::show_frame(Frame frame) {
  frame_ = std::move(frame);
  update();
}

void PictureWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgb(BACKGROUND));
  if (!frame_.message.isEmpty()) {
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, frame_.message);
    return;
  }
  if (frame_.picture.isEmpty()) return;
  // The checker and the clip are limited to the part of the picture that lies inside the widget.
  const QRectF shown = frame_.picture.intersected(QRectF(rect()));
  p.fillRect(shown, QBrush(checker_));
  p.setClipRect(shown);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const auto& layer : frame_.layers) {
    if (!layer.target.intersects(shown)) continue;
    // Wraps the tile's bytes without copying, with rows of width × 4 bytes. frame_ holds the
    // tile's shared_ptr, so the bytes outlive the draw.
    const QImage image(layer.tile->rgba.data(), int(layer.tile->width), int(layer.tile->height),
                       int(layer.tile->width) * 4, QImage::Format_ARGB32_Premultiplied);
    p.drawImage(layer.target, image);
  }
}

void PictureWidget::wheelEvent(QWheelEvent* event) {
  // One notch of 120 eighths of a degree gives 1 step. Finer wheels give fractions, and turning
  // down gives negative steps.
  emit wheel_turned(event->position(), event->angleDelta().y() / WHEEL_NOTCH);
  event->accept();
}

void PictureWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_from_ = event->position();
}

void PictureWidget::mouseMoveEvent(QMouseEvent* event) {
  // drag_from_ is set only by a left press, so moves with other buttons emit nothing.
  if (!drag_from_) return;
  const QPointF by = event->position() - *drag_from_;
  // Moving the anchor on each move makes `by` the step since the previous event, not since the
  // press.
  drag_from_ = event->position();
  emit dragged(by);
}

void PictureWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drag_from_.reset();
}

void PictureWidget::resizeEvent(QResizeEvent*) { emit resized(size()); }

}  // namespace brindle::view
