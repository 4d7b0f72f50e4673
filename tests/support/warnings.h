#pragma once
// The program's warnings (see nstl/diag.h) as a test sees them: collected through the warning
// sink while a capture lives, each as the line the program prints ("file:line\tmessage\n").
// Warnings still reach standard output as well.

#include <string>
#include <utility>

namespace TestSupport {

// One capture at a time; warnings from any thread are collected while it lives.
class WarningCapture {
 public:
  WarningCapture();
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  // Every warning since the capture began, in order.
  std::string Text() const;
  // Ends the capture (the destructor does when this was not called) and returns Text().
  std::string Finish();

 private:
  bool running_ = true;
};

// The warnings `body` gives.
template <typename Body>
std::string CaptureWarnings(Body&& body) {
  WarningCapture capture;
  std::forward<Body>(body)();
  return capture.Finish();
}

}  // namespace TestSupport
