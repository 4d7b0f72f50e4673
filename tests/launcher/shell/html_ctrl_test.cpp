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

}  // namespace
