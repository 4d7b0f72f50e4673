// The real program in a game folder's "bin", on an X server of the test's own, as a player meets
// it on a shared desktop: with or without a runtime folder, in a folder the player cannot write,
// beside a launcher of the same game, of another game, or of another user. What the player is
// told, the exit code, whether a window came, and that nothing ever asks for root (a "pkexec" and
// a "sudo" first on the PATH record every call).
//
// The player is never root: run as root (as CI does), the test runs the program as other users
// through setpriv; run as anyone else, the player is that user and the cases that need a second
// user are skipped.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/params/install_objects.h"
#include "support/child_process.h"
#include "support/other_user.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/x_server.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ChildProcess;
using TestSupport::TempDir;
using TestSupport::XServer;

constexpr auto kWait = std::chrono::seconds(90);
constexpr uid_t kPlayer = TestSupport::kPlayerUid;
constexpr uid_t kOtherUser = TestSupport::kOtherUserUid;

template <class Condition>
bool WaitFor(Condition condition) {
  return TestSupport::WaitUntil(condition, kWait);
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

std::string UserName(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  return entry ? entry->pw_name : "uid " + std::to_string(uid);
}

// The lines the program addressed to the player: what it printed as "Launcher.exe: ...".
std::string Told(const std::string& output) {
  std::string told;
  std::regex line("(^|\n)(Launcher\\.exe: [^\n]*)");
  for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
    told += (*it)[2].str() + "\n";
  return told;
}

class LauncherExeGui : public testing::Test {
 protected:
  void SetUp() override {
    if (x_.Display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    asRoot_ = geteuid() == 0;
    player_ = asRoot_ ? kPlayer : geteuid();
    // Other users reach their own folders below it; the temporary folder is shared as /tmp is.
    ASSERT_EQ(chmod(temp_.Path().c_str(), 0755), 0);
    for (const char* shared : {"tmp", "shots"}) {
      ASSERT_TRUE(fs::create_directory(temp_ / shared));
      ASSERT_EQ(chmod((temp_ / shared).c_str(), 01777), 0);
    }
    // Whatever asks for root is recorded here.
    const std::string log = temp_.Write("elevation.log", "");
    ASSERT_EQ(chmod(log.c_str(), 0666), 0);
    for (const char* program : {"pkexec", "sudo"}) {
      const std::string path = temp_.Write(std::string("fakebin/") + program,
                                           "#!/bin/sh\necho \"$0 $*\" >> " + log + "\n");
      ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }
    // The sanitizers' suppression files, copied where the other users can read them: the
    // checkout may sit in a folder that only its owner can enter.
    leakSuppressions_ = temp_ / "leaks.supp";
    undefinedSuppressions_ = temp_ / "ubsan.supp";
    fs::copy_file(LAUNCHER_SOURCE_DIR "/tests/launcher/shell/gui_leaks.supp", leakSuppressions_);
    fs::copy_file(LAUNCHER_SOURCE_DIR "/cmake/ubsan.supp", undefinedSuppressions_);
    for (const std::string& file : {leakSuppressions_, undefinedSuppressions_}) {
      ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    }
    threadOptions_ = TestSupport::ThreadSanitizerOptionsIn(temp_.Path());
    // The update server's address: a loopback port that is taken and never answers, so the
    // page starts and reports a network error without leaving this machine.
    port_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(port_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(port_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    portNumber_ = ntohs(address.sin_port);
  }
  void TearDown() override {
    running_.clear();
    for (pid_t game : Games()) kill(game, SIGTERM);
    if (port_ >= 0) close(port_);
  }

  // A game install at `name` for `owner`: the program, the stand-in plug-in and game in "bin",
  // the loopback update server in "Profiles/Launcher.cfg". Returns its canonical root.
  std::string MakeGame(const std::string& name, uid_t owner, mode_t mode = 0755) {
    const std::string root = temp_ / name;
    fs::create_directories(root + "/bin");
    fs::create_directories(root + "/Personal/Logs");
    fs::copy_file(LAUNCHER_EXE, root + "/bin/Launcher.exe");
    fs::copy_file(KOLVLAUNCHAPI_SO, root + "/bin/kolvlaunchapi.so");
    fs::copy_file(OBGAME_EXE, root + "/bin/OBgame.exe");
    temp_.Write(name + "/Profiles/Launcher.cfg",
                "hostIP = \"127.0.0.1\"\nhostPort = " + std::to_string(portNumber_) +
                    "\nhostPath = \"/\"\n");
    TestSupport::GiveTo(root, owner);
    for (const std::string& folder :
         {root, root + "/bin", root + "/Personal", root + "/Personal/Logs"})
      EXPECT_EQ(chmod(folder.c_str(), mode), 0);
    return fs::canonical(root);
  }

  // The user's home and runtime folder, made on first use.
  std::string Home(uid_t uid) { return Folder("home-" + std::to_string(uid), uid); }
  std::string Runtime(uid_t uid) { return Folder("run-" + std::to_string(uid), uid); }
  std::string Folder(const std::string& name, uid_t uid) {
    const std::string path = temp_ / name;
    if (fs::exists(path)) return path;
    EXPECT_TRUE(fs::create_directory(path));
    EXPECT_EQ(chmod(path.c_str(), 0700), 0);
    EXPECT_EQ(chown(path.c_str(), uid, uid), 0);
    return path;
  }

  // Where the launchers of `uid` meet: the runtime folder, else the one each makes for itself.
  std::string Shared(uid_t uid, bool runtimeFolder) {
    return runtimeFolder ? Runtime(uid) : Home(uid) + "/cache/launcher-runtime";
  }
  std::string PipeOf(const std::string& game, uid_t uid, bool runtimeFolder) {
    return Shared(uid, runtimeFolder) + "/LauncherMapFile-" + InstallObjects::Digest(game);
  }
  std::string LockOf(const std::string& game, uid_t uid, bool runtimeFolder) {
    return Shared(uid, runtimeFolder) + "/Global_Launcher-" + InstallObjects::Digest(game) +
           ".lock";
  }

  // Starts the program of `game` as `uid`, with `env` laid over the user's environment.
  bool Start(ChildProcess* child, const std::string& game, uid_t uid, bool runtimeFolder,
             std::map<std::string, std::string> env = {}) {
    const std::string home = Home(uid);
    env.insert({
        {"DISPLAY", x_.Display()},
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/config"},
        {"XDG_CACHE_HOME", home + "/cache"},
        {"XDG_DATA_HOME", home + "/data"},
        {"XDG_RUNTIME_DIR", runtimeFolder ? Runtime(uid) : ChildProcess::kUnset},
        {"TMPDIR", temp_ / "tmp"},
        {"PATH", (temp_ / "fakebin") + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")},
        {"LAUNCHER_SCREENSHOT", ChildProcess::kUnset},
        {"LAUNCHER_CONTROL", ChildProcess::kUnset},
        {"OBGAME_RUN_MS", "60000"},
        {"LSAN_OPTIONS", "suppressions=" + leakSuppressions_ + ":print_suppressions=0"},
        {"UBSAN_OPTIONS",
         "print_stacktrace=1:halt_on_error=1:suppressions=" + undefinedSuppressions_},
        {"ASAN_OPTIONS", "detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=6"},
        {"TSAN_OPTIONS", threadOptions_},
    });
    return child->Start(TestSupport::RunAs(uid, {game + "/bin/Launcher.exe"}), game + "/bin", env,
                        true);
  }

  // A launcher of `game` that stays up, once its window can be reached.
  void StartRunning(const std::string& game, uid_t uid, bool runtimeFolder) {
    running_.push_back(std::make_unique<ChildProcess>());
    ChildProcess* child = running_.back().get();
    ASSERT_TRUE(Start(child, game, uid, runtimeFolder));
    const std::string pipe = PipeOf(game, uid, runtimeFolder);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(pipe) || !child->Running(); }))
        << "no window came up: " << child->Output();
    ASSERT_TRUE(child->Running()) << child->Output();
  }

  struct Outcome {
    int exitCode = -1;
    bool window = false;
    std::string output;
  };
  // The launcher under test: one picture of its window when it has one, and it ends by itself.
  Outcome RunOnce(const std::string& game, uid_t uid, bool runtimeFolder) {
    static int serial = 0;
    const std::string shot = temp_ / ("shots/" + std::to_string(++serial) + ".png");
    ChildProcess child;
    Outcome outcome;
    EXPECT_TRUE(Start(&child, game, uid, runtimeFolder, {{"LAUNCHER_SCREENSHOT", shot}}));
    int status = 0;
    EXPECT_TRUE(child.Wait(kWait, &status)) << "the launcher did not end: " << child.Output();
    outcome.exitCode = ChildProcess::ExitCode(status);
    outcome.window = fs::exists(shot);
    outcome.output = child.Output();
    return outcome;
  }

  // The stand-in games started during the test (they record their process ids).
  std::vector<pid_t> Games() {
    std::vector<pid_t> pids;
    if (!fs::exists(temp_.Path())) return pids;
    std::regex started("--- OBgame\\.exe pid ([0-9]+)");
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(temp_.Path())) {
      if (entry.path().filename() != "obgame-standin.log") continue;
      std::string record = TempDir::Read(entry.path());
      for (std::sregex_iterator it(record.begin(), record.end(), started), end; it != end; ++it)
        pids.push_back(pid_t(std::stol((*it)[1].str())));
    }
    return pids;
  }

  enum class Before { kNothing, kSameGame, kSameGameStarting, kOtherGame, kOtherUsersLauncher };
  enum class ReadOnly { kNone, kBin, kRoot };
  struct Case {
    const char* name = "";
    bool runtimeFolder = true;
    ReadOnly readOnly = ReadOnly::kNone;
    Before before = Before::kNothing;
    // The player's own folder was left open, and another user holds a lock in it.
    bool folderTaken = false;
    int exitCode = 0;
    bool window = true;
    // What the player is told ("{root}", "{bin}" and "{user}" stand for the game's folders and
    // the player), and a line the program prints and logs.
    std::string told = "";
    std::string noted = "";
  };

  void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    const bool shared = c.before == Before::kOtherUsersLauncher;
    const std::string game =
        MakeGame(std::string("games/") + c.name, player_, shared ? 0777 : 0755);
    const std::string other = MakeGame(std::string("other/") + c.name, player_);
    switch (c.before) {
      case Before::kNothing:
        break;
      case Before::kSameGame:
        StartRunning(game, player_, c.runtimeFolder);
        break;
      case Before::kOtherGame:
        StartRunning(other, player_, c.runtimeFolder);
        break;
      case Before::kOtherUsersLauncher:
        StartRunning(game, kOtherUser, c.runtimeFolder);
        break;
      case Before::kSameGameStarting: {
        // Its lock is held and it has no window yet.
        const std::string lock = LockOf(game, player_, c.runtimeFolder);
        heldLock_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(heldLock_, 0) << lock;
        ASSERT_EQ(fchown(heldLock_, player_, player_), 0);
        ASSERT_EQ(flock(heldLock_, LOCK_EX | LOCK_NB), 0);
        break;
      }
    }
    if (c.folderTaken) {
      const std::string folder = Shared(player_, false);
      fs::remove_all(folder);
      ASSERT_TRUE(fs::create_directories(folder));
      for (const std::string& made : {Home(player_) + "/cache", folder})
        ASSERT_EQ(chown(made.c_str(), player_, player_), 0);
      ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
      const std::string lock = LockOf(game, player_, false);
      heldLock_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      ASSERT_GE(heldLock_, 0);
      ASSERT_EQ(fchmod(heldLock_, 0666), 0);
      ASSERT_EQ(flock(heldLock_, LOCK_EX | LOCK_NB), 0);
      ASSERT_EQ(fchown(heldLock_, kOtherUser, kOtherUser), 0);
      // And their pipe where the running launcher's would be.
      const std::string pipe = PipeOf(game, player_, false);
      ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
      ASSERT_EQ(lchown(pipe.c_str(), kOtherUser, kOtherUser), 0);
    }
    if (c.readOnly != ReadOnly::kNone) {
      ASSERT_EQ(chmod((c.readOnly == ReadOnly::kBin ? game + "/bin" : game).c_str(), 0555), 0);
    }

    Outcome outcome = RunOnce(game, player_, c.runtimeFolder);
    // A start leaves no folder of its own behind in the temporary folder.
    for (const fs::directory_entry& entry : fs::directory_iterator(temp_ / "tmp"))
      EXPECT_NE(entry.path().filename().string().rfind("launcher-", 0), 0u) << entry.path();

    std::string told = c.told;
    ReplaceAll(&told, "{bin}", game + "/bin");
    ReplaceAll(&told, "{root}", game);
    ReplaceAll(&told, "{user}", UserName(player_));
    EXPECT_EQ(Told(outcome.output), told) << outcome.output;
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output;
    EXPECT_EQ(outcome.window, c.window) << outcome.output;
    const std::string log = TempDir::Read(game + "/Personal/Logs/launcher.log");
    if (!told.empty()) {
      EXPECT_NE(log.find(told.substr(std::string("Launcher.exe: ").size())), std::string::npos)
          << log;
    }
    if (!c.noted.empty()) {
      EXPECT_NE(outcome.output.find(c.noted), std::string::npos) << outcome.output;
      EXPECT_NE(log.find(c.noted), std::string::npos) << log;
    }
    EXPECT_EQ(TempDir::Read(temp_ / "elevation.log"), "");
    // What ran before is still there: nothing of this start took it down.
    for (const auto& child : running_) EXPECT_TRUE(child->Running()) << child->Output();

    running_.clear();
    if (heldLock_ >= 0) close(heldLock_);
    heldLock_ = -1;
    if (c.readOnly != ReadOnly::kNone) {
      chmod(game.c_str(), 0755);
      chmod((game + "/bin").c_str(), 0755);
    }
  }

  XServer x_;
  TempDir temp_;
  bool asRoot_ = false;
  uid_t player_ = 0;
  std::string leakSuppressions_, undefinedSuppressions_;
  std::string threadOptions_;  // TSAN_OPTIONS for the launchers, empty without ThreadSanitizer
  int port_ = -1;
  int portNumber_ = 0;
  int heldLock_ = -1;
  std::vector<std::unique_ptr<ChildProcess>> running_;
};

