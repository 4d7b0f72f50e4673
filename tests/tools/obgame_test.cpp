// The stand-in game, started as the launcher starts it: from the game root's "bin" folder, with
// the credentials in its environment, reporting its start through the shared memory word.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "tools/child_process.h"

namespace {

using TestSupport::ChildProcess;
using TestSupport::TempDir;

constexpr std::chrono::milliseconds kTimeout(30000);

class ObGameStandIn : public testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    shmName_ = "obgame-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    std::filesystem::create_directories(temp_ / "game/bin");
  }
  void TearDown() override { shm_unlink(("/" + shmName_).c_str()); }

  bool Start(ChildProcess* child, const std::string& mode, const std::string& login,
             const std::string& password, const std::string& runMs = ChildProcess::kUnset) {
    return child->Start({OBGAME_EXE, "-authkey", "KEY 2"}, temp_ / "game/bin",
                        {{"OBGAME_MODE", mode},
                         {"OBGAME_SHM_NAME", shmName_},
                         {"OBGAME_RUN_MS", runMs},
                         {"a_login", login},
                         {"a_password", password}});
  }

  // The start word, or false when the object is missing or shorter than one word.
  bool ReadWord(int32_t* word) const {
    const int fd = shm_open(("/" + shmName_).c_str(), O_RDONLY, 0);
    if (fd < 0) return false;
    struct stat info {};
    const bool ok = fstat(fd, &info) == 0 && info.st_size >= 4 &&
                    pread(fd, word, sizeof(*word), 0) == ssize_t(sizeof(*word));
    close(fd);
    return ok;
  }

  std::string Log() const { return TempDir::Read(temp_ / "game/Personal/Logs/obgame-standin.log"); }

  TempDir temp_;
  std::string shmName_;
};

TEST_F(ObGameStandIn, StartWritesZeroAndRunsUntilTerminated) {
  ChildProcess child;
  ASSERT_TRUE(Start(&child, "start", "player", "0123ABCD89EF4567"));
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
  for (const std::string line : {"arg[0]=" OBGAME_EXE, "arg[1]=-authkey", "arg[2]=KEY 2",
                                 "a_login=player", "a_password=0123ABCD89EF4567", "mode=start"}) {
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

TEST_F(ObGameStandIn, ReplacesAWordLeftByAnEarlierRun) {
  const int fd = shm_open(("/" + shmName_).c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  const int32_t stale = 0;
  ASSERT_EQ(pwrite(fd, &stale, sizeof(stale), 0), ssize_t(sizeof(stale)));
  close(fd);
  ChildProcess child;
  ASSERT_TRUE(Start(&child, "error:42", "", ""));
  int status = 0;
  ASSERT_TRUE(child.Wait(kTimeout, &status));
  int32_t word = -1;
  ASSERT_TRUE(ReadWord(&word));
  EXPECT_EQ(word, 42);
}

struct Mode {
  const char* label;
  const char* mode;
  int exitCode;
  bool writesWord;
  int32_t word;
};
void PrintTo(const Mode& c, std::ostream* os) { *os << c.mode; }

class ObGameMode : public ObGameStandIn, public testing::WithParamInterface<Mode> {};

TEST_P(ObGameMode, WritesTheExpectedWordAndExits) {
  ChildProcess child;
  ASSERT_TRUE(Start(&child, GetParam().mode, "", "secret"));
  int status = 0;
  ASSERT_TRUE(child.Wait(kTimeout, &status)) << child.Output();
  EXPECT_EQ(ChildProcess::ExitCode(status), GetParam().exitCode) << child.Output();
  int32_t word = 12345;
  EXPECT_EQ(ReadWord(&word), GetParam().writesWord);
  if (GetParam().writesWord) {
    EXPECT_EQ(word, GetParam().word);
  }
  // Reported even when the game gives up at once; an empty login is still "set".
  EXPECT_NE(Log().find("a_login=\na_password=secret\n"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Modes, ObGameMode,
                         testing::Values(Mode{"Error", "error:5", 1, true, 5},
                                         Mode{"NegativeError", "error:-7", 1, true, -7},
                                         Mode{"LargestError", "error:2147483647", 1, true,
                                              2147483647},
                                         Mode{"ExitFirst", "exit-first", 3, false, 0},
                                         Mode{"ErrorOutOfRange", "error:2147483648", 2, false, 0},
                                         Mode{"ErrorNotANumber", "error:5x", 2, false, 0},
                                         Mode{"Unknown", "crash", 2, false, 0}),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.label; });

}  // namespace
