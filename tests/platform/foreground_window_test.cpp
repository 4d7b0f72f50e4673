#include "platform/foreground_window.h"

#include <gtest/gtest.h>

namespace {

// The query runs from timers and never opens a display itself: without one it knows no window.
TEST(ForegroundWindowTest, NoOpenDisplayKnowsNoProcess) {
  EXPECT_EQ(Platform::ForegroundWindowProcessId(), 0);
  EXPECT_EQ(Platform::ForegroundWindowProcessId(), 0);
}

}  // namespace