// The program's page in a 748x589 window, saved as a test artifact, and a clean end when the
// page sends 1002.
TEST_F(LauncherExeGui, ShowsItsPageAndEndsOn1002) {
  const std::string game = MakeGame("game", player_);
  const std::string shot = std::string(SHELL_TEST_ARTIFACTS) + "/launcher_window.png";
  fs::create_directories(SHELL_TEST_ARTIFACTS);
  fs::remove(shot);
  ChildProcess child;
  ASSERT_TRUE(
      Start(&child, game, player_, true, {{"LAUNCHER_SCREENSHOT", temp_ / "shots/window.png"}}));
  int status = 0;
  ASSERT_TRUE(child.Wait(kWait, &status)) << "the launcher did not end";
  EXPECT_EQ(ChildProcess::ExitCode(status), 0) << child.Output();
  fs::copy_file(temp_ / "shots/window.png", shot, fs::copy_options::overwrite_existing);

  std::string png = TempDir::Read(shot);
  ASSERT_GE(png.size(), 24u) << shot;
  ASSERT_EQ(png.substr(1, 3), "PNG");
  auto be32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 748u);
  EXPECT_EQ(be32(20), 589u);
}

// One player, one user's launchers.
TEST_F(LauncherExeGui, StartupOnASharedDesktop) {
  const std::string cannotWrite =
      " cannot be written by {user}. Install the game in a folder you own, or change its "
      "owner.\n";
  const std::string running = "Launcher.exe: the launcher of this game ({root}) is running";
  const Case cases[] = {
      {.name = "with a runtime folder"},
      {.name = "without a runtime folder", .runtimeFolder = false},
      {.name = "the launcher's folder cannot be written",
       .readOnly = ReadOnly::kBin,
       .exitCode = 1,
       .window = false,
       .told = "Launcher.exe: The game folder {bin}" + cannotWrite},
      {.name = "the game folder cannot be written",
       .runtimeFolder = false,
       .readOnly = ReadOnly::kRoot,
       .exitCode = 1,
       .window = false,
       .told = "Launcher.exe: The game folder {root}" + cannotWrite},
      {.name = "the same game runs",
       .before = Before::kSameGame,
       .window = false,
       .told = running + "; its window was asked to come to the front\n"},
      {.name = "the same game runs, no runtime folder",
       .runtimeFolder = false,
       .before = Before::kSameGame,
       .window = false,
       .told = running + "; its window was asked to come to the front\n"},
      {.name = "the same game is still starting",
       .before = Before::kSameGameStarting,
       .window = false,
       .told = running + " and has no window yet; this start ends\n"},
      {.name = "another game runs", .before = Before::kOtherGame},
      {.name = "another game runs, no runtime folder",
       .runtimeFolder = false,
       .before = Before::kOtherGame},
  };
  for (const Case& c : cases) Check(c);
}

