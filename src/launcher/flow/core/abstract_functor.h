#pragma once
// The base of the three functor families (HTTP, process and torrent downloads). A functor does
// the work of one step and reports through its view; it lives as long as its leaf state.

#include "basic/refcount.h"

namespace AbstractFunctor {

class IAbstractFunctor : public RefCounter {
 public:
  // Starts the step with the page's argument; the answer is the command's answer.
  virtual bool Run(const wchar_t* arg) { return true; }
  // A second way to start, without an argument.
  virtual bool Start() { return true; }

 protected:
  ~IAbstractFunctor() override = default;
};

}  // namespace AbstractFunctor
