#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself (-displayfd), so it
// never clashes with another server, and kept while its clients come and go (-noreset), so a
// launcher that starts after the last one ended still finds it. Stopped with the object.

#include <sys/types.h>

#include <string>

namespace TestSupport {

class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":<number>"; empty when Xvfb is not installed or did not start.
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace TestSupport
