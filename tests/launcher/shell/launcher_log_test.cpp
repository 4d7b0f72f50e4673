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
  BeginLauncherLogRun(true);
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
  EXPECT_NE(
      log.find("the page was told: Patching.OnLogicError(-4, " + std::string(200, 'x') + ")\n"),
      std::string::npos)
      << log;
}

// Each run of the launcher starts its log afresh and keeps the run before as launcher.log.1;
// a second start that hands over to the running launcher only adds its lines to that one's
// file, and what a start says before it knows which it is lands in the right file.
TEST(LauncherLogTest, EachRunStartsAfreshAndAHandOverAddsToTheRunningOne) {
  TempDir temp;
  SetLogBaseFolder(nstl::string((temp / "game").c_str()));
  struct Start {
    const char* early;  // said before the start knows whether it is the launcher's run
    bool ownRun;
    const char* later;
  } starts[] = {
      {"run 1 early", true, "run 1 later"},
      {"hand-over early", false, "hand-over later"},
      {"run 2 early", true, "run 2 later"},
  };
  for (const Start& start : starts) {
    StartLauncherLog();
    DIAG_WARN(start.early);
    BeginLauncherLogRun(start.ownRun);
    DIAG_WARN(start.later);
  }
  Diag::SetSink(nullptr);
  SetLogBaseFolder(nstl::string());

  const std::string current = TempDir::Read(temp / "game/Personal/Logs/launcher.log");
  const std::string older = TempDir::Read(temp / "game/Personal/Logs/launcher.log.1");
  struct Expect {
    const std::string* file;
    const char* line;
    bool there;
  } expected[] = {
      {&current, "run 2 early", true},   {&current, "run 2 later", true},
      {&current, "run 1 early", false},  {&current, "hand-over early", false},
      {&older, "run 1 early", true},     {&older, "run 1 later", true},
      {&older, "hand-over early", true}, {&older, "hand-over later", true},
      {&older, "run 2 early", false},
  };
  for (const Expect& e : expected) {
    EXPECT_EQ(e.file->find(e.line) != std::string::npos, e.there)
        << e.line << " in " << (e.file == &current ? "launcher.log:\n" : "launcher.log.1:\n")
        << *e.file;
  }
}

}  // namespace
