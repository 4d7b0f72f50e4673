#pragma once
// The listener sides through which the check and repair workers report from their threads.
// The step functors implement them under a lock of their own; the user-interface thread reads
// what they wrote on its timer tick.

#include <cstdint>

#include "nstl/string.h"

// The full check's failure record.
struct Rip;

class IChecker {
 public:
  // Percent done; the full check calls it from several threads at once.
  virtual void OnProgress(int percent) = 0;
  virtual void OnSuccess() = 0;
  // The full check passes its failures; the attribute check passes null.
  virtual void OnFail(Rip* failures) = 0;

 protected:
  virtual ~IChecker() = default;
};

class IRepairer {
 public:
  // The game root folder.
  virtual nstl::wstring GetRoot() = 0;
  virtual void OnProgress(uint8_t percent) = 0;
  virtual void OnSuccess() = 0;
  // 2: no disk space; 3: stopped or given up.
  virtual void OnFail(int code) = 0;
  // Blocks the worker until the user-interface thread answers: 1 retry, 0 give up.
  virtual int OnLockedFile(const nstl::wstring& from, const nstl::wstring& to) = 0;

 protected:
  virtual ~IRepairer() = default;
};
