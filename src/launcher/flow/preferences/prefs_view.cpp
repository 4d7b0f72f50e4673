/*
 * Turns the settings step's reports into page calls, one call per method, with every boolean sent
 * as the text "1" or "0". OnLoad lays out a fixed table of (current, default) text pairs indexed
 * by field number, then appends the display modes.
 */
#include "launcher/flow/preferences/prefs_view.h"

#include "launcher/flow/main/page_commands.h"

namespace {

nstl::wstring Flag(bool on) { return on ? L"1" : L"0"; }

}  // namespace

void PrefsView::OnLoad(const PrefsRecord& current, const PrefsRecord& defaults,
                       const nstl::vector<DisplayMode>& modes) {
  // A (current, default) pair per field, each in its place of the page's table.
  PageArgs args;
  // Two slots per field, so field f's current value lands at index 2f and its default at 2f+1; a
  // field numbered 3 fills slots 6 and 7.
  args.resize(size_t{2} * PrefsField::kCount);
  auto pair = [&](int field, nstl::wstring value, nstl::wstring fallback) {
    const size_t at = size_t{2} * static_cast<size_t>(field);
    args[at] = value;
    args[at + 1] = fallback;
  };
  // A flag is tested against zero, so any nonzero byte is sent as "1".
  auto flags = [&](int field, uint8_t PrefsRecord::*member) {
    pair(field, Flag(current.*member != 0), Flag(defaults.*member != 0));
  };
  auto numbers = [&](int field, int32_t PrefsRecord::*member) {
    pair(field, DecimalText(current.*member), DecimalText(defaults.*member));
  };
  auto limits = [&](int field, float PrefsRecord::*member) {
    pair(field, DecimalText(LimitAsInt(current.*member)),
         DecimalText(LimitAsInt(defaults.*member)));
  };
  using namespace PrefsField;
  flags(kMoveByClick, &PrefsRecord::moveByClick);
  flags(kMuteAll, &PrefsRecord::muteAll);
  flags(kFullScreen, &PrefsRecord::fullScreen);
  numbers(kPreset, &PrefsRecord::preset);
  numbers(kDisplayMode, &PrefsRecord::displayMode);
  numbers(kPatchSaveSize, &PrefsRecord::patchSaveSize);
  flags(kFullUpdates, &PrefsRecord::fullUpdates);
  flags(kOnlyRequestedPacks, &PrefsRecord::onlyRequestedPacks);
  flags(kFuturePatch, &PrefsRecord::futurePatch);
  limits(kLimitActive, &PrefsRecord::limitActive);
  limits(kLimitRun, &PrefsRecord::limitRun);
  // The mode texts follow the pair table, from index 2 * kCount on, in the order of `modes`.
  for (const DisplayMode& mode : modes) args.push_back(mode.widthFirst);
  Call(L"Prefs.OnLoad", args);
}

void PrefsView::OnError() { Call(L"Prefs.OnError"); }

// This is the same page function as OnError, told apart only by carrying one argument, the cause.
void PrefsView::OnSaveError(const nstl::wstring& cause) { Call(L"Prefs.OnError", {cause}); }

void PrefsView::OnApply() { Call(L"Prefs.OnApply"); }

void PrefsView::OnReset() { Call(L"Prefs.OnReset"); }

void PrefsView::SetDownloadFullState(bool on) { Call(L"App.SetDownloadFullState", {Flag(on)}); }

void PrefsView::SetDemoState(bool demo) { Call(L"App.SetDemoState", {Flag(demo)}); }

void PrefsView::SetLogin(const nstl::wstring& login) { Call(L"Launcher.SetLogin", {login}); }
