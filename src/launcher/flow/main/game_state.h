#pragma once
// The game step's container. It owns the game functor and handles its commands itself, without
// offering them to its child.

#include "basic/refcount.h"
#include "launcher/flow/main/containers.h"
#include "nstl/string.h"

class IGameFunctor : public RefCounter {
 public:
  // The payment module's self-update (command 770).
  virtual bool RunAutoUpdate() = 0;
  // The player asked for the launcher's re-download (command 2700).
  virtual void MarkLauncherUpdate() = 0;
  // Starts the step (command 70).
  virtual bool RequestEpayCheck() = 0;
  virtual bool Start(const nstl::wstring& login, const nstl::wstring& password,
                     const nstl::wstring& authKey) = 0;

 protected:
  ~IGameFunctor() override = default;
};

// 770 and 2700 go to the functor; every other command to the step registered for it in
// StepBuilders<GameState>. The child never sees a command.
class GameState : public WindowedSingleState {
 public:
  GameState(IMainWindow* window, Strong<IGameFunctor> functor)
      : WindowedSingleState(window), functor_(std::move(functor)) {}
  bool HandleCommand(int id, const wchar_t* arg) override;

  IGameFunctor* GetFunctor() const { return functor_.Get(); }
  // The future-update sub-step (patch request or patch download).
  void SetSecondaryChild(IState* state) { secondaryChild_ = state; }
  IState* GetSecondaryChild() const { return secondaryChild_.Get(); }

 protected:
  ~GameState() override = default;

 private:
  Strong<IGameFunctor> functor_;
  Strong<IState> secondaryChild_;
};
