/*
 * Builds the settings page's display-mode list and keeps one copy for the process.
 * MakeDisplayModeList filters, deduplicates, sorts and numbers the sizes. GetDisplayModeList
 * builds the kept copy on first use from the current source, and ForgetDisplayModeList clears it
 * so the next call rebuilds it. FindDisplayMode maps a stored text back to its index.
 */
#include "launcher/flow/preferences/display_mode_list.h"

#include <algorithm>
#include <cstdio>

namespace {

nstl::wstring SizeText(int first, int second) {
  char text[32];
  // Two ints formatted with "%dx%d" fit in 32 bytes; the ASCII result is then widened one char at
  // a time.
  snprintf(text, sizeof(text), "%dx%d", first, second);
  nstl::wstring wide;
  for (const char* p = text; *p; ++p) wide.push_back(static_cast<wchar_t>(*p));
  return wide;
}

bool LargeEnough(const Platform::DisplayModeSize& size) {
  // Either orientation passes: 600x800 counts, but 799x600 does not.
  return (size.width >= 800 && size.height >= 600) || (size.width >= 600 && size.height >= 800);
}

int64_t SortKey(const Platform::DisplayModeSize& size) {
  // Width dominates and height breaks ties: 1280x1024 gives 12801024, which is above 1280x960's
  // 12800960.
  return int64_t{size.width} * 10000 + size.height;
}

struct ListHolder {
  nstl::vector<DisplayMode> modes;
  bool built = false;
};

ListHolder& Holder() {
  static ListHolder holder;
  return holder;
}

}  // namespace

nstl::vector<DisplayMode> MakeDisplayModeList(const std::vector<Platform::DisplayModeSize>& sizes) {
  std::vector<Platform::DisplayModeSize> kept;
  for (const Platform::DisplayModeSize& size : sizes) {
    if (!LargeEnough(size)) continue;
    // Duplicates are found by a linear search over the kept sizes, so the first occurrence of a
    // size is the one kept.
    bool seen = std::any_of(kept.begin(), kept.end(), [&](const Platform::DisplayModeSize& k) {
      return k.width == size.width && k.height == size.height;
    });
    if (!seen) kept.push_back(size);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Platform::DisplayModeSize& a, const Platform::DisplayModeSize& b) {
                     // The comparison is "greater than", so the largest key comes first.
                     return SortKey(a) > SortKey(b);
                   });
  nstl::vector<DisplayMode> modes;
  for (size_t i = 0; i < kept.size(); ++i) {
    DisplayMode mode;
    // Indexes follow the sorted order, so an index only has meaning against the same list.
    mode.index = static_cast<int32_t>(i);
    mode.widthFirst = SizeText(kept[i].width, kept[i].height);
    mode.heightFirst = SizeText(kept[i].height, kept[i].width);
    modes.push_back(mode);
  }
  return modes;
}

const nstl::vector<DisplayMode>& GetDisplayModeList() {
  ListHolder& holder = Holder();
  if (!holder.built) {
    holder.modes = MakeDisplayModeList(Platform::CurrentDisplayModes().List());
    holder.built = true;
  }
  return holder.modes;
}

void ForgetDisplayModeList() {
  ListHolder& holder = Holder();
  holder.modes.clear();
  holder.built = false;
}

int32_t FindDisplayMode(const nstl::vector<DisplayMode>& modes, const nstl::wstring& text) {
  for (const DisplayMode& mode : modes) {
    if (mode.widthFirst == text || mode.heightFirst == text) return mode.index;
  }
  // The not-found answer is 0, which is also the index of the first, largest mode.
  return 0;
}
