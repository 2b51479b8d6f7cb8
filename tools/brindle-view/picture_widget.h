// The picture area of the window: paints what it is handed (a frame of
// layers, coarse first, each a tile stretched onto its place, over a
// checkerboard where the picture lies, or one line of text) and forwards
// the wheel, drags and size changes. It decides nothing.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "tile_cache.h"

namespace brindle::view {

struct Layer {
  std::shared_ptr<const Tile> tile;  // premultiplied ARGB32, as QImage paints it fastest
  QRectF target;                     // window coordinates
};

struct Frame {
  QRectF picture;  // the picture's place, checkerboard under it; empty for none
  std::vector<Layer> layers;
  QString message;  // one line instead of a picture
};

class PictureWidget : public QWidget {
  Q_OBJECT
 public:
  explicit PictureWidget(QWidget* parent = nullptr);
  void show_frame(Frame frame);

 signals:
  void wheel_turned(QPointF at, double steps);
  void dragged(QPointF by);
  void resized(QSize size);

 protected:
  void paintEvent(QPaintEvent*) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Frame frame_;
  QImage checker_;
  std::optional<QPointF> drag_from_;
};

}  // namespace brindle::view
