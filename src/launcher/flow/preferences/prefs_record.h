#pragma once
// The settings as the settings page edits them, and their way to and from the global
// variables of "Personal/Global.cfg".

#include <cstdint>

#include "launcher/flow/preferences/display_mode_list.h"

// The preset that lets the game choose the graphics by itself; 0 to 5 are fixed presets.
constexpr int32_t kAutoPreset = 6;

struct PrefsRecord {
  uint8_t moveByClick = 1;
  uint8_t muteAll = 0;
  uint8_t fullScreen = 0;
  int32_t preset = kAutoPreset;
  int32_t displayMode = 0;  // index into the display-mode list
  int32_t patchSaveSize = 1000;
  uint8_t fullUpdates = 0;
  uint8_t onlyRequestedPacks = 0;
  uint8_t futurePatch = 0;
  float limitActive = 20.0f;  // download limit while the game window is in front
  float limitRun = 100.0f;    // download limit while the game runs
};

// The reset values. Full updates are on unless the settings mode is on.
PrefsRecord DefaultPrefsRecord(bool settingsMode, const nstl::vector<DisplayMode>& modes);

// The page's eleven ":"-separated fields (bool, bool, bool, int, int, int, bool, bool, bool,
// float, float); more are ignored. False, with `record` untouched, for fewer fields or a value
// out of its range: a preset outside 0 to 6, a negative mode index or patch save size, a limit
// that is negative, not a number or beyond what the page can show.
bool ParsePrefsRecord(const wchar_t* text, PrefsRecord* record);

// The variables as a record. Sets the settings-mode flag to `settingsMode`, the only-requested
// flag to the record's field, and the texture detail from the preset. Outside the settings
// mode full updates are on and only requested packs off, whatever the variables hold.
PrefsRecord ReadPrefsVariables(bool settingsMode, const nstl::vector<DisplayMode>& modes);

// The record into the variables, then the personal configuration is saved (false when it could
// not be, with the system's text for why in `cause`). A fixed preset also marks the preset as
// the player's choice. An index beyond the list takes the last (smallest) mode; with no mode at
// all the resolution is left alone.
bool WritePrefsVariables(const PrefsRecord& record, const nstl::vector<DisplayMode>& modes,
                         nstl::string* cause = nullptr);

// A limit as the page shows it: the whole part, kept within int's range.
int32_t LimitAsInt(float limit);
