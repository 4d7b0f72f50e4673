/*
 * Connects the settings page to the preference variables through PrefsRecord. Load reads the
 * variables and shows them with their defaults. Apply and Reset write a record and save it. The
 * destructor reads and rewrites the variables once more. Page calls are skipped when there is no
 * view, but the variables are still read or written.
 */
#include "launcher/flow/preferences/prefs_functor.h"

#include "basic/settings.h"
#include "basic/str_proc.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/params/app_params.h"

PrefsFunctor::~PrefsFunctor() {
  // Reads back under the current settings-mode flag, then writes and saves that record; the save's
  // result is not used here.
  const nstl::vector<DisplayMode>& modes = GetDisplayModeList();
  record_ = ReadPrefsVariables(*GetSettingsModeFlag() != 0, modes);
  WritePrefsVariables(record_, modes);
}

void PrefsFunctor::SetDownloadFullBackground(bool on) {
  Settings::downloadFullBackground.Set(on);
  if (view_) view_->SetDownloadFullState(on);
}

bool PrefsFunctor::Load(bool settingsMode) {
  const nstl::vector<DisplayMode>& modes = GetDisplayModeList();
  // Reading also sets the settings-mode flag to settingsMode, which Reset and the destructor read
  // later.
  record_ = ReadPrefsVariables(settingsMode, modes);
  PrefsRecord defaults = DefaultPrefsRecord(settingsMode, modes);
  if (!view_) return true;
  // With no display mode the page only gets OnError; the variables were still read.
  if (modes.empty()) {
    view_->OnError();
    return true;
  }
  view_->OnLoad(record_, defaults, modes);
  view_->SetDemoState(!Settings::fullVersionConfirmed.Get());
  view_->SetDownloadFullState(Settings::downloadFullBackground.Get());
  AppParams* params = GetAppParams();
  view_->SetLogin(params ? params->login : nstl::wstring());
  return true;
}

void PrefsFunctor::Apply(const PrefsRecord& record) {
  record_ = record;
  nstl::string cause;
  bool saved = WritePrefsVariables(record_, GetDisplayModeList(), &cause);
  if (!view_) return;
  if (saved) {
    view_->OnApply();
  } else {
    view_->OnSaveError(StrProc::Wide(cause));
  }
}

void PrefsFunctor::Reset() {
  const nstl::vector<DisplayMode>& modes = GetDisplayModeList();
  nstl::string cause;
  // The defaults are written under the current settings-mode flag, while record_ keeps its
  // previous value.
  bool saved =
      WritePrefsVariables(DefaultPrefsRecord(*GetSettingsModeFlag() != 0, modes), modes, &cause);
  if (!view_) return;
  if (saved) {
    view_->OnReset();
  } else {
    view_->OnSaveError(StrProc::Wide(cause));
  }
}
