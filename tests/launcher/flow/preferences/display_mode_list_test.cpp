/*
 * Tests how the preferences turn the process's display sizes into a list of modes and find a
 * stored resolution text in it. The first test shows duplicates and sizes below 800x600 dropped,
 * the rest listed largest first, each with an index and texts in both orders. The last test shows
 * the list is asked of the platform once until it is forgotten.
 */
#include "launcher/flow/preferences/display_mode_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/flow/harness/flow_harness.h"

namespace {

using FlowTest::Utf8;
using Platform::DisplayModeSize;

// Also checks that each mode's index equals its place in the list.
std::vector<std::string> WidthFirst(const nstl::vector<DisplayMode>& modes) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < modes.size(); ++i) {
    EXPECT_EQ(modes[i].index, static_cast<int32_t>(i));
    texts.push_back(Utf8(modes[i].widthFirst));
  }
  return texts;
}

TEST(DisplayModeListTest, KeepsLargeEnoughSizesOnceLargestFirst) {
  struct Case {
    std::vector<DisplayModeSize> sizes;
    std::vector<std::string> list;
  } cases[] = {
      {{{640, 480}, {800, 600}, {1280, 1024}, {1920, 1080}, {1024, 768}},
       {"1920x1080", "1280x1024", "1024x768", "800x600"}},
      // Refresh rates repeat sizes; portrait sizes count; 799 wide is too narrow.
      {{{1024, 768}, {1024, 768}, {600, 800}, {799, 600}, {800, 599}}, {"1024x768", "600x800"}},
      {{{640, 480}}, {}},
      {{}, {}},
  };
  // In the second case the repeated 1024x768 appears once, 799x600 and 800x599 fall out, and
  // 600x800 stays.
  for (const Case& c : cases) EXPECT_EQ(WidthFirst(MakeDisplayModeList(c.sizes)), c.list);
}

TEST(DisplayModeListTest, FindsByEitherOrderOrGivesTheFirst) {
  nstl::vector<DisplayMode> modes =
      MakeDisplayModeList({{1920, 1080}, {1280, 1024}, {1024, 768}, {800, 600}});
  EXPECT_EQ(Utf8(modes[1].heightFirst), "1024x1280");
  EXPECT_EQ(FindDisplayMode(modes, L"1280x1024"), 1);
  EXPECT_EQ(FindDisplayMode(modes, L"1024x1280"), 1);
  EXPECT_EQ(FindDisplayMode(modes, L"800x600"), 3);
  // Only an exact text matches: no trimming, no case folding, and an unknown or empty text gives
  // index 0.
  for (const wchar_t* text : {L"", L"1280x1024 ", L"1280X1024", L"640x480", L"x"})
    EXPECT_EQ(FindDisplayMode(modes, text), 0) << Utf8(text);
  EXPECT_EQ(FindDisplayMode(nstl::vector<DisplayMode>(), L"1280x1024"), 0);
}

TEST(DisplayModeListTest, TheProcessListIsAskedForOnce) {
  Platform::FakeDisplayModes fake({{1024, 768}});
  Platform::IDisplayModes* previous = Platform::SetCurrentDisplayModes(&fake);
  // Forgetting first makes the next call ask the fake; forgetting again at the end keeps no list
  // built from it.
  ForgetDisplayModeList();
  EXPECT_EQ(GetDisplayModeList().size(), 1u);
  EXPECT_EQ(GetDisplayModeList().size(), 1u);
  EXPECT_EQ(fake.Queries(), 1);
  ForgetDisplayModeList();
  Platform::SetCurrentDisplayModes(previous);
}

}  // namespace
