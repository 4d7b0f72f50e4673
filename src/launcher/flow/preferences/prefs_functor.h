#pragma once
// Fills the settings page from the global variables, takes its edits back, resets them, and
// saves them to the personal configuration. Its release writes the settings once more.

#include "basic/refcount.h"
#include "launcher/flow/preferences/prefs_record.h"
#include "launcher/flow/preferences/prefs_view.h"

class IPrefsFunctor : public RefCounter {
 public:
  // "download_full_background" := `on`, shown to the page; not saved here.
  virtual void SetDownloadFullBackground(bool on) = 0;
  // Shows the settings; `settingsMode` becomes the settings-mode flag.
  virtual bool Load(bool settingsMode) = 0;
  // Both save the personal configuration; a save that fails reaches the page as an error with
  // its cause, and the values stay set for this run.
  virtual void Apply(const PrefsRecord& record) = 0;
  virtual void Reset() = 0;

 protected:
  ~IPrefsFunctor() override = default;
};

class PrefsFunctor final : public IPrefsFunctor {
 public:
  explicit PrefsFunctor(Strong<IPrefsView> view) : view_(std::move(view)) {}

  void SetDownloadFullBackground(bool on) override;
  bool Load(bool settingsMode) override;
  void Apply(const PrefsRecord& record) override;
  void Reset() override;

 private:
  ~PrefsFunctor() override;

  Strong<IPrefsView> view_;
  PrefsRecord record_;
};
