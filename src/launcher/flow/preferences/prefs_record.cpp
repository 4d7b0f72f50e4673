#include "launcher/flow/preferences/prefs_record.h"

#include <cfloat>
#include <climits>
#include <cmath>

#include "basic/global_var.h"
#include "basic/str_proc.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/main/page_commands.h"
#include "launcher/params/app_params.h"

namespace {

// Kept where "%d" of the whole part can show it.
constexpr float kMaxLimit = 2147483520.0f;  // the largest float below 2^31

GlobalValue Var(const char* name) { return GlobalRegistrator::Instance().GetValueByName(name); }

void SetVar(const char* name, const GlobalValue& value) {
  GlobalRegistrator::Instance().SetValueByName(name, value);
}

int32_t VarInt32(const char* name) {
  int64_t value = Var(name).AsInt64();
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint8_t VarFlag(const char* name) { return Var(name).AsBool() ? 1 : 0; }

// The texture detail the game uses for a preset; other values leave it as it is.
void SetTextureDetail(int32_t preset) {
  switch (preset) {
    case 0:
      SetVar("gfx_texture_mip", GlobalValue(2));
      break;
    case 1:
    case 2:
    case 5:
    case kAutoPreset:
      SetVar("gfx_texture_mip", GlobalValue(1));
      break;
    case 3:
    case 4:
      SetVar("gfx_texture_mip", GlobalValue(0));
      break;
    default:
      break;
  }
}

uint8_t FieldFlag(const nstl::wstring& field) {
  return StrProc::ParseBool(StrProc::Narrow(field).c_str()) ? 1 : 0;
}

// A configuration file may hold any double; a float cannot.
float VarLimit(const char* name) {
  double value = Var(name).AsDouble();
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

bool ValidLimit(float limit) { return std::isfinite(limit) && limit >= 0.0f && limit <= kMaxLimit; }

}  // namespace

PrefsRecord DefaultPrefsRecord(bool settingsMode, const nstl::vector<DisplayMode>& modes) {
  PrefsRecord record;
  record.displayMode = FindDisplayMode(modes, L"1280x1024");
  record.fullUpdates = settingsMode ? 0 : 1;
  return record;
}

bool ParsePrefsRecord(const wchar_t* text, PrefsRecord* record) {
  if (!text) return false;
  nstl::vector<nstl::wstring> fields = StrProc::SplitW(nstl::wstring(text), L":");
  if (fields.size() < size_t(PrefsField::kCount)) return false;
  auto integer = [&](int field) { return StrProc::ParseInt(StrProc::Narrow(fields[field]).c_str()); };
  auto real = [&](int field) { return StrProc::ParseFloat(StrProc::Narrow(fields[field]).c_str()); };
  using namespace PrefsField;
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
  if (parsed.preset < 0 || parsed.preset > kAutoPreset) return false;
  if (parsed.displayMode < 0 || parsed.patchSaveSize < 0) return false;
  if (!ValidLimit(parsed.limitActive) || !ValidLimit(parsed.limitRun)) return false;
  *record = parsed;
  return true;
}

PrefsRecord ReadPrefsVariables(bool settingsMode, const nstl::vector<DisplayMode>& modes) {
  *GetSettingsModeFlag() = settingsMode ? 1 : 0;
  PrefsRecord record;
  record.fullScreen = VarFlag("gfxFullScreen");
  record.displayMode = FindDisplayMode(modes, Var("gfxResolution").GetWString());
  record.moveByClick = VarFlag("use_move_by_click");
  record.muteAll = VarFlag("muteAll");
  record.preset = Var("gfxAutoDetect").AsBool() ? kAutoPreset : VarInt32("gfxSystemSpec");
  SetTextureDetail(record.preset);
  record.patchSaveSize = VarInt32("launcherPatchSaveSize");
  if (settingsMode) {
    record.fullUpdates = VarFlag("full_updates");
    record.onlyRequestedPacks = VarFlag("download_only_requested_packs");
  } else {
    record.fullUpdates = 1;
    record.onlyRequestedPacks = 0;
  }
  *GetRequestedPacksFlag() = record.onlyRequestedPacks;
  record.futurePatch = VarFlag("prepatch_download");
  record.limitActive = VarLimit("prepatch_limit_active");
  record.limitRun = VarLimit("prepatch_limit_run");
  return record;
}

bool WritePrefsVariables(const PrefsRecord& record, const nstl::vector<DisplayMode>& modes,
                         nstl::string* cause) {
  SetVar("use_move_by_click", GlobalValue(record.moveByClick != 0));
  SetVar("muteAll", GlobalValue(record.muteAll != 0));
  SetVar("gfxFullScreen", GlobalValue(record.fullScreen != 0));
  SetVar("gfxAutoDetect", GlobalValue(record.preset == kAutoPreset));
  SetVar("launcherPatchSaveSize", GlobalValue(static_cast<int>(record.patchSaveSize)));
  SetVar("full_updates", GlobalValue(record.fullUpdates != 0));
  *GetRequestedPacksFlag() = record.onlyRequestedPacks;
  SetVar("download_only_requested_packs", GlobalValue(record.onlyRequestedPacks != 0));
  SetVar("prepatch_download", GlobalValue(record.futurePatch != 0));
  SetVar("prepatch_limit_active", GlobalValue(static_cast<double>(record.limitActive)));
  SetVar("prepatch_limit_run", GlobalValue(static_cast<double>(record.limitRun)));
  if (record.preset != kAutoPreset) {
    SetVar("gfxSystemSpec", GlobalValue(static_cast<int>(record.preset)));
    SetVar("gfxSystemSpecPartial", GlobalValue(true));
  }
  SetTextureDetail(record.preset);
  if (!modes.empty()) {
    size_t index = record.displayMode < 0 ? 0 : static_cast<size_t>(record.displayMode);
    if (index >= modes.size()) index = modes.size() - 1;
    SetVar("gfxResolution", GlobalValue(modes[index].widthFirst));
  }
  return PersonalConfig().Save(cause);
}

int32_t LimitAsInt(float limit) {
  if (std::isnan(limit)) return 0;
  if (limit >= kMaxLimit) return static_cast<int32_t>(kMaxLimit);
  if (limit <= -kMaxLimit) return -static_cast<int32_t>(kMaxLimit);
  return static_cast<int32_t>(limit);
}
