/*
 * Tests CKolvLauncherPlugin, the one shared object that loads kolvlaunchapi.so from a folder,
 * installs for a game id and launches a game through that library, which starts the process
 * through Kolv::KolvLaunchCallback. The fixture builds a temporary game folder, copies a library
 * into its bin folder and reads the record the started game writes about its parent, arguments,
 * working folder and credential variables. The library's failures are chosen with the
 * KOLVLAUNCHAPI_FAIL variable, which TearDown clears along with unloading the plug-in, so each
 * test starts with nothing loaded. Warnings are captured to check which failure each call reports.
 */
#include "kolvlauncherplugin/kolv_launcher_plugin.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "gamebase/password_cipher.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/warnings.h"
#include "support/wide_text.h"

namespace {

using Kolv::CKolvLauncherPlugin;
using TestSupport::TempDir;
using TestSupport::Utf8;
using TestSupport::Wide;

// The launcher's folder "<temp>/game/bin" with the plug-in in it; the stand-in game, started
// there, reports into "<temp>/game/Personal/Logs/obgame-standin.log".
class KolvLauncherPluginTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(temp_ / "game/bin");
    std::filesystem::create_directories(temp_ / "empty");
  }
  void TearDown() override {
    unsetenv("KOLVLAUNCHAPI_FAIL");
    Plugin().Unload();
  }

  // Instance hands back the same object to every test, so only TearDown's Unload keeps one test's
  // load from reaching the next.
  static CKolvLauncherPlugin& Plugin() { return CKolvLauncherPlugin::Instance(); }
  std::string BinFolder() const { return temp_ / "game/bin"; }

  void InstallPlugin(const char* library) const {
    // copy_file fails when the target already exists; each test's fresh temporary folder keeps it
    // absent.
    std::filesystem::copy_file(library, BinFolder() + "/kolvlaunchapi.so");
  }

  // Starts the stand-in game through the plug-in, waits for its end and returns its record.
  std::string LaunchGame(const std::string& arguments, std::vector<std::string> environment,
                         KolvProcessHandle* handle) {
    environment.push_back("OBGAME_MODE=exit-first");  // report and end, no shared memory
    // A refused launch returns a message in place of a record, so the expectation that checks the
    // record prints why.
    if (!Plugin().Launch(35, Wide(OBGAME_EXE), Wide(arguments), Wide(BinFolder()), environment,
                         handle)) {
      return "launch failed";
    }
    if (!WaitForExit(pid_t(*handle))) return "the game did not end";
    return TempDir::Read(temp_ / "game/Personal/Logs/obgame-standin.log");
  }

  // Polls HasExited for up to 30 seconds; a game that ends with any code but 3 also makes this
  // false.
  static bool WaitForExit(pid_t pid) {
    int code = 0;
    return TestSupport::WaitUntil(
               [&] { return Platform::CurrentProcessLauncher().HasExited(pid, &code); },
               std::chrono::seconds(30)) &&
           code == 3;
  }

  TempDir temp_;
};

