/*
 * Routes Diag output into one process-wide buffer, guarded by a mutex, while a capture object is
 * alive. A second capture started during the first is reported as a test failure. Text reads the
 * buffer so far; Finish detaches the sink and returns the buffer.
 */
#include "support/warnings.h"

#include <gtest/gtest.h>

#include <mutex>

#include "nstl/diag.h"

namespace TestSupport {

namespace {

std::mutex g_mutex;
std::string g_text;
bool g_capturing = false;

void Collect(const char* line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_capturing) return;
  g_text += line;
  g_text += '\n';
}

}  // namespace

WarningCapture::WarningCapture() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_capturing) ADD_FAILURE() << "a warning capture is already running";
    g_capturing = true;
    g_text.clear();
  }
  Diag::SetSink(&Collect);
}

WarningCapture::~WarningCapture() {
  if (running_) Finish();
}

std::string WarningCapture::Finish() {
  Diag::SetSink(nullptr);
  running_ = false;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_capturing = false;
  return g_text;
}

std::string WarningCapture::Text() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_text;
}

}  // namespace TestSupport
