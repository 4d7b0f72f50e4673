/*
 * Converts between the settings page's record, its text form and the global preference variables.
 * ParsePrefsRecord checks the page's colon-separated fields. ReadPrefsVariables and
 * WritePrefsVariables map each field to its variable, and keep the settings-mode flag, the
 * only-requested flag and the texture detail in step. Limits are floats that AsLimit, ValidLimit
 * and LimitAsInt keep within range.
 */
#include "launcher/flow/preferences/prefs_record.h"

#include <cfloat>
#include <cmath>

#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/params/app_params.h"

namespace {

// Kept where "%d" of the whole part can show it.
constexpr float kMaxLimit = 2147483520.0f;  // the largest float below 2^31

uint8_t AsFlag(bool value) { return value ? 1 : 0; }

// The texture detail the game uses for a preset; other values leave it as it is.
void SetTextureDetail(int32_t preset) {
  // Mip levels by preset: 0 gives 2, presets 3 and 4 give 0, and 1, 2, 5 and kAutoPreset give 1;
  // any other value leaves the variable unchanged.
  switch (preset) {
    case 0:
      Settings::gfxTextureMip.Set(2);
      break;
    case 1:
    case 2:
    case 5:
    case kAutoPreset:
      Settings::gfxTextureMip.Set(1);
      break;
    case 3:
    case 4:
      Settings::gfxTextureMip.Set(0);
      break;
    default:
      break;
  }
}

uint8_t FieldFlag(const nstl::wstring& field) {
  // The field is narrowed and read by StrProc::ParseBool, and anything it does not accept as true
  // becomes 0.
  return StrProc::ParseBool(StrProc::Narrow(field).c_str()) ? 1 : 0;
}

// A configuration file may hold any double; a float cannot.
float AsLimit(double value) {
  // Values outside the float range are clamped rather than converted: 1e300 gives FLT_MAX, and
  // -1e300 gives -FLT_MAX.
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

// Refuses NaN, infinities, negatives and anything above kMaxLimit, so a parsed limit always fits
// LimitAsInt's int.
bool ValidLimit(float limit) { return std::isfinite(limit) && limit >= 0.0f && limit <= kMaxLimit; }

}  // namespace

PrefsRecord DefaultPrefsRecord(bool settingsMode, const nstl::vector<DisplayMode>& modes) {
  PrefsRecord record;
  // The default mode is 1280x1024 in either orientation, or index 0 when the list lacks it.
  record.displayMode = FindDisplayMode(modes, L"1280x1024");
  record.fullUpdates = settingsMode ? 0 : 1;
  return record;
}

bool ParsePrefsRecord(const wchar_t* text, PrefsRecord* record) {
  if (!text) return false;
  // The text is split on ":", and fields past PrefsField::kCount are never read.
  nstl::vector<nstl::wstring> fields = StrProc::SplitW(nstl::wstring(text), L":");
  if (fields.size() < size_t(PrefsField::kCount)) return false;
  auto integer = [&](int field) {
    return StrProc::ParseInt(StrProc::Narrow(fields[field]).c_str());
  };
  auto real = [&](int field) {
    return StrProc::ParseFloat(StrProc::Narrow(fields[field]).c_str());
  };
  using namespace PrefsField;
  // Fields go into a local record first, so a refused text leaves *record untouched.
  PrefsRecord parsed;
  parsed.moveByClick = FieldFlag(fields[kMoveByClick]);
  parsed.muteAll = FieldFlag(fields[kMuteAll]);
  parsed.fullScreen = FieldFlag(fields[kFullScreen]);
  parsed.preset = integer(kPreset);
  parsed.displayMode = integer(kDisplayMode);
  parsed.patchSaveSize = integer(kPatchSaveSize);
  parsed.fullUpdates = FieldFlag(fields[kFullUpdates]);
  parsed.onlyRequestedPacks = FieldFlag(fields[kOnlyRequestedPacks]);
  parsed.futurePatch = FieldFlag(fields[kFuturePatch]);
  parsed.limitActive = real(kLimitActive);
  parsed.limitRun = real(kLimitRun);
  // Ranges are checked only after every field is parsed. The mode index is not checked against the
  // list here; WritePrefsVariables clamps it.
  if (parsed.preset < 0 || parsed.preset > kAutoPreset) return false;
  if (parsed.displayMode < 0 || parsed.patchSaveSize < 0) return false;
  if (!ValidLimit(parsed.limitActive) || !ValidLimit(parsed.limitRun)) return false;
  *record = parsed;
  return true;
}

PrefsRecord ReadPrefsVariables(bool settingsMode, const nstl::vector<DisplayMode>& modes) {
  *GetSettingsModeFlag() = settingsMode ? 1 : 0;
  PrefsRecord record;
  record.fullScreen = AsFlag(Settings::gfxFullScreen.Get());
  record.displayMode = FindDisplayMode(modes, Settings::gfxResolution.GetWide());
  record.moveByClick = AsFlag(Settings::useMoveByClick.Get());
  record.muteAll = AsFlag(Settings::muteAll.Get());
  // Auto-detect takes precedence over the stored spec and is reported as kAutoPreset (6). The
  // SetTextureDetail call below already updates the mip variable during the read.
  record.preset = Settings::gfxAutoDetect.Get() ? kAutoPreset : Settings::gfxSystemSpec.GetInt32();
  SetTextureDetail(record.preset);
  record.patchSaveSize = Settings::launcherPatchSaveSize.GetInt32();
  if (settingsMode) {
    record.fullUpdates = AsFlag(Settings::fullUpdates.Get());
    record.onlyRequestedPacks = AsFlag(Settings::downloadOnlyRequestedPacks.Get());
  } else {
    record.fullUpdates = 1;
    record.onlyRequestedPacks = 0;
  }
  *GetRequestedPacksFlag() = record.onlyRequestedPacks;
  record.futurePatch = AsFlag(Settings::prepatchDownload.Get());
  record.limitActive = AsLimit(Settings::prepatchLimitActive.Get());
  record.limitRun = AsLimit(Settings::prepatchLimitRun.Get());
  return record;
}

bool WritePrefsVariables(const PrefsRecord& record, const nstl::vector<DisplayMode>& modes,
                         nstl::string* cause) {
  Settings::useMoveByClick.Set(record.moveByClick != 0);
  Settings::muteAll.Set(record.muteAll != 0);
  Settings::gfxFullScreen.Set(record.fullScreen != 0);
  // The auto flag follows the preset. Only a fixed preset writes the spec and marks it partial;
  // kAutoPreset leaves the stored spec as it was.
  Settings::gfxAutoDetect.Set(record.preset == kAutoPreset);
  Settings::launcherPatchSaveSize.Set(static_cast<int>(record.patchSaveSize));
  Settings::fullUpdates.Set(record.fullUpdates != 0);
  *GetRequestedPacksFlag() = record.onlyRequestedPacks;
  Settings::downloadOnlyRequestedPacks.Set(record.onlyRequestedPacks != 0);
  Settings::prepatchDownload.Set(record.futurePatch != 0);
  Settings::prepatchLimitActive.Set(static_cast<double>(record.limitActive));
  Settings::prepatchLimitRun.Set(static_cast<double>(record.limitRun));
  if (record.preset != kAutoPreset) {
    Settings::gfxSystemSpec.Set(static_cast<int>(record.preset));
    Settings::gfxSystemSpecPartial.Set(true);
  }
  SetTextureDetail(record.preset);
  if (!modes.empty()) {
    // With 5 modes, index -2 takes mode 0 and index 9 takes mode 4; the mode's width-first text is
    // what gets stored.
    size_t index = record.displayMode < 0 ? 0 : static_cast<size_t>(record.displayMode);
    if (index >= modes.size()) index = modes.size() - 1;
    Settings::gfxResolution.Set(modes[index].widthFirst);
  }
  // Every variable is set before the save, so a failed save still leaves them changed for this
  // run.
  return PersonalConfig().Save(cause);
}

int32_t LimitAsInt(float limit) {
  // NaN shows as 0, and values at or beyond ±kMaxLimit clamp to ±2147483520. Other values truncate
  // toward zero: 20.9 gives 20, and -3.7 gives -3.
  if (std::isnan(limit)) return 0;
  if (limit >= kMaxLimit) return static_cast<int32_t>(kMaxLimit);
  if (limit <= -kMaxLimit) return -static_cast<int32_t>(kMaxLimit);
  return static_cast<int32_t>(limit);
}
