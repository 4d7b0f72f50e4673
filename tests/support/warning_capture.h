#pragma once
// Runs a piece of code with its warnings captured, and checks warnings in the common format
// ("<file>:<line>\t<message>\n"). Used by the tests of every layer.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/warnings.h"

namespace TestSupport {

// CaptureWarnings under the short name the tests use.
template <typename Body>
std::string Captured(Body body) {
  return CaptureWarnings(body);
}

// `count` lines of "<file>:<line>\t<message>\n" and nothing else.
inline testing::AssertionResult IsWarning(const std::string& out, const std::string& file,
                                          const std::string& message, int count = 1) {
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    bool ok = out.compare(at, file.size() + 1, file + ":") == 0;
    at += file.size() + 1;
    size_t digits = at;
    while (ok && at < out.size() && std::isdigit(static_cast<unsigned char>(out[at]))) ++at;
    ok = ok && at > digits && out.compare(at, message.size() + 2, "\t" + message + "\n") == 0;
    if (!ok) return testing::AssertionFailure() << "unexpected output: \"" << out << "\"";
    at += message.size() + 2;
  }
  if (at != out.size()) return testing::AssertionFailure() << "extra output: \"" << out << "\"";
  return testing::AssertionSuccess();
}

}  // namespace TestSupport
