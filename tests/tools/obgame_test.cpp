// The stand-in game, started as the launcher starts it: from the game root's "bin" folder, with
// the credentials and the path of its start word in its environment.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using TestSupport::ChildProcess;
using TestSupport::TempDir;

// Bound for every wait on the child: its output, its exit, and reading its word.
constexpr std::chrono::milliseconds kTimeout(30000);

// Each test gets a fresh tree: game/bin as the child's working folder and run/ for the start word.
// startWord_ is built from temp_, so it must stay declared after it.
class ObGameStandIn : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(temp_ / "game/bin");
    std::filesystem::create_directories(temp_ / "run");
  }

  // The mode, start word path, run time and credentials go in the environment. runMs defaults to
  // kUnset, the marker that the tests also pass for credentials the log then reports as not set.
  bool Start(ChildProcess* child, const std::string& mode, const std::string& login,
             const std::string& password, const std::string& runMs = ChildProcess::kUnset) {
    return child->Start({OBGAME_EXE, "-authkey", "KEY 2"}, temp_ / "game/bin",
                        {{"OBGAME_MODE", mode},
                         {"LauncherGameMapFile", startWord_},
                         {"OBGAME_RUN_MS", runMs},
                         {"a_login", login},
                         {"a_password", password}});
  }

  // The start word, or false when the file is missing or shorter than one word.
  bool ReadWord(int32_t* word) const {
    // The word is read at offset 0 as a native-endian int32; a file shorter than 4 bytes counts as
    // no word.
    const int fd = open(startWord_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat info {};
    const bool ok = fstat(fd, &info) == 0 && info.st_size >= 4 &&
                    pread(fd, word, sizeof(*word), 0) == ssize_t(sizeof(*word));
    close(fd);
    return ok;
  }

  // The log lies under the game root, one folder above the child's working folder bin.
  std::string Log() const { return TempDir::Read(temp_ / "game/Personal/Logs/obgame-standin.log"); }

  TempDir temp_;
  std::string startWord_ = temp_ / "run/LauncherGameMapFile-0123456789ab";
};

// In start mode, 0 is reported both on standard output and in the word, the child runs until
// SIGTERM and then exits 0. Both the log and the output must hold each argument and credential,
// and the log also the working folder and this process as parent.
TEST_F(ObGameStandIn, StartWritesZeroAndRunsUntilTerminated) {
  ChildProcess child;
  ASSERT_TRUE(Start(&child, "start", "player", "01262BD226398E3A"));
  ASSERT_TRUE(child.ReadUntil("LauncherGameMapFile=0\n", kTimeout)) << child.Output();
  int32_t word = -1;
  ASSERT_TRUE(ReadWord(&word));
  EXPECT_EQ(word, 0);
  EXPECT_TRUE(child.Running());

  ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(child.Wait(kTimeout, &status));
  EXPECT_EQ(ChildProcess::ExitCode(status), 0);

  const std::string log = Log();
  for (const std::string& line : {std::string("arg[0]=" OBGAME_EXE), std::string("arg[1]=-authkey"),
                                  std::string("arg[2]=KEY 2"), std::string("a_login=player"),
                                  std::string("a_password=01262BD226398E3A"),
                                  "LauncherGameMapFile=" + startWord_, std::string("mode=start")}) {
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
    EXPECT_NE(child.Output().find(line + "\n"), std::string::npos) << line;
  }
  EXPECT_NE(log.find("cwd=" + (temp_ / "game/bin") + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" parent " + std::to_string(getpid()) + "\n"), std::string::npos) << log;
}

TEST_F(ObGameStandIn, StartEndsByItselfAfterTheRunTime) {
  ChildProcess child;
  ASSERT_TRUE(Start(&child, "start", ChildProcess::kUnset, ChildProcess::kUnset, "1"));
  int status = 0;
  ASSERT_TRUE(child.Wait(kTimeout, &status)) << child.Output();
  EXPECT_EQ(ChildProcess::ExitCode(status), 0);
  int32_t word = -1;
  ASSERT_TRUE(ReadWord(&word));
  EXPECT_EQ(word, 0);
  EXPECT_NE(Log().find("a_login (not set)\na_password (not set)\n"), std::string::npos) << Log();
}

