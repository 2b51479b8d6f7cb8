/*
 * Checks the viewport's rules with plain numbers: fit for wide, tall and small pictures, the
 * wheel's anchor, pan direction and edge stops, whole-pixel placement, and refitting on resize.
 */
#include "viewport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brindle::view {
namespace {

TEST(Viewport, FitCentresThePictureWithItsAspect) {
  struct Case {
    const char* what;
    std::uint32_t pw, ph, ww, wh;
    double zoom;
    Rect on_window;
  } cases[] = {
      {"wide picture, limited by width", 4000, 1000, 800, 600, 0.2, {0, 200, 800, 200}},
      {"tall picture, limited by height", 1000, 4000, 800, 600, 0.15, {325, 0, 150, 600}},
      {"small picture stays at 100 %", 100, 50, 800, 600, 1.0, {350, 275, 100, 50}},
  };
  // In the tall case, zoom = min(800/1000, 600/4000, 1) = 0.15 and the width is 150, so x = 400 −
  // 75 = 325. The small case sits at (400 − 50, 300 − 25).
  for (const auto& c : cases) {
    Viewport v(c.pw, c.ph, c.ww, c.wh);
    EXPECT_DOUBLE_EQ(v.zoom(), c.zoom) << c.what;
    const Rect r = v.picture_on_window();
    EXPECT_NEAR(r.x, c.on_window.x, 0.5) << c.what;
    EXPECT_NEAR(r.y, c.on_window.y, 0.5) << c.what;
    EXPECT_NEAR(r.width, c.on_window.width, 1e-6) << c.what;
    EXPECT_NEAR(r.height, c.on_window.height, 1e-6) << c.what;
  }
}

TEST(Viewport, WheelKeepsThePointUnderTheCursor) {
  // The fit zoom here is min(1000/40000, 800/40000) = 0.02. The picture is so large that clamping
  // never moves the centre during these steps, so the anchor holds exactly.
  Viewport v(40000, 40000, 1000, 800);
  v.set_zoom(0.5);
  for (const Point cursor : {Point{100, 100}, Point{900, 700}, Point{500, 400}, Point{3, 790}}) {
    const Point before = v.to_picture(cursor);
    v.zoom_by(Viewport::WHEEL_STEP, cursor);
    const Point after = v.to_picture(cursor);
    EXPECT_NEAR(after.x, before.x, 1e-6) << cursor.x << "," << cursor.y;
    EXPECT_NEAR(after.y, before.y, 1e-6) << cursor.x << "," << cursor.y;
  }
  EXPECT_FALSE(v.fitting());
  v.fit();
  EXPECT_TRUE(v.fitting());
  EXPECT_DOUBLE_EQ(v.zoom(), 0.02);
}

TEST(Viewport, PanMovesWithThePointerAndStopsAtTheEdges) {
  Viewport v(10000, 8000, 1000, 800);
  v.set_zoom(1.0);
  const Point centre = v.centre();
  v.pan(100, -50);  // dragging right and up shows what lies left and below
  EXPECT_DOUBLE_EQ(v.centre().x, centre.x - 100);
  EXPECT_DOUBLE_EQ(v.centre().y, centre.y + 50);
  // Huge drags end at the clamp: the centre stops at 500, 400 and, the other way, at 9500, 7600,
  // which gives a visible origin of 9000, 7200.
  v.pan(1e9, 1e9);
  const Rect seen = v.visible();
  EXPECT_DOUBLE_EQ(seen.x, 0);
  EXPECT_DOUBLE_EQ(seen.y, 0);
  EXPECT_DOUBLE_EQ(seen.width, 1000);
  EXPECT_DOUBLE_EQ(seen.height, 800);
  v.pan(-1e9, -1e9);
  EXPECT_DOUBLE_EQ(v.visible().x, 9000);
  EXPECT_DOUBLE_EQ(v.visible().y, 7200);
}

TEST(Viewport, AtOneHundredPercentPixelsLandOnWholeWindowPixels) {
  Viewport v(10001, 8001, 1001, 801);
  v.set_zoom(1.0);
  // Odd sizes put the window's centre on a half pixel. With this pan, the unrounded origin would
  // be −4499.6.
  v.pan(0.4, 0.3);
  const Rect r = v.picture_on_window();
  EXPECT_EQ(r.x, std::round(r.x));
  EXPECT_EQ(r.y, std::round(r.y));
}

TEST(Viewport, ResizeRefitsOnlyAFittedView) {
  Viewport v(4000, 3000, 800, 600);
  v.resize(400, 300);
  EXPECT_DOUBLE_EQ(v.zoom(), 0.1);
  v.set_zoom(1.0);
  v.resize(800, 600);
  EXPECT_DOUBLE_EQ(v.zoom(), 1.0);
}

}  // namespace
}  // namespace brindle::view
