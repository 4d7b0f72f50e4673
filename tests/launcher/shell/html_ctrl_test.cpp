#include "launcher/shell/html_ctrl.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellDragArea, TakesTheTopStripOfTheWindow) {
  DragArea area;
  area.right = 690;
  area.bottom = 24;
  struct Case {
    int x, y;
    bool inside;
  } cases[] = {
      {0, 0, true},    {689, 0, true}, {690, 0, false}, {10, 24, true},
      {10, 25, false}, {-1, 5, false}, {10, -1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(area.Contains(c.x, c.y), c.inside) << c.x << "," << c.y;
  // Without a width or a height there is no drag area at all.
  DragArea flat;
  flat.right = 690;
  EXPECT_FALSE(flat.IsSet());
  EXPECT_FALSE(flat.Contains(0, 0));
  EXPECT_FALSE(DragArea().Contains(0, 0));
}

// The caption's buttons sit at the page's right edge: the area keeps its distance from that
// edge whatever the window's width, and scales with the page's zoom.
TEST(ShellDragArea, FollowsTheRightEdgeAndTheZoom) {
  DragArea area;
  area.right = 690;
  area.bottom = 24;
  struct Case {
    int viewWidth;
    double zoom;
    int right, bottom;
  } cases[] = {
      {748, 1.0, 690, 24},   // as designed
      {640, 1.0, 582, 24},   // narrower: the buttons moved left with the edge
      {1000, 1.0, 942, 24},  // wider
      {600, 0.5, 571, 12},   // zoomed out: 58 page pixels are 29 of the window's
  };
  for (const Case& c : cases) {
    DragArea fitted = area.Fitted(748, c.viewWidth, c.zoom);
    EXPECT_EQ(fitted.right, c.right) << c.viewWidth;
    EXPECT_EQ(fitted.bottom, c.bottom) << c.viewWidth;
    EXPECT_EQ(fitted.left, 0);
  }
  EXPECT_EQ(area.Fitted(0, 300, 1.0).right, 690) << "no design width: as it is";
}

}  // namespace
