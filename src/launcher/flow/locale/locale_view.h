#pragma once
// The locale step's page side. It has no timer: every answer is made inside the command.

#include "launcher/flow/core/view.h"

class ILocaleView : public IView {
 public:
  // "Locale.SetMainSite" first when a main site is given, then "Locale.OnLoad" with `locale`.
  virtual void OnLoad(const nstl::wstring& locale, const nstl::wstring& mainSite) = 0;

 protected:
  explicit ILocaleView(IMainWindow* window) : IView(window, TimerId::kNone) {}
  ~ILocaleView() override = default;
};

class LocaleView final : public ILocaleView {
 public:
  explicit LocaleView(IMainWindow* window) : ILocaleView(window) {}
  void OnLoad(const nstl::wstring& locale, const nstl::wstring& mainSite) override;

 private:
  ~LocaleView() override = default;
};
