/*
 * Tests the per-file log streams. GetLogFilePath places logs in Personal/Logs under the base
 * folder set by SetLogBaseFolder and creates the folders it needs. LogStream::Open hands back one
 * shared stream per file name and starts a time-stamped entry on each call. A new run rotates the
 * previous file to a .1 copy. The fixture points the base at a temporary folder, and resetting it
 * to empty brings back the default beside the executable's folder.
 */
#include "basic/log_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace {

// False both for a missing path and for a path that is not a folder.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class LogStreamTest : public testing::Test {
 protected:
  void SetUp() override { SetLogBaseFolder(dir_.Path().c_str()); }
  // Resetting to the default keeps later tests from writing into a folder that is about to be
  // deleted.
  void TearDown() override { SetLogBaseFolder(""); }
  // The full path where a log of that name must appear under the temporary base.
  std::string LogPath(const std::string& name) { return dir_ / ("Personal/Logs/" + name); }
  TestSupport::TempDir dir_;
};

TEST_F(LogStreamTest, FilePathCreatesPersonalAndLogs) {
  nstl::string path = GetLogFilePath("torrents.log");
  EXPECT_EQ(std::string(path.c_str()), LogPath("torrents.log"));
  EXPECT_TRUE(IsFolder(dir_ / "Personal"));
  EXPECT_TRUE(IsFolder(dir_ / "Personal/Logs"));
}

TEST_F(LogStreamTest, EachOpenStartsAnEntryOnTheSameStream) {
  LogStream* first = LogStream::Open("patching.log");
  ASSERT_NE(first, nullptr);
  first->Write("Cannot map view of file size ");
  // Printf formats into the same entry; the entry ends only at EndLine.
  first->Printf("%u bytes %.1f", 4096u, 2.5);
  first->EndLine();
  LogStream* second = LogStream::Open("patching.log");
  // Opening the same name again returns the same object, yet starts a new stamped entry.
  EXPECT_EQ(second, first);
  // Wide text reaches the file converted to UTF-8, as the expected bytes below show.
  second->Write(L"gr\u00f6\u00dfe \u20ac");
  second->EndLine();
  // Each entry: the C library's time text with its line break, then ": " and the message.
  const std::string stamp = R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4,}\n: )";
  std::regex expected(stamp + "Cannot map view of file size 4096 bytes 2\\.5\n" + stamp +
                      "gr\xc3\xb6\xc3\x9f\x65 \xe2\x82\xac\n");
  std::string text = TestSupport::TempDir::Read(LogPath("patching.log"));
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// The first entry of a run starts the file afresh and keeps the run before as one older copy;
// the copy before that goes, so a log never holds more than two runs.
TEST_F(LogStreamTest, EachRunStartsAfreshKeepingThePreviousRunAsOneOlderCopy) {
  auto run = [&](const char* line) {
    // Each call therefore rotates on its first Open and appends to the same file on the second.
    SetLogBaseFolder(dir_.Path().c_str());  // a new run
    for (int entry = 0; entry < 2; ++entry) {
      LogStream* log = LogStream::Open("torrents.log");
      ASSERT_NE(log, nullptr);
      log->Write(line);
      log->EndLine();
    }
  };
  // Counts the entries whose message is exactly line: the ": " prefix and the newline stop partial
  // matches.
  auto entries = [](const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(": " + line + "\n"); at != std::string::npos;
         at = text.find(": " + line + "\n", at + 1))
      ++count;
    return count;
  };
  // The files left before the first run: the first run must move the current file to .1 and drop
  // the old .1 text.
  dir_.Write("Personal/Logs/torrents.log", "before the first run\n");
  dir_.Write("Personal/Logs/torrents.log.1", "long ago\n");
  struct Step {
    const char* line;
    std::string current, older;  // the one line each file holds twice, or the whole text
  } steps[] = {
      {"run 1", "run 1", "before the first run\n"},
      {"run 2", "run 2", "run 1"},
      {"run 3", "run 3", "run 2"},
  };
  for (const Step& step : steps) {
    run(step.line);
    const std::string current = TestSupport::TempDir::Read(LogPath("torrents.log"));
    const std::string older = TestSupport::TempDir::Read(LogPath("torrents.log.1"));
    EXPECT_EQ(entries(current, step.current), 2u) << step.line << ":\n" << current;
    // Each of the two entries holds two line breaks, the stamp's and the message's, giving 4.
    EXPECT_EQ(std::count(current.begin(), current.end(), '\n'), 4) << "only this run's entries";
    // An expected older text ending in a newline is the raw file written before the runs; any
    // other value names the run whose two entries the copy must hold.
    if (step.older.back() == '\n') {
      EXPECT_EQ(older, step.older) << step.line;
    } else {
      EXPECT_EQ(entries(older, step.older), 2u) << step.line << ":\n" << older;
    }
  }
}

TEST_F(LogStreamTest, LogThatCannotBeOpenedStaysNull) {
  ASSERT_EQ(mkdir((dir_ / "Personal").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir_ / "Personal/Logs").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(LogPath("folder.log").c_str(), 0777), 0);
  // A folder in the place of the log file makes Open return null.
  EXPECT_EQ(LogStream::Open("folder.log"), nullptr);
  ASSERT_EQ(rmdir(LogPath("folder.log").c_str()), 0);
  EXPECT_EQ(LogStream::Open("folder.log"), nullptr);  // not tried again
  // Only that one name is marked as failed; another log still opens.
  EXPECT_NE(LogStream::Open("other.log"), nullptr);
}

TEST(LogStreamDefaults, LogsLiveBesideTheExecutablesFolder) {
  SetLogBaseFolder("");
  char exe[4096];
  // readlink does not null-terminate, so only the returned length is used.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string folder(exe, static_cast<size_t>(n));
  // Keeps the trailing slash, so the folder can be joined directly with "../Personal".
  folder.resize(folder.rfind('/') + 1);
  const std::string personal = folder + "../Personal";
  const bool hadPersonal = IsFolder(personal);
  const bool hadLogs = IsFolder(personal + "/Logs");
  nstl::string path = GetLogFilePath("x.log");
  EXPECT_EQ(std::string(path.c_str()), folder + "../Personal/Logs/x.log");
  EXPECT_TRUE(IsFolder(personal + "/Logs"));
  // The build's test folder is left as it was found.
  if (!hadLogs) rmdir((personal + "/Logs").c_str());
  if (!hadPersonal) rmdir(personal.c_str());
}

}  // namespace
