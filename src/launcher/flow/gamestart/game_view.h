#pragma once
// The page side of the game step: every "Game." callback the step makes.

#include <cstdint>

#include "launcher/flow/core/view.h"

class IGameView : public IView {
 public:
  virtual void OnReady() = 0;
  virtual void OnEpayCheck() = 0;
  virtual void OnLvConnectFail() = 0;
  virtual void OnLvConnectionLost() = 0;
  virtual void OnDownloading(float progress, int32_t value) = 0;
  virtual void OnDownloadingFinished() = 0;
  // A watched start created the game process.
  virtual void OnPreRun() = 0;
  virtual void OnRun() = 0;
  virtual void OnStartError(int32_t code) = 0;

 protected:
  using IView::IView;
  ~IGameView() override = default;
};

class GameView final : public IGameView {
 public:
  // The timer it makes is the game watch's (500 ms while a started game has not reported).
  explicit GameView(IMainWindow* window) : IGameView(window, TimerId::kGameStep) {}

  // Both tell the page the auth key's length, so it knows whether a login form is needed.
  void OnReady() override;
  void OnEpayCheck() override;
  void OnLvConnectFail() override { Call(L"Game.OnLvConnectFail"); }
  void OnLvConnectionLost() override { Call(L"Game.OnLvConnectionLost"); }
  void OnDownloading(float progress, int32_t value) override;
  void OnDownloadingFinished() override { Call(L"Game.OnDownloadingFinished"); }
  void OnPreRun() override { Call(L"Game.OnPreRun"); }
  void OnRun() override { Call(L"Game.OnRun"); }
  void OnStartError(int32_t code) override { Call(L"Game.OnStartError", {DecimalText(code)}); }

 private:
  ~GameView() override = default;
};
