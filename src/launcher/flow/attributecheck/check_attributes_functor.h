#pragma once
// Clears the read-only bit of the game's files on a worker thread (or of a few "Personal"
// files on this thread) and tells the page the outcome on the next tick of its timer.

#include <cstdint>

#include "basic/refcount.h"
#include "launcher/flow/attributecheck/check_attributes_view.h"
#include "launcher/flow/core/check_result.h"
#include "launcher/flow/core/step_timer.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/checks/check_workers.h"
#include "nstl/string.h"
#include "nstl/vector.h"

class ICheckAttributesFunctor : public RefCounter {
 public:
  // `async`: the game folder on a worker thread; else the "Personal" files at once.
  virtual bool Run(bool async) = 0;

 protected:
  ~ICheckAttributesFunctor() override = default;
};

class CheckAttributesFunctor final : public ICheckAttributesFunctor, public CheckResult {
 public:
  static constexpr uint32_t kTickMs = 1000;

  CheckAttributesFunctor(Strong<CheckAttributesView> view, Strong<AppParams> params);

  // Tells the page the check starts; false with a worker or timer already present, or when
  // the timer or the worker cannot be made or started.
  bool Run(bool async) override;

 protected:
  // Stops and joins the worker before anything it reports into goes.
  ~CheckAttributesFunctor() override;

 private:
  bool OnTimer(int64_t elapsedMs);

  Strong<CheckAttributesView> view_;
  Strong<AppParams> params_;
  StepTimer timer_;
  // Filled by the worker; read here only after its report, taken under the result's lock.
  nstl::vector<nstl::wstring> failed_;
  Strong<CheckAttributesThread> worker_;
};