// Beside another user: neither their launcher nor a folder they took first stands in the way.
TEST_F(LauncherExeGui, StartupBesideAnotherUser) {
  if (!asRoot_) GTEST_SKIP() << "needs a second user: run as root, the test switches users";
  const Case cases[] = {
      {.name = "another user's launcher of this game runs", .before = Before::kOtherUsersLauncher},
      {.name = "another user's launcher of this game runs, no runtime folders",
       .runtimeFolder = false,
       .before = Before::kOtherUsersLauncher},
      {.name = "another user holds a lock in the player's folder left open to them",
       .runtimeFolder = false,
       .folderTaken = true},
  };
  for (const Case& c : cases) Check(c);
}

// The program players get carries no test aid: neither the page driver nor the picture taker
// is in it, while the test build of the same program has both. The marks are texts the
// optimiser keeps whole (a type's name, literals handed on as pointers): a short literal that
// only fills a string may be built from immediate values in a Release build.
TEST(LauncherExe, TestAidsAreOnlyInTheTestBuild) {
  const std::string product = TempDir::Read(PRODUCT_LAUNCHER_EXE);
  const std::string testBuild = TempDir::Read(LAUNCHER_EXE);
  ASSERT_FALSE(product.empty());
  for (const char* mark : {"data-settled", "ControlledViewer", ".shot"}) {
    EXPECT_EQ(product.find(mark), std::string::npos) << mark;
    EXPECT_NE(testBuild.find(mark), std::string::npos) << mark;
  }
}