TEST_F(KolvLauncherPluginTest, StartsTheGameThroughTheCallbackWithCredentialsForItOnly) {
  InstallPlugin(KOLVLAUNCHAPI_SO);
  ASSERT_TRUE(Plugin().LoadFrom(BinFolder()));
  EXPECT_TRUE(Plugin().Install(35));

  const nstl::wstring login = L"\u0418\u0433\u0440\u043E\u043A";  // "Игрок"
  const nstl::wstring password = L"p\U0001F600ss";
  KolvProcessHandle handle = 0;
  const std::string record =
      LaunchGame(" -authkey KEY42", Game::GameCredentialEnvironment(login, password), &handle);
  EXPECT_GT(handle, 0);

  // The game sees the launcher as its parent and can rebuild the key from that id.
  const std::string parent = "parent " + std::to_string(getpid()) + "\n";
  EXPECT_NE(record.find(parent), std::string::npos) << record;
  // The leading space in the argument text yields no empty argument: the record must hold exactly
  // arg[1] and arg[2].
  EXPECT_NE(record.find("arg[1]=-authkey\narg[2]=KEY42\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("arg[3]"), std::string::npos) << record;
  // The game's working folder is the folder passed to Launch.
  EXPECT_NE(record.find("cwd=" + BinFolder() + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("a_login=" + Utf8(login) + "\n"), std::string::npos) << record;
  const std::string cipher = Utf8(Game::EncodePassword(password, uint32_t(getpid())));
  EXPECT_EQ(cipher.size(), 24u);  // five UTF-16 units: three words
  EXPECT_NE(record.find("a_password=" + cipher + "\n"), std::string::npos) << record;

  // The launcher's own environment never holds them.
  EXPECT_EQ(getenv("a_login"), nullptr);
  EXPECT_EQ(getenv("a_password"), nullptr);
}

TEST_F(KolvLauncherPluginTest, WithoutLoginOrAuthKeyTheGameGetsNeitherAndNoArguments) {
  InstallPlugin(KOLVLAUNCHAPI_SO);
  // A folder given with a trailing slash loads the same as one without.
  ASSERT_TRUE(Plugin().LoadFrom(BinFolder() + "/"));
  KolvProcessHandle handle = 0;
  // An empty login leaves both credential variables unset, even though a password is given.
  const std::string record = LaunchGame("", Game::GameCredentialEnvironment(L"", L"pw"), &handle);
  EXPECT_NE(record.find("a_login (not set)\na_password (not set)\n"), std::string::npos) << record;
  EXPECT_EQ(record.find("arg[1]"), std::string::npos) << record;
}

// A process the plug-in asks for outside a launch never gets the last launch's entries.
TEST_F(KolvLauncherPluginTest, CallbackOutsideALaunchUsesTheLaunchersEnvironment) {
  InstallPlugin(KOLVLAUNCHAPI_SO);
  ASSERT_TRUE(Plugin().LoadFrom(BinFolder()));
  KolvProcessHandle handle = 0;
  LaunchGame("", Game::GameCredentialEnvironment(L"player", L"pw"), &handle);
  // The first launch's record is removed so the file read later can only come from the callback's
  // process.
  std::filesystem::remove(temp_ / "game/Personal/Logs/obgame-standin.log");

  // The mode goes into the launcher's own environment because a callback outside a launch passes
  // that environment on; it is removed right after.
  setenv("OBGAME_MODE", "exit-first", 1);
  const int result = Kolv::KolvLaunchCallback(nullptr, Wide(OBGAME_EXE).c_str(), L"",
                                              Wide(BinFolder()).c_str(), &handle);
  unsetenv("OBGAME_MODE");
  // The callback returns 0 on success and an errno value otherwise.
  ASSERT_EQ(result, 0);
  ASSERT_TRUE(WaitForExit(pid_t(handle)));
  const std::string record = TempDir::Read(temp_ / "game/Personal/Logs/obgame-standin.log");
  EXPECT_NE(record.find("a_login (not set)\na_password (not set)\n"), std::string::npos) << record;
}

TEST_F(KolvLauncherPluginTest, CallbackFailures) {
  TestSupport::WarningCapture capture;
  // A null handle pointer is refused with -1 before anything starts, and reported as a warning.
  EXPECT_EQ(Kolv::KolvLaunchCallback(nullptr, L"/bin/true", L"", L"/", nullptr), -1);
  KolvProcessHandle handle = 0;
  // A missing program gives ENOENT and 40000 wide characters of arguments give E2BIG; both set the
  // handle to kKolvNoProcess.
  EXPECT_EQ(Kolv::KolvLaunchCallback(nullptr, Wide(temp_ / "missing").c_str(), L"", L"/", &handle),
            ENOENT);
  EXPECT_EQ(handle, kKolvNoProcess);
  const std::wstring longArguments(40000, L'a');
  handle = 0;
  EXPECT_EQ(Kolv::KolvLaunchCallback(nullptr, L"/bin/true", longArguments.c_str(), L"/", &handle),
            E2BIG);
  EXPECT_EQ(handle, kKolvNoProcess);
  const std::string out = capture.Finish();
  EXPECT_NE(out.find("Kolv::KolvLaunchCallback: Invalid \"processHandle\" param"),
            std::string::npos)
      << out;
}

TEST_F(KolvLauncherPluginTest, MissingLibraryOrFactoriesLeaveNothingLoaded) {
  struct Case {
    const char* name;
    const char* library;  // copied into the folder; null for none
    bool absolute;
  } cases[] = {
      {"no library", nullptr, true},
      {"no factories", NO_FACTORIES_SO, true},
      {"relative folder", KOLVLAUNCHAPI_SO, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.library) std::filesystem::copy_file(c.library, dir / "kolvlaunchapi.so");
    // The relative case passes the same folder as a path relative to the current folder, which
    // LoadFrom refuses even with the library present.
    const std::string folder =
        c.absolute ? dir.Path() : std::filesystem::relative(dir.Path()).string();
    TestSupport::WarningCapture capture;
    EXPECT_FALSE(Plugin().LoadFrom(folder));
    EXPECT_FALSE(Plugin().Install(35));
    // The handle starts at 77 so an untouched handle can be told from one set to kKolvNoProcess.
    KolvProcessHandle handle = 77;
    EXPECT_FALSE(Plugin().Launch(35, L"/bin/true", L"", L"/", {}, &handle));
    EXPECT_EQ(handle, 77);  // untouched: there was no object to ask
    EXPECT_FALSE(Plugin().Unload());
    const std::string out = capture.Finish();
    EXPECT_NE(out.find("Kolv::CKolvLauncherPlugin::Load: Object is not initialized"),
              std::string::npos)
        << out;
    // A Launch with nothing loaded fails without a warning of its own; only Load's message
    // appears.
    EXPECT_EQ(out.find("CKolvLauncherPlugin::Launch"), std::string::npos) << out;
  }
}

// Each KOLVLAUNCHAPI_FAIL value makes one step of the library fail; load, install and launch are
// the results each call must give, and message is the warning that step must produce.
TEST_F(KolvLauncherPluginTest, EachRefusalOfThePluginIsReported) {
  InstallPlugin(KOLVLAUNCHAPI_SO);
  struct Case {
    const char* fail;
    bool load, install, launch;
    const char* message;
  } cases[] = {
      {"installer", false, false, false, "Load: CreateKolvInstaller has failed"},
      {"launcher", false, true, false, "Load: CreateKolvLauncher has failed"},
      {"gameid", true, false, false, "Launch: Can't set GameId"},
      {"gameid", true, false, false, "Install: Can't set GameId"},
      {"userid", true, true, false, "Launch: Can't set UserId"},
      {"callback", true, true, false, "Launch: Can't set LaunchCallback"},
      {"launch", true, true, false, "Launch: LastErrorCode = 1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    setenv("KOLVLAUNCHAPI_FAIL", c.fail, 1);
    TestSupport::WarningCapture capture;
    EXPECT_EQ(Plugin().LoadFrom(BinFolder()), c.load);
    EXPECT_EQ(Plugin().Install(35), c.install);
    KolvProcessHandle handle = 77;
    EXPECT_EQ(Plugin().Launch(35, Wide(OBGAME_EXE), L"", Wide(BinFolder()), {}, &handle), c.launch);
    if (c.load) {
      // Once loaded, a failed launch still sets the handle to kKolvNoProcess.
      EXPECT_EQ(handle, kKolvNoProcess);
    }
    // Unload returns true in every case here, including those where LoadFrom returned false.
    EXPECT_TRUE(Plugin().Unload());
    const std::string out = capture.Finish();
    EXPECT_NE(out.find(std::string("Kolv::CKolvLauncherPlugin::") + c.message), std::string::npos)
        << out;
  }
}

TEST_F(KolvLauncherPluginTest, FailedStartReportsTheErrorAndNoProcess) {
  InstallPlugin(KOLVLAUNCHAPI_SO);
  ASSERT_TRUE(Plugin().LoadFrom(BinFolder()));
  TestSupport::WarningCapture capture;
  KolvProcessHandle handle = 77;
  // There is no OBgame.exe in the bin folder, so the start fails and LastErrorCode reports ENOENT.
  EXPECT_FALSE(
      Plugin().Launch(35, Wide(BinFolder() + "/OBgame.exe"), L"", Wide(BinFolder()), {}, &handle));
  EXPECT_EQ(handle, kKolvNoProcess);
  // A null handle pointer is refused with its own warning.
  EXPECT_FALSE(Plugin().Launch(35, L"/bin/true", L"", L"/", {}, nullptr));
  const std::string out = capture.Finish();
  EXPECT_NE(
      out.find("Kolv::CKolvLauncherPlugin::Launch: LastErrorCode = " + std::to_string(ENOENT)),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("Kolv::CKolvLauncherPlugin::Launch: Invalid \"ProcessHandle\" param"),
            std::string::npos)
      << out;
}

TEST_F(KolvLauncherPluginTest, NothingIsCalledAfterUnload) {
  InstallPlugin(KOLVLAUNCHAPI_SO);
  ASSERT_TRUE(Plugin().LoadFrom(BinFolder()));
  ASSERT_TRUE(Plugin().LoadFrom(BinFolder()));  // a second load replaces the first
  EXPECT_TRUE(Plugin().Unload());
  // Only the first Unload finds something to release; after it Install and Launch fail and the
  // handle stays 77.
  EXPECT_FALSE(Plugin().Unload());
  EXPECT_FALSE(Plugin().Install(35));
  KolvProcessHandle handle = 77;
  EXPECT_FALSE(Plugin().Launch(35, L"/bin/true", L"", L"/", {}, &handle));
  EXPECT_EQ(handle, 77);
}

TEST_F(KolvLauncherPluginTest, LoadLooksInTheLaunchersFolder) {
  // The test program's folder has no plug-in.
  TestSupport::WarningCapture capture;
  // Load with no folder looks in Platform::ExecutableFolder(), and its warning names the library
  // path it tried.
  const bool loaded = Plugin().Load();
  const std::string out = capture.Finish();
  EXPECT_FALSE(loaded);
  EXPECT_NE(out.find(Platform::ExecutableFolder() + "/kolvlaunchapi.so"), std::string::npos) << out;
}

}  // namespace
