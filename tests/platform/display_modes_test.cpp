#include "platform/display_modes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/gui.h"

namespace {

// Passes with a display (the modes of the X server, Xvfb's included) and without one.
TEST(GdkDisplayModesTest, ListsTheDisplaysModesOrNothingWithoutADisplay) {
  // The accessibility bridge that GTK starts keeps its bus connection for the life of the
  // process, which the leak checker would report; this test needs no bridge.
  setenv("NO_AT_BRIDGE", "1", 0);
  std::vector<Platform::DisplayModeSize> modes = Platform::GdkDisplayModes().List();
  if (!Platform::InitGui()) {
    EXPECT_TRUE(modes.empty());
    return;
  }
  EXPECT_FALSE(modes.empty());
  for (const Platform::DisplayModeSize& mode : modes) {
    EXPECT_GT(mode.width, 0);
    EXPECT_GT(mode.height, 0);
    EXPECT_LE(mode.width, 65535);
    EXPECT_LE(mode.height, 65535);
  }
}

TEST(GdkDisplayModesTest, ATestSourceStandsInUntilRemoved) {
  Platform::FakeDisplayModes fake({{1024, 768}});
  Platform::IDisplayModes* previous = Platform::SetCurrentDisplayModes(&fake);
  EXPECT_EQ(previous, nullptr);
  ASSERT_EQ(Platform::CurrentDisplayModes().List().size(), 1u);
  EXPECT_EQ(fake.Queries(), 1);
  EXPECT_EQ(Platform::SetCurrentDisplayModes(nullptr), &fake);
  EXPECT_NE(&Platform::CurrentDisplayModes(), &fake);
}

}  // namespace
