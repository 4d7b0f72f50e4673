#pragma once
// The settings step's page side. It has no timer: every answer is made inside the command.

#include "launcher/flow/core/view.h"
#include "launcher/flow/preferences/prefs_record.h"

class IPrefsView : public IView {
 public:
  // "Prefs.OnLoad": each field as (current, default), then the width-first text of every mode.
  virtual void OnLoad(const PrefsRecord& current, const PrefsRecord& defaults,
                      const nstl::vector<DisplayMode>& modes) = 0;
  // "Prefs.OnError": there is no display mode to offer.
  virtual void OnError() = 0;
  // "Prefs.OnError" with the cause: the settings could not be saved.
  virtual void OnSaveError(const nstl::wstring& cause) = 0;
  virtual void OnApply() = 0;
  virtual void OnReset() = 0;
  // "App.SetDownloadFullState" with "1" or "0".
  virtual void SetDownloadFullState(bool on) = 0;
  // "App.SetDemoState" with "1" while the full version is not confirmed.
  virtual void SetDemoState(bool demo) = 0;
  // "Launcher.SetLogin".
  virtual void SetLogin(const nstl::wstring& login) = 0;

 protected:
  explicit IPrefsView(IMainWindow* window) : IView(window, TimerId::kNone) {}
  ~IPrefsView() override = default;
};

class PrefsView final : public IPrefsView {
 public:
  explicit PrefsView(IMainWindow* window) : IPrefsView(window) {}

  void OnLoad(const PrefsRecord& current, const PrefsRecord& defaults,
              const nstl::vector<DisplayMode>& modes) override;
  void OnError() override;
  void OnSaveError(const nstl::wstring& cause) override;
  void OnApply() override;
  void OnReset() override;
  void SetDownloadFullState(bool on) override;
  void SetDemoState(bool demo) override;
  void SetLogin(const nstl::wstring& login) override;

 private:
  ~PrefsView() override = default;
};
