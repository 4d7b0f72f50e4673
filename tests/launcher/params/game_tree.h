#pragma once
// A temporary game folder (root/bin holds the launcher) and a start of the command line over
// it. The process-wide state that a start changes (the working folder, the server variables,
// the login, the auth key) is put back when the test ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "basic/global_var.h"
#include "basic/str_proc.h"
#include "launcher/params/app_params.h"
#include "launcher/params/command_line.h"
#include "support/temp_dir.h"
#include "support/wide_text.h"

namespace ParamsTest {

using TestSupport::Wide;

inline std::wstring Std(const nstl::wstring& text) {
  return std::wstring(text.c_str(), text.size());
}
inline std::string Std(const nstl::string& text) { return std::string(text.c_str(), text.size()); }

// Puts a registered variable back as it was when the test ends.
class RestoreVar {
 public:
  explicit RestoreVar(const char* name)
      : name_(name), saved_(GlobalRegistrator::Instance().GetValueByName(name)) {}
  ~RestoreVar() { GlobalRegistrator::Instance().SetValueByName(name_, saved_); }

 private:
  nstl::string name_;
  GlobalValue saved_;
};

class GameTreeTest : public testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_ / "bin");
  }
  void TearDown() override {
    std::filesystem::current_path(cwd_);
    AuthKey().clear();
  }

  std::string LauncherPath() const { return dir_ / "bin/Launcher.exe"; }

  // What start-up does: a fresh record, filled for the launcher in root/bin, then the words.
  Strong<AppParams> Start(const std::vector<const char*>& words = {}) {
    Strong<AppParams> params(new AppParams);
    CommandLineParams line(params.Get(), Wide(LauncherPath()));
    std::vector<const char*> argv{"Launcher.exe"};
    argv.insert(argv.end(), words.begin(), words.end());
    line.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    return params;
  }

  TestSupport::TempDir dir_;
  std::filesystem::path cwd_;
  RestoreVar hostIP_{"hostIP"};
  RestoreVar hostPort_{"hostPort"};
  RestoreVar hostPath_{"hostPath"};
  RestoreVar hostType_{"hostType"};
  RestoreVar hostTimeout_{"hostTimeout"};
  RestoreVar login_{"launcherLogin"};
  RestoreVar screenshotDir_{"screenshot_dir"};
  RestoreVar fullVersionConfirmed_{"full_version_confirmed"};
};

}  // namespace ParamsTest
