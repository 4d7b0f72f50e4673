// What a finished torrent leaves on disk: the run bits its torrent marks, and, for a download
// whose files are partly on this machine already, only the missing or damaged bytes fetched.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "basic/log_stream.h"
#include "launcher/transfer/files/local_copies.h"
#include "launcher/transfer/torrent/torrent.h"
#include "launcher/transfer/torrent/torrent_fixture.h"
#include "launcher/transfer/torrent/torrent_lt.h"
#include "launcher/transfer/torrent/torrent_session.h"

namespace {

using TorrentTest::ReadAll;
using TorrentTest::Recorder;
using TorrentTest::TorrentFixture;
using TorrentTest::Wide;

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(0);
}

// libtorrent's plain disk I/O writes every file without a run bit, and into a file that is
// there already without changing its mode: once the torrent has finished, each file has the
// bit exactly when its torrent marks it "x".
TEST_F(TorrentFixture, AFinishedTorrentLeavesTheRunBitsItsTorrentMarks) {
  MakeFile("pack/bin/game.exe", 30000);
  MakeFile("pack/data.bin", 40000);
  MakeFile("pack/tool", 20000);
  ASSERT_EQ(chmod((seed_ + "/pack/bin/game.exe").c_str(), 0755), 0);
  ASSERT_EQ(chmod((seed_ + "/pack/tool").c_str(), 0700), 0);
  WriteTorrent("pack.torrent", MakeTorrentBytes("pack"));
  // An earlier file at a place the torrent does not mark: its bytes are fetched anew, its
  // run bit must go.
  std::filesystem::create_directories(base_ + "/pack");
  std::string stale(40000, 'x');
  {
    FILE* file = fopen((base_ + "/pack/data.bin").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(stale.data(), 1, stale.size(), file);
    fclose(file);
  }
  ASSERT_EQ(chmod((base_ + "/pack/data.bin").c_str(), 0755), 0);

  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  Strong<ITorrent> torrent = session->AddTorrent(L"pack.torrent");
  ASSERT_TRUE(torrent);
  Strong<Recorder> recorder(new Recorder);
  recorder->Watch(torrent.Get());
  torrent->Pause(false);
  ASSERT_TRUE(DrainUntil(session.Get(), [&] { return recorder->finished > 0; }));
  struct Case {
    const char* file;
    bool runs;
  } cases[] = {{"pack/bin/game.exe", true}, {"pack/tool", true}, {"pack/data.bin", false}};
  // Told to the owner with the bits in place, and kept through the stop.
  for (bool stopped : {false, true}) {
    if (stopped) {
      ASSERT_TRUE(Stop(session.Get()));
    }
    for (const Case& c : cases) {
      std::string path = base_ + "/" + c.file;
      EXPECT_EQ(ReadAll(path), ReadAll(seed_ + "/" + c.file)) << c.file;
      mode_t mode = ModeOf(path);
      EXPECT_EQ((mode & 0100) != 0, c.runs) << c.file << " " << std::oct << mode;
      EXPECT_EQ(mode & 0011, c.runs ? mode_t((mode & 0044) >> 2) : mode_t(0))
          << c.file << ": the run bit goes with the read bit";
    }
  }
}

// "Install the full game" on a game that has every file: the image's files are taken from the
// game, libtorrent finds them whole, and nothing is fetched; a damaged and a missing file are
// fetched alone.
TEST_F(TorrentFixture, FilesOfTheImageInTheGameAreNotFetchedAgain) {
  MakeFile("Full/bin/game.exe", 30000);
  MakeFile("Full/data/a.pak", 200000);
  MakeFile("Full/data/b.pak", 150000);
  MakeFile("Full/readme.txt", 3000);
  ASSERT_EQ(chmod((seed_ + "/Full/bin/game.exe").c_str(), 0755), 0);
  const std::string torrentFile = WriteTorrent("Full.torrent", MakeTorrentBytes("Full"));
  const std::string game = root_ + "/game";
  std::filesystem::copy(seed_ + "/Full", game, std::filesystem::copy_options::recursive);
  nstl::vector<nstl::string> wanted;
  for (const char* name : {"bin/game.exe", "data/a.pak", "DATA/B.PAK", "readme.txt"}) {
    wanted.push_back(name);
  }
  // What an earlier, interrupted download noted: nothing there.
  {
    FILE* note = fopen((torrentFile + ".fastresume").c_str(), "wb");
    ASSERT_NE(note, nullptr);
    fclose(note);
  }

  struct Case {
    const char* what;
    std::function<void()> harm;
    std::vector<std::string> fetched;  // the files the web seed is asked for
  } cases[] = {
      {"a complete game", [] {}, {}},
      {"a damaged and a missing file",
       [&] {
         FILE* file = fopen((game + "/data/a.pak").c_str(), "r+b");
         fseek(file, 100000, SEEK_SET);
         fputs("DAMAGED", file);
         fclose(file);
         std::filesystem::remove(game + "/readme.txt");
       },
       {"Full/data/a.pak", "Full/readme.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.harm();
    std::filesystem::remove_all(base_ + "/Full");
    const size_t before = server_.Received().size();
    size_t placed = PlaceLocalCopies(Wide(torrentFile), Wide(base_), wanted, Wide(game));
    EXPECT_EQ(placed, c.fetched.empty() ? 4u : 3u);
    EXPECT_FALSE(std::filesystem::exists(torrentFile + ".fastresume"));
    EXPECT_EQ(ModeOf(base_ + "/Full/bin/game.exe") & 0111, mode_t(0111)) << "the mode is kept";
    EXPECT_EQ(PlaceLocalCopies(Wide(torrentFile), Wide(base_), wanted, Wide(game)), 0u)
        << "what is there stays";

    Strong<ITorrentSession> session = MakeSession();
    ASSERT_TRUE(session);
    uint64_t wantedSize = 0;
    Strong<ITorrent> torrent = session->AddTorrent(L"Full.torrent", wanted, &wantedSize);
    ASSERT_TRUE(torrent);
    Strong<Recorder> recorder(new Recorder);
    recorder->Watch(torrent.Get());
    torrent->Pause(false);
    ASSERT_TRUE(DrainUntil(session.Get(), [&] { return recorder->finished > 0; }));
    ASSERT_TRUE(Stop(session.Get()));
    for (const char* name : {"bin/game.exe", "data/a.pak", "data/b.pak", "readme.txt"}) {
      EXPECT_EQ(ReadAll(base_ + "/Full/" + name), ReadAll(seed_ + "/Full/" + name)) << name;
    }
    std::string asked;
    std::vector<std::string> received = server_.Received();
    for (size_t i = before; i < received.size(); ++i) asked += received[i];
    for (const char* name :
         {"Full/bin/game.exe", "Full/data/a.pak", "Full/data/b.pak", "Full/readme.txt"}) {
      bool expected = std::find(c.fetched.begin(), c.fetched.end(), name) != c.fetched.end();
      EXPECT_EQ(asked.find(std::string("GET /") + name) != std::string::npos, expected)
          << name << "\n"
          << asked;
    }
  }
}

// A patch published again, smaller, over the earlier one of the same name: libtorrent finds
// the old file longer than the torrent says and writes the new bytes over its start. Once the
// owner hears of the finish, every wanted file ends at its size, and the log names the cut; a
// file that is not wanted keeps its length.
TEST_F(TorrentFixture, AWantedFileLongerThanItsTorrentSaysEndsAtItsSizeOnceFinished) {
  SetLogBaseFolder(nstl::string(root_.c_str()));
  MakeFile("patch/data.patch", 40000);
  MakeFile("patch/notes.txt", 3000);
  WriteTorrent("patch.torrent", MakeTorrentBytes("patch"));
  const std::string fresh = ReadAll(seed_ + "/patch/data.patch");
  const std::string logPath = root_ + "/Personal/Logs/torrents.log";
  nstl::vector<nstl::string> wanted;
  wanted.push_back("data.patch");
  struct Case {
    const char* what;
    std::string before;  // the earlier file
  } cases[] = {
      {"whole, other bytes throughout", std::string(70000, 'o')},
      {"its start the new file (nothing is fetched)", fresh + std::string(20000, 'o')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(base_ + "/patch");
    std::filesystem::create_directories(base_ + "/patch");
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"data.patch", c.before},
                                      {"notes.txt", std::string(9000, 'n')}}) {
      std::ofstream(base_ + "/patch/" + name, std::ios::binary)
          .write(bytes.data(), std::streamsize(bytes.size()));
    }
    Strong<ITorrentSession> session = MakeSession();
    ASSERT_TRUE(session);
    uint64_t wantedSize = 0;
    Strong<ITorrent> torrent = session->AddTorrent(L"patch.torrent", wanted, &wantedSize);
    ASSERT_TRUE(torrent);
    Strong<Recorder> recorder(new Recorder);
    recorder->Watch(torrent.Get());
    torrent->Pause(false);
    ASSERT_TRUE(DrainUntil(session.Get(), [&] { return recorder->finished > 0; }));
    EXPECT_EQ(std::filesystem::file_size(base_ + "/patch/data.patch"), 40000u);
    EXPECT_TRUE(ReadAll(base_ + "/patch/data.patch") == fresh);
    EXPECT_EQ(std::filesystem::file_size(base_ + "/patch/notes.txt"), 9000u);
    const std::string line = ": Cut " + base_ + "/patch/data.patch from " +
                             std::to_string(c.before.size()) +
                             " to 40000 bytes, its size in the torrent: an earlier file of that "
                             "name was longer\n";
    EXPECT_NE(ReadAll(logPath).find(line), std::string::npos) << ReadAll(logPath);
    ASSERT_TRUE(Stop(session.Get()));
  }
  SetLogBaseFolder(nstl::string());
}

// libtorrent reports a failing file once for every job that touched it, and the jobs of two
// files alternate: each text is logged once.
TEST(FileErrorNotesTest, EachTextIsLoggedOnceHoweverTheyAlternate) {
  FileErrorNotes notes;
  std::vector<std::string> logged;
  for (int round = 0; round < 6; ++round) {
    for (const char* text :
         {"cannot open a: Permission denied", "cannot write b: Permission denied"}) {
      if (notes.First(text)) logged.push_back(text);
    }
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"cannot open a: Permission denied",
                                              "cannot write b: Permission denied"}));
  for (size_t i = 0; i < 2 * FileErrorNotes::kMaxTexts; ++i) notes.First(std::to_string(i));
  EXPECT_FALSE(notes.First("one more")) << "bounded";
}

}  // namespace
