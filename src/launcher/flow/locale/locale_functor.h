#pragma once
// Reads and stores the player's user-interface language (the variable "localization").

#include "basic/refcount.h"
#include "launcher/flow/locale/locale_view.h"

class ILocaleFunctor : public RefCounter {
 public:
  // Stores the page's language, saves the personal configuration and shows what is stored.
  virtual bool Save(const wchar_t* locale) = 0;
  // Shows the stored language.
  virtual bool Load() = 0;

 protected:
  ~ILocaleFunctor() override = default;
};

class LocaleFunctor final : public ILocaleFunctor {
 public:
  // Longer texts from the page are refused; a language name is a few letters.
  static constexpr size_t kMaxLocaleLength = 64;

  explicit LocaleFunctor(Strong<ILocaleView> view) : view_(std::move(view)) {}

  bool Save(const wchar_t* locale) override;
  bool Load() override;

 private:
  ~LocaleFunctor() override = default;

  Strong<ILocaleView> view_;
};
