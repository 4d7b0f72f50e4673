/*
 * Each call passes its text as the page function's single argument.
 */
#include "launcher/flow/locale/locale_view.h"

void LocaleView::OnLoad(const nstl::wstring& locale, const nstl::wstring& mainSite) {
  if (!mainSite.empty()) Call(L"Locale.SetMainSite", {mainSite});
  Call(L"Locale.OnLoad", {locale});
}
