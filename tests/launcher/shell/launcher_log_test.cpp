#include "launcher/shell/launcher_log.h"

#include <gtest/gtest.h>

#include <string>

#include "basic/log_stream.h"
#include "nstl/diag.h"
#include "support/temp_dir.h"

namespace {

using TestSupport::TempDir;

TEST(LauncherLogTest, TellsFailuresFromProgressAndSuccessCalls) {
  struct Case {
    const wchar_t* name;
    bool failure;
  } cases[] = {
      {L"Patching.OnServerError", true},
      {L"Patching.OnLogicError", true},
      {L"Launcher.OnAccessRightsError", true},
      {L"Repair.OnFail", true},
      {L"FastCheck.OnFail", true},
      {L"Game.FullInstallationFailed", true},
      {L"Game.OnLvConnectFail", true},
      {L"FullCheck.OnComplete", true},
      {L"InitialCheck.OnNeedRepair", true},
      {L"Downloader.OnUncorrectableError", true},
      {L"Patching.OnSourceChanged", true},
      {L"Patching.OnAnswer", false},
      {L"Downloader.OnProgress", false},
      {L"FullCheck.OnSuccess", false},
      {L"Repair.OnDownloadComplete", false},
      {L"LauncherUpdate.OnNoNeedUpdate", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPageErrorCall(c.name), c.failure) << "case " << (&c - cases);
  }
}

TEST(LauncherLogTest, WarningsAndPageFailuresReachThePlayersLog) {
  TempDir temp;
  SetLogBaseFolder(nstl::string((temp / "game").c_str()));
  StartLauncherLog();
  DIAG_WARN("GET http://127.0.0.1:1/CurrentVersion.xdb failed: HTTP status 404 (code -4)");
  nstl::vector<nstl::wstring> args;
  args.push_back(L"-4");
  args.push_back(nstl::wstring(500, L'x'));
  LogPageError(L"Patching.OnLogicError", args);
  Diag::SetSink(nullptr);
  SetLogBaseFolder(nstl::string());

  const std::string log = TempDir::Read(temp / "game/Personal/Logs/launcher.log");
  EXPECT_NE(log.find("GET http://127.0.0.1:1/CurrentVersion.xdb failed: HTTP status 404"),
            std::string::npos)
      << log;
  // A long argument is cut, so a hostile page argument cannot flood the log.
  EXPECT_NE(log.find("the page was told: Patching.OnLogicError(-4, " + std::string(200, 'x') +
                     ")\n"),
            std::string::npos)
      << log;
}

}  // namespace