// The "stopped" line shows that SIGTERM ended the wait of an error run; the error still gives exit
// code 1.
TEST_F(ObGameStandIn, AnErrorStaysUpForTheRunTimeWhenOneIsSet) {
  ChildProcess child;
  ASSERT_TRUE(Start(&child, "error:42", "", "", "600000"));
  ASSERT_TRUE(child.ReadUntil("LauncherGameMapFile=42\n", kTimeout)) << child.Output();
  int32_t word = -1;
  ASSERT_TRUE(ReadWord(&word));
  EXPECT_EQ(word, 42);
  ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
  EXPECT_TRUE(child.ReadUntil("stopped\n", kTimeout)) << "it waited for the stop";
  int status = 0;
  ASSERT_TRUE(child.Wait(kTimeout, &status));
  EXPECT_EQ(ChildProcess::ExitCode(status), 1);
}

// A stale four-byte word at the same path must become 42, and the count of 1 shows no second file
// is left in run/.
TEST_F(ObGameStandIn, ReplacesAWordLeftByAnEarlierRun) {
  temp_.Write("run/LauncherGameMapFile-0123456789ab", std::string(4, '\0'));
  ChildProcess child;
  ASSERT_TRUE(Start(&child, "error:42", "", ""));
  int status = 0;
  ASSERT_TRUE(child.Wait(kTimeout, &status));
  int32_t word = -1;
  ASSERT_TRUE(ReadWord(&word));
  EXPECT_EQ(word, 42);
  // Nothing but the word is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_ / "run"),
                          std::filesystem::directory_iterator()),
            1);
}

// Started by something other than a launcher: no one to report to, and the game still runs.
TEST_F(ObGameStandIn, WithoutALauncherThereIsNoReport) {
  startWord_ = ChildProcess::kUnset;
  ChildProcess child;
  ASSERT_TRUE(Start(&child, "start", "", "", "1"));
  int status = 0;
  ASSERT_TRUE(child.Wait(kTimeout, &status));
  EXPECT_EQ(ChildProcess::ExitCode(status), 0);
  EXPECT_NE(child.Output().find("LauncherGameMapFile is not set"), std::string::npos)
      << child.Output();
  EXPECT_TRUE(std::filesystem::is_empty(temp_ / "run"));
}

// One row: the mode, the expected exit code, whether a word file must exist, and its value.
struct Mode {
  const char* label;
  const char* mode;
  int exitCode;
  bool writesWord;
  int32_t word;
};
void PrintTo(const Mode& c, std::ostream* os) { *os << c.mode; }

class ObGameMode : public ObGameStandIn, public testing::WithParamInterface<Mode> {};

// These modes end without a run time; the login is set empty and the password to "secret" so both
// are logged.
TEST_P(ObGameMode, WritesTheExpectedWordAndExits) {
  ChildProcess child;
  ASSERT_TRUE(Start(&child, GetParam().mode, "", "secret"));
  int status = 0;
  ASSERT_TRUE(child.Wait(kTimeout, &status)) << child.Output();
  EXPECT_EQ(ChildProcess::ExitCode(status), GetParam().exitCode) << child.Output();
  // Starts from a value none of the rows expects, so a word that was never read cannot pass.
  int32_t word = 12345;
  EXPECT_EQ(ReadWord(&word), GetParam().writesWord);
  if (GetParam().writesWord) {
    EXPECT_EQ(word, GetParam().word);
  }
  // Reported even when the game gives up at once; an empty login is still "set".
  EXPECT_NE(Log().find("a_login=\na_password=secret\n"), std::string::npos) << Log();
}

// Rows probe the int32 edge: 2147483647 is written, while 2147483648, trailing text and an unknown
// mode give exit 2 and no word. exit-first exits 3 before writing.
INSTANTIATE_TEST_SUITE_P(Modes, ObGameMode,
                         testing::Values(Mode{"Error", "error:5", 1, true, 5},
                                         Mode{"NegativeError", "error:-7", 1, true, -7},
                                         Mode{"LargestError", "error:2147483647", 1, true,
                                              2147483647},
                                         Mode{"ExitFirst", "exit-first", 3, false, 0},
                                         Mode{"ErrorOutOfRange", "error:2147483648", 2, false, 0},
                                         Mode{"ErrorNotANumber", "error:5x", 2, false, 0},
                                         Mode{"Unknown", "crash", 2, false, 0}),
                         [](const testing::TestParamInfo<Mode>& mode) { return mode.param.label; });

}  // namespace
