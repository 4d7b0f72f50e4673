#pragma once
// The side both checks of every file share: the full check of the repair and the check that
// confirms the full version.

#include "basic/refcount.h"

class IFullCheckFunctor : public RefCounter {
 public:
  virtual bool Run() = 0;

 protected:
  ~IFullCheckFunctor() override = default;
};
