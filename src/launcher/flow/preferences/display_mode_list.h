#pragma once
// The display modes the settings page offers: built once from the display's modes and kept
// for the whole process. Only sizes of at least 800 x 600 (either way round) count, each size
// once, largest first.

#include <cstdint>
#include <vector>

#include "nstl/string.h"
#include "nstl/vector.h"
#include "platform/display_modes.h"

struct DisplayMode {
  int32_t index = 0;
  nstl::wstring widthFirst;   // "1280x1024"
  nstl::wstring heightFirst;  // "1024x1280"
};

// The list made from `sizes`: filtered, without repeated sizes, sorted, numbered from 0.
nstl::vector<DisplayMode> MakeDisplayModeList(const std::vector<Platform::DisplayModeSize>& sizes);

// The process's list, asked of the current display-mode source on first use.
const nstl::vector<DisplayMode>& GetDisplayModeList();
// The next GetDisplayModeList asks the source again (for tests that change the source).
void ForgetDisplayModeList();

// The index of the first mode whose width-first or height-first text is `text`; 0 when none
// is (or the list is empty).
int32_t FindDisplayMode(const nstl::vector<DisplayMode>& modes, const nstl::wstring& text);
