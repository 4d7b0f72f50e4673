#include "launcher/flow/locale/locale_functor.h"

#include "basic/settings.h"
#include "launcher/params/app_params.h"
#include "nstl/diag.h"

namespace {

// The page's text as it may stand in a quoted "name = value" line: no control characters
// (a line break would start a line of its own) and no quote (there are no escapes). False
// for a text too long to be a language name.
bool CleanLocale(const wchar_t* text, nstl::wstring* clean) {
  clean->clear();
  if (!text) return true;
  for (const wchar_t* p = text; *p; ++p) {
    if (static_cast<uint32_t>(*p) < 0x20 || *p == 0x7F || *p == L'"') continue;
    if (clean->size() == LocaleFunctor::kMaxLocaleLength) return false;
    clean->push_back(*p);
  }
  return true;
}

}  // namespace

bool LocaleFunctor::Load() {
  if (view_) view_->OnLoad(Settings::localization.GetWide(), nstl::wstring());
  return true;
}

bool LocaleFunctor::Save(const wchar_t* locale) {
  nstl::wstring clean;
  if (!CleanLocale(locale, &clean)) {
    DIAG_WARN("refused an over-long locale text");
    return Load();
  }
  Settings::localization.Set(clean);
  PersonalConfig().Save();
  if (view_) view_->OnLoad(clean, nstl::wstring());
  return true;
}
