/*
 * Exercises the torrent layer end to end against files the fixture makes. A shared fixture with a
 * three-file hybrid torrent checks file listing, case-insensitive selection, wanted size,
 * progress, download limits and pause events. Standalone tests check that a very large torrent
 * loads and that malformed ones are refused, that TorrentState writes the finished log before its
 * owner's event fires, how file errors are classified and worded, and that failed adds are logged.
 * Most tests follow one order: make files, write a .torrent with MakeTorrentBytes, open a session,
 * add, unpause, drain the session with DrainUntil until a condition holds, then Stop the session
 * before it is released.
 */
#include "launcher/transfer/torrent/torrent.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/error_code.hpp>
#include <string>

#include "basic/log_stream.h"
#include "gamebase/game_version.h"
#include "launcher/transfer/torrent/torrent_fixture.h"
#include "launcher/transfer/torrent/torrent_lt.h"
#include "launcher/transfer/torrent/torrent_state.h"
#include "support/warnings.h"

namespace {

using TorrentTest::ReadAll;
using TorrentTest::Recorder;
using TorrentTest::TorrentFixture;
using TorrentTest::Wide;

// Turns C string literals into the nstl path list that SelectFiles takes; an empty initializer
// gives an empty list.
nstl::vector<nstl::string> Paths(std::initializer_list<const char*> items) {
  nstl::vector<nstl::string> out;
  for (const char* item : items) out.push_back(item);
  return out;
}

// Puts a ';' after each entry, so comparisons check both content and order; an empty list gives an
// empty string.
std::string Joined(const nstl::vector<nstl::string>& list) {
  std::string out;
  for (const nstl::string& item : list) out += std::string(item.c_str()) + ";";
  return out;
}

// Every test here starts from the same paused torrent of three files, 40000 + 1000 + 70000 =
// 111000 bytes, with Text.txt one folder deeper than the other two.
class TorrentSelectionTest : public TorrentFixture {
 protected:
  void SetUp() override {
    TorrentFixture::SetUp();
    MakeFile("Patch/Data.bin", 40000);
    MakeFile("Patch/sub/Text.txt", 1000);
    MakeFile("Patch/z.bin", 70000);
    WriteTorrent("patch.torrent", MakeTorrentBytes("Patch"));  // hybrid: pad files between
    session_ = MakeSession();
    ASSERT_TRUE(session_);
    // The torrent is named relative to base_, as the failure log in AnAddThatFailsSaysWhyInTheLog
    // shows, and it comes back paused, so nothing downloads until a test calls Pause(false).
    torrent_ = session_->AddTorrent(L"patch.torrent");
    ASSERT_TRUE(torrent_);
  }
  // The session is stopped while the torrent is still held, and the torrent pointer is dropped
  // before the session's.
  void TearDown() override {
    if (session_) {
      EXPECT_TRUE(Stop(session_.Get()));
    }
    torrent_ = nullptr;
    session_ = nullptr;
    TorrentFixture::TearDown();
  }
  Strong<ITorrentSession> session_;
  Strong<ITorrent> torrent_;
};

TEST_F(TorrentSelectionTest, PadFilesAreNeverListedOrWanted) {
  nstl::vector<nstl::string> wanted;
  ASSERT_TRUE(torrent_->GetWantedFiles(&wanted));
  // With no selection every real file is wanted, in torrent order, and the hybrid layout's pad
  // files never appear.
  EXPECT_EQ(Joined(wanted), "Patch/Data.bin;Patch/sub/Text.txt;Patch/z.bin;");
  nstl::vector<nstl::string> listed;
  // ListTorrentFiles reads the .torrent from disk without a session and must agree with the
  // session's list.
  ASSERT_TRUE(ListTorrentFiles(Wide(base_ + "/patch.torrent"), &listed));
  EXPECT_EQ(Joined(listed), Joined(wanted));
  // A missing file fails and leaves the output empty, even though it still held three entries from
  // the call above.
  EXPECT_FALSE(ListTorrentFiles(Wide(base_ + "/missing.torrent"), &listed));
  EXPECT_TRUE(listed.empty());
}

TEST_F(TorrentSelectionTest, SelectsByPathInAnyCaseWithOrWithoutTheTopFolder) {
  // Starts at 1 so the test sees SelectFiles overwrite it.
  uint64_t size = 1;
  // The first path matches with the top folder in another case; the second matches without the top
  // folder. Together they give 40000 + 1000 = 41000.
  ASSERT_TRUE(torrent_->SelectFiles(Paths({"PATCH/data.BIN", "SUB/text.txt"}), &size));
  EXPECT_EQ(size, 41000u);
  EXPECT_EQ(torrent_->GetWantedSize(), 41000u);
  nstl::vector<nstl::string> wanted;
  ASSERT_TRUE(torrent_->GetWantedFiles(&wanted));
  EXPECT_EQ(Joined(wanted), "Patch/Data.bin;Patch/sub/Text.txt;");
  nstl::wstring name;
  torrent_->GetName(&name);
  // GetName reports the top folder with a trailing slash.
  EXPECT_EQ(name, nstl::wstring(L"Patch/"));

  // A second selection starts from every file again.
  ASSERT_TRUE(torrent_->SelectFiles(Paths({"z.bin"}), &size));
  // 70000, not 111000: the earlier choice of Data.bin and Text.txt is dropped rather than added
  // to.
  EXPECT_EQ(size, 70000u);
  // An empty list changes nothing.
  ASSERT_TRUE(torrent_->SelectFiles(Paths({}), &size));
  // The reported size is 0, yet GetWantedSize still gives the previous 70000.
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(torrent_->GetWantedSize(), 70000u);

  // Only the selected file comes down.
  Strong<Recorder> recorder(new Recorder);
  recorder->Watch(torrent_.Get());
  torrent_->Pause(false);
  // The ASSERT stops the test if DrainUntil reports false before the Recorder counts a finished
  // event.
  ASSERT_TRUE(DrainUntil(session_.Get(), [&] { return recorder->finished > 0; }));
  // The downloaded copy must match the seed's byte for byte, and the unwanted file must not even
  // be created.
  EXPECT_EQ(ReadAll(base_ + "/Patch/z.bin"), ReadAll(seed_ + "/Patch/z.bin"));
  EXPECT_FALSE(std::filesystem::exists(base_ + "/Patch/sub/Text.txt"));
  TorrentProgress progress;
  torrent_->GetProgress(&progress);
  // Progress is measured against the wanted bytes only, so one finished file out of three counts
  // as 100.
  EXPECT_EQ(progress.percent, 100u);
}

TEST_F(TorrentSelectionTest, NothingWantedReportsZeroPercent) {
  uint64_t size = 1;
  // A path that matches nothing leaves no file wanted.
  ASSERT_TRUE(torrent_->SelectFiles(Paths({"no/such/file"}), &size));
  EXPECT_EQ(size, 0u);
  nstl::vector<nstl::string> wanted;
  torrent_->GetWantedFiles(&wanted);
  EXPECT_TRUE(wanted.empty());
  TorrentProgress progress;
  // Set to 7 so the 0 below is known to come from GetProgress; with no wanted bytes it reports 0.
  progress.percent = 7;
  ASSERT_TRUE(torrent_->GetProgress(&progress));
  EXPECT_EQ(progress.percent, 0u);
}

TEST_F(TorrentSelectionTest, DownloadLimitPausesResumesAndScales) {
  // GetDownloadLimit reports 0 while paused and -1 when running with no limit.
  EXPECT_EQ(torrent_->GetDownloadLimit(), 0.0);  // added paused
  torrent_->Pause(false);
  EXPECT_FALSE(torrent_->IsPaused());
  EXPECT_EQ(torrent_->GetDownloadLimit(), -1.0);

  // Each row sets a limit in kilobytes per second, then checks the pause flag and the limit
  // reported afterwards.
  struct Step {
    float kilobytes;
    bool paused;
    double limit;  // as GetDownloadLimit reports it afterwards
  } steps[] = {
      {1.5f, false, 1.5},     // 1536 bytes per second
      {0.00005f, true, 0.0},  // pauses and keeps the limit
      {4.0f, false, 4.0},     // resumes
      {-3.0f, false, -1.0},   // a limit of 0: none
  };
  for (const Step& step : steps) {
    // 0.00005 KB is about 0.05 bytes per second, under one byte, and it pauses the torrent instead
    // of setting a rate. The next row, 4.0, resumes it. A negative value becomes no limit, which
    // reads -1 while running.
    torrent_->SetDownloadLimit(step.kilobytes);
    EXPECT_EQ(torrent_->IsPaused(), step.paused) << step.kilobytes;
    EXPECT_EQ(torrent_->GetDownloadLimit(), step.limit) << step.kilobytes;
  }
  torrent_->SetDownloadLimit(1.5f);
  torrent_->Pause(true);
  torrent_->Pause(false);
  EXPECT_EQ(torrent_->GetDownloadLimit(), 1.5);  // the limit survives a pause
}

TEST_F(TorrentSelectionTest, PauseAndResumeReachTheEvents) {
  Strong<Recorder> recorder(new Recorder);
  recorder->Watch(torrent_.Get());
  torrent_->Pause(false);
  // Each step drains the session until the Recorder has counted the matching event.
  ASSERT_TRUE(DrainUntil(session_.Get(), [&] { return recorder->resumed > 0; }));
  torrent_->Pause(true);
  EXPECT_TRUE(torrent_->IsPaused());
  ASSERT_TRUE(DrainUntil(session_.Get(), [&] { return recorder->paused > 0; }));
  torrent_->Pause(false);
  // The count reaches 2: the first resume and this one.
  ASSERT_TRUE(DrainUntil(session_.Get(), [&] { return recorder->resumed == 2; }));
  ASSERT_TRUE(DrainUntil(session_.Get(), [&] { return recorder->finished > 0; }));
  // After finishing, the torrent settles into seeding. The paused count stays at 1, so neither
  // finishing nor seeding is reported as a pause.
  EXPECT_TRUE(DrainUntil(session_.Get(), [&] { return torrent_->GetState() == kTorrentSeeding; }));
  EXPECT_EQ(recorder->paused, 1);
}

// The full image of a game holds every file its version file lists: a torrent of as many files
// as a version file may hold, three folders deep, is read; libtorrent's default item limit
// alone would refuse it.
TEST(TorrentFileTest, AFullImageAtTheVersionFileEntryCapLoads) {
  lt::file_storage files;
  // Files are spread 1000 to a folder (d0, d1, ...) under Full/data, three levels deep, with sizes
  // cycling from 1 to 5000 bytes.
  for (uint32_t i = 0; i < Game::GameVersion5::kMaxEntries; ++i) {
    files.add_file("Full/data/d" + std::to_string(i / 1000) + "/f" + std::to_string(i % 1000),
                   1 + i % 5000);
  }
  // Piece size 0 leaves the choice to libtorrent; v1_only keeps the torrent to v1 piece hashes.
  lt::create_torrent torrent(files, 0, lt::create_torrent::v1_only);
  torrent.add_url_seed("http://127.0.0.1:1/");
  // Every piece gets a hash before generate(). The files never exist on disk, so one fixed 20-byte
  // value is used, and only loading is checked.
  for (int i = 0; i < torrent.num_pieces(); ++i) {
    torrent.set_hash(lt::piece_index_t(i), lt::sha1_hash("01234567890123456789"));
  }
  std::vector<char> bytes;
  lt::bencode(std::back_inserter(bytes), torrent.generate());
  std::string why;
  // When LoadBytes returns null it puts the reason in why, and the assertion prints it.
  std::shared_ptr<const lt::torrent_info> loaded = TorrentFile::LoadBytes(bytes, &why);
  ASSERT_TRUE(loaded) << why;
  // Every entry must survive; none may be dropped to get under a limit.
  EXPECT_EQ(loaded->num_files(), int(Game::GameVersion5::kMaxEntries));
}

// Every file of a torrent must stay inside its folder, whatever the torrent's own checks.
TEST_F(TorrentFixture, RefusesTorrentsWithUnsafeNames) {
  // The two files make "top" a multi-file torrent and single.bin a single-file one, so both the
  // name field and the files list can be edited.
  MakeFile("top/a.bin", 20000);
  MakeFile("top/b.bin", 20000);
  MakeFile("single.bin", 1000);
  // Each case builds a valid torrent from top with the given flags, then edit rewrites the decoded
  // entry before it is written. Only the edited fields differ from a torrent that loads.
  struct Case {
    const char* what;
    const char* top;
    lt::create_flags_t flags;
    std::function<void(lt::entry&)> edit;
  } cases[] = {
      {"name ..", "single.bin", lt::create_torrent::v1_only,
       [](lt::entry& e) { e["info"]["name"] = ".."; }},
      {"name with a slash", "single.bin", lt::create_torrent::v1_only,
       [](lt::entry& e) { e["info"]["name"] = "a/b"; }},
      {"absolute name", "single.bin", lt::create_torrent::v1_only,
       [](lt::entry& e) { e["info"]["name"] = "/etc/passwd"; }},
      {"utf-8 name ..", "single.bin", lt::create_torrent::v1_only,
       [](lt::entry& e) { e["info"]["name.utf-8"] = ".."; }},
      {"path ..", "top", lt::create_torrent::v1_only,
       [](lt::entry& e) { e["info"]["files"].list()[0]["path"].list()[0] = ".."; }},
      {"path with a backslash", "top", lt::create_torrent::v1_only,
       [](lt::entry& e) { e["info"]["files"].list()[0]["path"].list()[0] = "..\\..\\x"; }},
      {"path with NUL", "top", lt::create_torrent::v1_only,
       [](lt::entry& e) {
         // The explicit length 3 keeps the NUL byte inside the path component.
         e["info"]["files"].list()[0]["path"].list()[0] = std::string("a\0b", 3);
       }},
      {"empty path", "top", lt::create_torrent::v1_only,
       [](lt::entry& e) { e["info"]["files"].list()[0]["path"].list().clear(); }},
      {"symbolic link", "top", lt::create_torrent::v1_only,
       [](lt::entry& e) {
         // Marks the first file as a link whose target walks up one folder.
         lt::entry& file = e["info"]["files"].list()[0];
         file["attr"] = "l";
         file["symlink path"].list().push_back("..");
       }},
      {"v2 file tree ..",
       "top",
       {},
       [](lt::entry& e) {
         // Empty flags give a torrent with a v2 file tree. The first entry is copied out before
         // clear() destroys it, then put back under "..".
         lt::entry::dictionary_type& tree = e["info"]["file tree"].dict();
         lt::entry moved = tree.begin()->second;
         tree.clear();
         tree[".."] = moved;
       }},
  };
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  int index = 0;
  for (const Case& c : cases) {
    // Each case writes to its own file.
    std::string name = "bad" + std::to_string(index++) + ".torrent";
    std::string path = WriteTorrent(name, MakeTorrentBytes(c.top, c.flags, c.edit));
    // Both the session and the standalone lister must refuse. AddTorrent takes the name;
    // ListTorrentFiles takes the full path that WriteTorrent returns.
    EXPECT_FALSE(session->AddTorrent(Wide(name))) << c.what;
    nstl::vector<nstl::string> listed;
    EXPECT_FALSE(ListTorrentFiles(Wide(path), &listed)) << c.what;
  }
  // The same torrents unedited are taken.
  WriteTorrent("good1.torrent", MakeTorrentBytes("top", lt::create_torrent::v1_only));
  WriteTorrent("good2.torrent", MakeTorrentBytes("single.bin"));
  EXPECT_TRUE(session->AddTorrent(L"good1.torrent"));
  EXPECT_TRUE(session->AddTorrent(L"good2.torrent"));
  // Not a torrent, empty, and too deep to decode.
  WriteTorrent("junk.torrent", "d4:infoi1ee");
  WriteTorrent("empty.torrent", "");
  // 5000 nested lists, deeper than the decoder accepts.
  WriteTorrent("deep.torrent", std::string(5000, 'l') + std::string(5000, 'e'));
  for (const wchar_t* junk : {L"junk.torrent", L"empty.torrent", L"deep.torrent"}) {
    EXPECT_FALSE(session->AddTorrent(junk));
  }
  EXPECT_TRUE(Stop(session.Get()));
}

// Receives TorrentState's events and records their order. OnFinished also reads the log file at
// the moment it runs, so logged shows whether the finished line was already written.
class StateOwner : public RefCounter {
 public:
  bool OnState(int32_t state) {
    order += "state" + std::to_string(state) + ";";
    return true;
  }
  bool OnFinished() {
    order += "finished;";
    std::string log = ReadAll(logPath);
    logged = log.find("finished") != std::string::npos;
    return true;
  }
  Event<int32_t> StateEvent;
  Event<> FinishedEvent;
  std::string order;
  std::string logPath;
  bool logged = false;
};

TEST_F(TorrentFixture, TorrentStateLogsTheFinishedTorrentBeforeTheOwnerHears) {
  MakeFile("tiny.bin", 3000);
  WriteTorrent("tiny.torrent", MakeTorrentBytes("tiny.bin"));
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  Strong<ITorrent> torrent = session->AddTorrent(L"tiny.torrent");
  ASSERT_TRUE(torrent);

  Strong<StateOwner> owner(new StateOwner);
  owner->logPath = root_ + "/Personal/Logs/torrents.log";
  owner->StateEvent.Connect<&StateOwner::OnState>(owner.Get());
  owner->FinishedEvent.Connect<&StateOwner::OnFinished>(owner.Get());
  Strong<TorrentState> state(
      new TorrentState(torrent.Get(), &owner->StateEvent, &owner->FinishedEvent));
  // -1 until the first state change arrives.
  EXPECT_EQ(state->GetLastState(), -1);
  // TorrentState hears of changes only through these two connections and passes them on to the
  // owner's events.
  torrent->StateChangedEvent.Connect<&TorrentState::SetState>(state.Get());
  torrent->FinishedEvent.Connect<&TorrentState::WriteTorrentsLog>(state.Get());

  torrent->Pause(false);
  ASSERT_TRUE(DrainUntil(session.Get(), [&] {
    // UpdatePeers runs on every drain round so GetPeers holds the peers met while downloading;
    // each of them is then looked for in the log.
    state->UpdatePeers();
    return owner->order.find("finished;") != std::string::npos;
  }));
  // True only if the log already held "finished" when the owner's finished handler ran.
  EXPECT_TRUE(owner->logged);
  // A state change with value 3 must have reached the owner; order is printed on failure.
  EXPECT_NE(owner->order.find("state3;"), std::string::npos) << owner->order;
  std::string log = ReadAll(owner->logPath);
  EXPECT_NE(log.find(": Torrent tiny.torrent finished\nStatistics:\n"), std::string::npos) << log;
  for (const auto& [address, peer] : state->GetPeers()) {
    EXPECT_NE(log.find("ip: " + std::string(address.begin(), address.end())), std::string::npos);
  }
  EXPECT_TRUE(Stop(session.Get()));
}

// The page's three answers to a file that cannot be written: no permission, no room, or
// anything else; the log line names the operation, the file and the system's words.
TEST(TorrentFileErrorTest, TheSystemsCodeGivesTheKindAndTheText) {
  // Each row pairs an error and the operation it came from with the expected kind and log text.
  struct Case {
    lt::error_code error;
    lt::operation_t operation;
    TorrentFileError::Kind kind;
    const char* text;
  };
  // Wraps an errno value in the system category, which is what MakeFileError classifies by.
  const auto system = [](int code) {
    return lt::error_code(code, boost::system::system_category());
  };
  // EACCES, EPERM and EROFS mean access denied; ENOSPC, EDQUOT and EFBIG mean no room; anything
  // else is kOther. The operation picks the verb: open, write, read, allocate room for, create the
  // folder of.
  const Case cases[] = {
      {system(EACCES), lt::operation_t::file_open, TorrentFileError::kAccessDenied,
       "cannot open /g/a.pak: Permission denied"},
      {system(EPERM), lt::operation_t::file_write, TorrentFileError::kAccessDenied,
       "cannot write /g/a.pak: Operation not permitted"},
      {system(EROFS), lt::operation_t::mkdir, TorrentFileError::kAccessDenied,
       "cannot create the folder of /g/a.pak: Read-only file system"},
      {system(ENOSPC), lt::operation_t::file_write, TorrentFileError::kNoDiskSpace,
       "cannot write /g/a.pak: No space left on device"},
      {system(EDQUOT), lt::operation_t::file_fallocate, TorrentFileError::kNoDiskSpace,
       "cannot allocate room for /g/a.pak: Disk quota exceeded"},
      {system(EFBIG), lt::operation_t::file_write, TorrentFileError::kNoDiskSpace,
       "cannot write /g/a.pak: File too large"},
      {system(EISDIR), lt::operation_t::file_read, TorrentFileError::kOther,
       "cannot read /g/a.pak: Is a directory"},
      {system(EIO), lt::operation_t::partfile_write, TorrentFileError::kOther,
       "cannot write /g/a.pak: Input/output error"},
      // libtorrent's own codes share numbers with the system's: 13 is not "permission" there.
      {lt::error_code(EACCES, lt::libtorrent_category()), lt::operation_t::file_open,
       TorrentFileError::kOther, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message());
    TorrentFileError error = MakeFileError(c.error, c.operation, "/g/a.pak");
    EXPECT_EQ(error.kind, c.kind);
    // message holds the error's own message text, whatever the kind.
    EXPECT_EQ(std::string(error.message.c_str()), c.error.message());
    if (c.text) {
      // The expected texts use the C library's wording for each errno, which is carried through
      // unchanged.
      EXPECT_EQ(FileErrorText(error), c.text);
    }
  }
  // A file error libtorrent names no file for.
  EXPECT_EQ(FileErrorText(MakeFileError(lt::error_code(EIO, boost::system::system_category()),
                                        lt::operation_t::file_stat, nullptr)),
            "cannot inspect: Input/output error");
}

TEST_F(TorrentFixture, AnAddThatFailsSaysWhyInTheLog) {
  MakeFile("one.bin", 20000);
  WriteTorrent("one.torrent", MakeTorrentBytes("one.bin"));
  // info is an integer, not a dictionary.
  WriteTorrent("junk.torrent", "d4:infoi3ee");
  Strong<ITorrentSession> session = MakeSession();
  ASSERT_TRUE(session);
  // Captures warnings from here on, so each failure line can be found there as well as in the log.
  TestSupport::WarningCapture capture;
  EXPECT_TRUE(session->AddTorrent(L"one.torrent"));
  EXPECT_FALSE(session->AddTorrent(L"one.torrent"));   // libtorrent's own refusal
  EXPECT_FALSE(session->AddTorrent(L"junk.torrent"));  // our reader's
  // The second argument points the add at base_, which has no one.bin, so the add fails and names
  // the missing file.
  EXPECT_FALSE(session->AddTorrent(L"one.torrent", Wide(base_)));
  std::string warnings = capture.Finish();
  std::string log = ReadAll(root_ + "/Personal/Logs/torrents.log");
  for (const std::string& line : {
           "cannot add the torrent " + base_ + "/one.torrent: torrent already exists in session",
           "cannot add the torrent " + base_ +
               "/junk.torrent: the file is missing, unreadable, "
               "not a torrent or names files outside its folder",
           "cannot add the torrent " + base_ + "/one.torrent: " + base_ + "/one.bin is missing",
       }) {
    // Each reason appears in the log after ": " and in the warnings after a tab, and ends its line
    // in both.
    EXPECT_NE(log.find(": " + line + "\n"), std::string::npos) << line << "\n" << log;
    EXPECT_NE(warnings.find("\t" + line + "\n"), std::string::npos) << line << "\n" << warnings;
  }
  EXPECT_TRUE(Stop(session.Get()));
}

}  // namespace
