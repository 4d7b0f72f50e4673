/*
 * Tests the AppParams record that start-up fills in: default folders and firewall strings, server
 * settings taken from the launcher configuration, saving the login to the personal file, lazy
 * loading of the game version file, and the globally published record. Most tests build a game
 * tree in the temporary folder dir_, call the fixture's Start(), and then check both the returned
 * record and the registered variables read through TextOf. Those variables outlive each start, so
 * tests that change hostType or hostTimeout restore them with RestoreVar.
 */
#include "launcher/params/app_params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/params/command_line.h"
#include "launcher/params/game_tree.h"
#include "launcher/params/string_table.h"
#include "support/game_version_writer.h"
#include "support/test_keys.h"
#include "support/warning_capture.h"

namespace {

using ParamsTest::GameTreeTest;
using ParamsTest::RestoreVar;
using ParamsTest::Std;
using ParamsTest::Wide;
using TestSupport::Captured;
using TestSupport::IsWarning;

namespace fs = std::filesystem;

// Reads a registered variable's value by name and converts it to std::string so it can be compared
// with plain literals.
std::string TextOf(const char* name) {
  return Std(GlobalRegistrator::Instance().GetValueByName(name).GetString());
}

// Converts resource string 141 from wide to multibyte text; the tests compare the server host and
// the hostIP variable against it rather than against a fixed address.
std::string DefaultHost() {
  nstl::string host;
  StrProc::WideToMultiByte(&host, LoadResString(141));
  return Std(host);
}

// The deployment's port (string 142): tests hold to whatever it is.
uint16_t DefaultPort() {
  // std::stoi throws if the text does not start with a number, which fails the test instead of
  // yielding a port.
  nstl::string port;
  StrProc::WideToMultiByte(&port, LoadResString(142));
  return static_cast<uint16_t>(std::stoi(Std(port)));
}

using AppParamsTest = GameTreeTest;

// With no arguments, every folder is relative to bin: the launcher folder is "./", the game root
// "../", and the other paths hang off the root. The version file alone is written relative to the
// root without "../", matching how CreateGame later takes the root and this path separately.
// Patches must exist on disk, not only be named.
TEST_F(AppParamsTest, DefaultsFromTheStringTable) {
  Strong<AppParams> params = Start();
  EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "bin"));
  EXPECT_EQ(Std(params->launcherDir), L"./");
  EXPECT_EQ(Std(params->gameRoot), L"../");
  EXPECT_EQ(Std(params->patchesDir), L"../Patches/");
  EXPECT_TRUE(fs::is_directory(dir_ / "Patches"));
  EXPECT_EQ(Std(params->gameVersionFile), L"Profiles/game.version");
  EXPECT_EQ(Std(params->personalConfig), L"../Personal/Global.cfg");
  EXPECT_EQ(Std(params->launcherConfig), L"../Profiles/Launcher.cfg");
  EXPECT_EQ(Std(params->screenshotDir), L"../Personal/Screenshots/");
  EXPECT_EQ(Std(params->exePath), Std(Wide(LauncherPath())));
  EXPECT_EQ(Std(params->firewallRuleName), L"Ombrel Launcher");
  EXPECT_EQ(Std(params->firewallRuleGroup), L"Ombrel");
  EXPECT_EQ(Std(params->firewallRuleDescription), Std(LoadResString(154)));
  EXPECT_TRUE(params->targetDir.empty());
  EXPECT_TRUE(params->login.empty());
  EXPECT_FALSE(params->game);
  // ASSERT stops the test before the name check would dereference a null flag.
  ASSERT_NE(params->fullVersionConfirmed, nullptr);
  EXPECT_EQ(Std(params->fullVersionConfirmed->Name()), "full_version_confirmed");

  // The built-in server replaced the registered defaults ("127.0.0.1", 9326, "/patch/").
  EXPECT_EQ(TextOf("hostIP"), DefaultHost());
  // The variable holds the port as text, so the expected number is printed with std::to_string
  // before comparing.
  EXPECT_EQ(TextOf("hostPort"), std::to_string(DefaultPort()));
  EXPECT_EQ(TextOf("hostPath"), "/");
  EXPECT_EQ(Std(params->server.host), DefaultHost());
  EXPECT_EQ(Std(params->server.pathPrefix), "/");
  EXPECT_EQ(params->server.port, DefaultPort());
  // 30000 is the timeout when nothing sets hostTimeout; the table in the next test expects the
  // same value for files that leave it out.
  EXPECT_EQ(params->server.timeout, 30000u);
}

