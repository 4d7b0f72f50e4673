#include "launcher/flow/preferences/prefs_view.h"

namespace {

nstl::wstring Flag(bool on) { return on ? L"1" : L"0"; }

}  // namespace

void PrefsView::OnLoad(const PrefsRecord& current, const PrefsRecord& defaults,
                       const nstl::vector<DisplayMode>& modes) {
  PageArgs args;
  auto flags = [&](uint8_t PrefsRecord::*field) {
    args.push_back(Flag(current.*field != 0));
    args.push_back(Flag(defaults.*field != 0));
  };
  auto numbers = [&](int32_t PrefsRecord::*field) {
    args.push_back(DecimalText(current.*field));
    args.push_back(DecimalText(defaults.*field));
  };
  auto limits = [&](float PrefsRecord::*field) {
    args.push_back(DecimalText(LimitAsInt(current.*field)));
    args.push_back(DecimalText(LimitAsInt(defaults.*field)));
  };
  flags(&PrefsRecord::moveByClick);
  flags(&PrefsRecord::muteAll);
  flags(&PrefsRecord::fullScreen);
  numbers(&PrefsRecord::preset);
  numbers(&PrefsRecord::displayMode);
  numbers(&PrefsRecord::patchSaveSize);
  flags(&PrefsRecord::fullUpdates);
  flags(&PrefsRecord::onlyRequestedPacks);
  flags(&PrefsRecord::futurePatch);
  limits(&PrefsRecord::limitActive);
  limits(&PrefsRecord::limitRun);
  for (const DisplayMode& mode : modes) args.push_back(mode.widthFirst);
  Call(L"Prefs.OnLoad", args);
}

void PrefsView::OnError() { Call(L"Prefs.OnError"); }

void PrefsView::OnSaveError(const nstl::wstring& cause) { Call(L"Prefs.OnError", {cause}); }

void PrefsView::OnApply() { Call(L"Prefs.OnApply"); }

void PrefsView::OnReset() { Call(L"Prefs.OnReset"); }

void PrefsView::SetDownloadFullState(bool on) { Call(L"App.SetDownloadFullState", {Flag(on)}); }

void PrefsView::SetDemoState(bool demo) { Call(L"App.SetDemoState", {Flag(demo)}); }

void PrefsView::SetLogin(const nstl::wstring& login) { Call(L"Launcher.SetLogin", {login}); }