// The web engine calls its copies of libstdc++'s inline functions through its symbol table; a
// program that exported its own copies would take their place. The sanitized build's copies
// check the dynamic type of the engine's objects, which carry none, and ended a launcher idle
// on its page once the engine released a shared pointer.
TEST(LauncherExe, KeepsItsCopiesOfInlineFunctionsToItself) {
  for (const char* program : {PRODUCT_LAUNCHER_EXE, LAUNCHER_EXE}) {
    ChildProcess nm;
    ASSERT_TRUE(nm.Start({"/usr/bin/nm", "-D", "--defined-only", program}, "/", {}));
    int status = -1;
    ASSERT_TRUE(nm.Wait(kWait, &status));
    ASSERT_EQ(ChildProcess::ExitCode(status), 0) << program;
    // The release and its helpers are members of std::_Sp_counted_base.
    EXPECT_EQ(nm.Output().find("_ZNSt16_Sp_counted_base"), std::string::npos)
        << program << " exports:\n"
        << nm.Output();
  }
}

// Two users start their games at the same time, each from a launcher driven through its page
// (the LAUNCHER_CONTROL aid): each game reports to its own launcher, and each page hears it ran.
TEST_F(LauncherExeGui, TwoUsersGamesStartAndReport) {
  if (!asRoot_) GTEST_SKIP() << "needs a second user: run as root, the test switches users";
  struct Player {
    uid_t uid;
    bool runtimeFolder;
    std::string game, control;
    ChildProcess launcher;
    int requests = 0;
  };
  Player players[2] = {{kPlayer, true, "", "", {}, 0}, {kOtherUser, false, "", "", {}, 0}};
  for (Player& p : players) {
    p.game = MakeGame("game-" + std::to_string(p.uid), p.uid);
    p.control = Folder("control-" + std::to_string(p.uid), p.uid);
    ASSERT_TRUE(
        Start(&p.launcher, p.game, p.uid, p.runtimeFolder, {{"LAUNCHER_CONTROL", p.control}}));
  }
  // A script run in the player's page; its value, or "" when no answer came.
  auto page = [&](Player& p, const std::string& script) {
    const std::string name = p.control + "/" + std::to_string(++p.requests);
    fs::rename(temp_.Write(fs::relative(name, temp_.Path()).string() + ".part", script),
               name + ".js");
    WaitFor([&] { return fs::exists(name + ".out") || !p.launcher.Running(); });
    return TempDir::Read(name + ".out");
  };
  const std::string heard =
      "(window.heard || []).filter(function (n) { return n.indexOf('Game.On') === 0; }).join()";
  for (Player& p : players) {
    SCOPED_TRACE(p.uid);
    // A player can press Play only once the page rests after its own start-up, whose every
    // command (the override, then the first check) stands a new top step in the game step's
    // place: sent before that, the game step and its watch would go while the game starts.
    ASSERT_TRUE(WaitFor([&] {
      return !p.launcher.Running() ||
             page(p, "document.documentElement.getAttribute('data-settled')") == "true";
    }));
    ASSERT_TRUE(p.launcher.Running()) << p.launcher.Output();
    // Every page call is heard, then the game step is built and the game started, as the
    // page's Play and Start buttons do.
    ASSERT_EQ(page(p,
                   "window.heard = []; var original = MessageProc;"
                   "MessageProc = function (args) { window.heard.push(args[0]);"
                   " return original.apply(this, arguments); };"
                   "App.Send(70); App.Send(700, 'player" +
                       std::to_string(p.uid) + "<=>secret'); 'sent'"),
              "sent")
        << p.launcher.Output();
    std::string calls;
    ASSERT_TRUE(WaitFor([&] {
      calls = page(p, heard);
      return calls.find("Game.OnRun") != std::string::npos ||
             calls.find("Game.OnStartError") != std::string::npos;
    })) << calls
        << p.launcher.Output();
    EXPECT_NE(calls.find("Game.OnPreRun,"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("Game.OnStartError"), std::string::npos) << calls << p.launcher.Output();
  }
  for (Player& p : players) {
    SCOPED_TRACE(p.uid);
    // Each game was told where its own launcher waits, and nothing of the report is left.
    const std::string record = TempDir::Read(p.game + "/Personal/Logs/obgame-standin.log");
    const std::string word =
        Shared(p.uid, p.runtimeFolder) + "/LauncherGameMapFile-" + InstallObjects::Digest(p.game);
    EXPECT_NE(record.find("a_login=player" + std::to_string(p.uid) + "\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find("LauncherGameMapFile=" + word + "\n"), std::string::npos) << record;
    // The launcher was driven through its test aid; the game does not inherit it.
    EXPECT_NE(record.find("LAUNCHER_CONTROL (not set)\n"), std::string::npos) << record;
    EXPECT_FALSE(fs::exists(word));
    EXPECT_TRUE(p.launcher.Running()) << p.launcher.Output();
  }
  EXPECT_EQ(TempDir::Read(temp_ / "elevation.log"), "");
}

}  // namespace