// Builds CommandLineParams directly from a path with "./" and "sub/.." segments; both the working
// folder and exePath must come out as for a plain path to bin/Launcher.exe.
TEST_F(AppParamsTest, WorkingFolderIsTheNormalisedExecutableFolder) {
  fs::create_directories(dir_ / "bin/sub");
  Strong<AppParams> params(new AppParams);
  CommandLineParams line(params.Get(), Wide(dir_ / "bin/./sub/../Launcher.exe"));
  EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "bin"));
  EXPECT_EQ(Std(params->exePath), Std(Wide(LauncherPath())));
}

// Each row is a launcher configuration and the server it should yield. The rows show that hostType
// does not change the server, that CRLF line ends and lines starting with ";", "#" or "//" are
// skipped, and that the timeout is truncated and clamped: 1500.9 gives 1500, -5 gives 0, and 1e12
// gives UINT32_MAX. A port outside 1 to 65535 prints a warning and keeps the built-in port.
TEST_F(AppParamsTest, ServerComesFromTheLauncherConfiguration) {
  struct Case {
    const char* launcherCfg;
    const char* host;  // null: the built-in host
    const char* path;
    uint16_t port;  // 0: the built-in port
    uint32_t timeout;
    const char* warning;
  };
  const Case cases[] = {
      {"hostIP = \"10.1.2.3\"\nhostPort = 8080\nhostPath = \"/p/\"\nhostTimeout = 1500.9\n"
       "hostType = \"patch\"\n",
       "10.1.2.3", "/p/", 8080, 1500, nullptr},
      {"\xEF\xBB\xBF; comment\r\n# comment\r\n// comment\r\nhostIP = \"h.example\"\r\n",
       "h.example", "/", 0, 30000, nullptr},
      {"hostType = \"Patch\"\n", nullptr, "/", 0, 30000, nullptr},
      {"hostType = \"http\"\n", nullptr, "/", 0, 30000, nullptr},
      {"hostPort = 65535\nhostTimeout = 0\n", nullptr, "/", 65535, 0, nullptr},
      {"hostTimeout = -5\n", nullptr, "/", 0, 0, nullptr},
      {"hostTimeout = 1e12\n", nullptr, "/", 0, UINT32_MAX, nullptr},
      {"hostPort = 70000\n", nullptr, "/", 0, 30000, "hostPort 70000 is not a port number"},
      {"hostPort = 0\n", nullptr, "/", 0, 30000, "hostPort 0 is not a port number"},
      {"hostPort = -1\n", nullptr, "/", 0, 30000, "hostPort -1 is not a port number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.launcherCfg);
    // Start-up never resets these two, so every case starts from the registered defaults.
    RestoreVar type("hostType");
    // Both guards are destroyed at the end of each iteration, putting the variables back before
    // the next row writes its file.
    RestoreVar timeout("hostTimeout");
    // Overwrites the whole file, so no row inherits keys from the one before it.
    dir_.Write("Profiles/Launcher.cfg", c.launcherCfg);
    Strong<AppParams> params;
    // Start runs inside Captured, so any warning it prints is returned as out; rows without a
    // warning require nothing to be printed at all.
    std::string out = Captured([&] { params = Start(); });
    if (c.warning) {
      // The message ends with the fallback, for example "hostPort 0 is not a port number, using "
      // followed by the built-in port.
      const std::string warning =
          std::string(c.warning) + ", using " + std::to_string(DefaultPort());
      EXPECT_TRUE(IsWarning(out, "command_line.cpp", warning.c_str()));
    } else {
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(Std(params->server.host), c.host ? c.host : DefaultHost());
    EXPECT_EQ(Std(params->server.pathPrefix), c.path);
    EXPECT_EQ(params->server.port, c.port ? c.port : DefaultPort());
    EXPECT_EQ(params->server.timeout, c.timeout);
  }
}

// The personal file sets every host variable and a login. The server must still come from the
// launcher configuration, or from the built-in values when there is none. Meanwhile the personal
// values still reach the variables and the login.
TEST_F(AppParamsTest, PersonalConfigurationNeverMovesTheServer) {
  const char* personal =
      "hostIP = \"evil.example\"\nhostPort = 1\nhostPath = \"/x/\"\nhostType = \"http\"\n"
      "hostTimeout = 5\nlauncherLogin = \"игрок\"\n";
  struct Case {
    const char* launcherCfg;  // null: no file
    const char* host;         // null: the built-in host
    const char* path;
    uint16_t port;  // 0: the built-in port
    uint32_t timeout;
  };
  const Case cases[] = {
      {"hostIP = \"good.example\"\nhostPort = 8080\nhostPath = \"/p/\"\nhostType = \"patch\"\n"
       "hostTimeout = 1000\n",
       "good.example", "/p/", 8080, 1000},
      {nullptr, nullptr, "/", 0, 30000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.launcherCfg ? c.launcherCfg : "no launcher configuration");
    RestoreVar type("hostType");
    RestoreVar timeout("hostTimeout");
    // Removed first so that the second row really starts without the file the first row wrote.
    fs::remove(dir_ / "Profiles/Launcher.cfg");
    if (c.launcherCfg) dir_.Write("Profiles/Launcher.cfg", c.launcherCfg);
    dir_.Write("Personal/Global.cfg", personal);
    Strong<AppParams> params = Start();
    EXPECT_EQ(Std(params->server.host), c.host ? c.host : DefaultHost());
    EXPECT_EQ(Std(params->server.pathPrefix), c.path);
    EXPECT_EQ(params->server.port, c.port ? c.port : DefaultPort());
    EXPECT_EQ(params->server.timeout, c.timeout);
    // The file was read: its values reached the variables, and the login the record.
    EXPECT_EQ(TextOf("hostIP"), "evil.example");
    EXPECT_EQ(Std(params->login), L"игрок");
  }
}

// SaveLoginSettings updates the launcherLogin variable and writes the login and screenshot folder
// to Global.cfg as CRLF-terminated lines. Quotes inside the login are written unescaped, and the
// host variables are not written. The next Start reads the saved login back.
TEST_F(AppParamsTest, SaveLoginSettingsWritesThePersonalFile) {
  dir_.Write("Personal/Global.cfg", "launcherLogin = \"old\"\n");
  Strong<AppParams> params = Start();
  ASSERT_EQ(Std(params->login), L"old");
  params->login = L"new \"player\"";
  params->screenshotDir = L"/home/u/shots/";
  EXPECT_TRUE(params->SaveLoginSettings());
  EXPECT_EQ(TextOf("launcherLogin"), "new \"player\"");
  std::string saved = TestSupport::TempDir::Read(dir_ / "Personal/Global.cfg");
  // The search includes the preceding CRLF, so the entry must start a line of its own.
  EXPECT_NE(saved.find("\r\nlauncherLogin = \"new \"player\"\"\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\r\nscreenshot_dir = \"/home/u/shots/\"\r\n"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("hostIP"), std::string::npos) << saved;

  // Read back as the next start does.
  params = Start();
  EXPECT_EQ(Std(params->login), L"new \"player\"");
}

// Without a Personal folder the save returns false and creates no file; Captured swallows whatever
// message it prints.
TEST_F(AppParamsTest, SaveLoginSettingsReportsAFolderItCannotWrite) {
  Strong<AppParams> params = Start();  // no "Personal" folder
  params->login = L"someone";
  Captured([&] { EXPECT_FALSE(params->SaveLoginSettings()); });
  EXPECT_FALSE(fs::exists(dir_ / "Personal/Global.cfg"));
}

// Sets the version-file format for one test.
class FormatGuard {
 public:
  // GameContentFormat() is assignable, so it yields the shared format setting; the guard restores
  // the saved value on destruction even when an assertion ends the test early.
  explicit FormatGuard(int format) : saved_(GameContentFormat()) { GameContentFormat() = format; }
  ~FormatGuard() { GameContentFormat() = saved_; }

 private:
  int saved_;
};

// Gives every version file written here a single folder, "data/", holding one entry, which is why
// GetContentCount reports 1.
std::vector<TestSupport::VersionFolder> Folders() {
  TestSupport::VersionEntry entry{.name = "a.bin", .size = 3, .crc = 7};
  return {TestSupport::VersionFolder{.name = "data/", .entries = {entry}}};
}

// A missing file makes GetGame return null without caching it, so the next call reads the file
// written afterwards. Once a game loads, that same object is kept in params->game and returned
// again, even after the file on disk changes.
TEST_F(AppParamsTest, GetGameIsRetriedAfterANullAndThenKept) {
  FormatGuard format(4);
  Strong<AppParams> params = Start();
  EXPECT_FALSE(params->GetGame());
  EXPECT_FALSE(params->game);
  dir_.Write("Profiles/game.version", TestSupport::MakeVersion4("4.0.1", Folders()));
  Strong<Game::IGameVersion> game = params->GetGame();
  ASSERT_TRUE(game);
  EXPECT_EQ(Std(game->GetVersion()), L"4.0.1");
  EXPECT_EQ(game->GetContentCount(), 1u);
  // Kept: a changed file is not read again.
  dir_.Write("Profiles/game.version", TestSupport::MakeVersion4("4.0.2", Folders()));
  EXPECT_EQ(params->GetGame().Get(), game.Get());
  EXPECT_EQ(params->game.Get(), game.Get());
}

// The format-5 file is signed with the demo private key, so the check needs the demo key built in;
// otherwise verification would reject it and the test is skipped.
TEST_F(AppParamsTest, GetGameLoadsFormatFiveByDefault) {
  ASSERT_EQ(GameContentFormat(), 5);
  if (!GameTest::BuiltInKeyIsDemo()) GTEST_SKIP() << "the build verifies with another key";
  Strong<AppParams> params = Start();
  // A format-4 file is not a format-5 one.
  dir_.Write("Profiles/game.version", TestSupport::MakeVersion4("4.0.1", Folders()));
  EXPECT_FALSE(params->GetGame());
  dir_.Write("Profiles/game.version",
             TestSupport::MakeVersion5("5.0.2", Folders(), GameTest::DemoPrivateKey()));
  Strong<Game::IGameVersion> game = params->GetGame();
  ASSERT_TRUE(game);
  EXPECT_EQ(Std(game->GetVersion()), L"5.0.2");
}

// The file is valid for format 4, and CreateGame(4, ...) succeeds on it, so the nulls for 0, 3, 6
// and -4 come from the format alone.
TEST_F(AppParamsTest, GetGameOfAnUnknownFormatIsNull) {
  Strong<AppParams> params = Start();
  dir_.Write("Profiles/game.version", TestSupport::MakeVersion4("4.0.1", Folders()));
  for (int unknown : {0, 3, 6, -4}) {
    FormatGuard format(unknown);
    EXPECT_FALSE(params->GetGame()) << unknown;
    EXPECT_FALSE(CreateGame(unknown, "../", "Profiles/game.version", 0)) << unknown;
  }
  EXPECT_TRUE(CreateGame(4, "../", "Profiles/game.version", 0));
}

// SetAppParams holds its own strong reference: once the test drops its pointer, the record lives
// on with a count of one until SetAppParams(nullptr) releases it. The first assertion requires
// that no earlier test left a record published.
TEST(AppParamsPointerTest, PublishedRecordIsHeldUntilReleased) {
  ASSERT_EQ(GetAppParams(), nullptr);
  Strong<AppParams> params(new AppParams);
  Weak<AppParams> watch(params);
  SetAppParams(params.Get());
  EXPECT_EQ(GetAppParams(), params.Get());
  params = nullptr;
  ASSERT_TRUE(watch.IsAlive());
  EXPECT_EQ(GetAppParams()->StrongCount(), 1);
  SetAppParams(nullptr);
  EXPECT_EQ(GetAppParams(), nullptr);
  EXPECT_FALSE(watch.IsAlive());
}

}  // namespace
