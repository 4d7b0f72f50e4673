/*
 * Turns each game-step event into a "Game." page call, with numbers passed as decimal wide text.
 */
#include "launcher/flow/gamestart/game_view.h"

#include <cstdio>

#include "launcher/params/command_line.h"

namespace {

nstl::wstring AuthKeyLength() { return DecimalText(int32_t(AuthKey().size())); }

}  // namespace

void GameView::OnReady() { Call(L"Game.OnReady", {AuthKeyLength()}); }

void GameView::OnEpayCheck() { Call(L"Game.OnEpayCheck", {AuthKeyLength()}); }

void GameView::OnDownloading(float progress, int32_t value) {
  char text[64];
  snprintf(text, sizeof(text), "%.3f", double(progress));
  nstl::wstring wide;
  // The "%.3f" output is plain ASCII digits and a point, so widening each byte gives the same
  // text.
  for (const char* p = text; *p; ++p) wide.push_back(wchar_t(*p));
  Call(L"Game.OnDownloading", {wide, DecimalText(value)});
}
