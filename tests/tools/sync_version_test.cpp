// The stand-in patch program, run as the launcher runs it: from the game root's "bin" folder,
// with the command document's path and the auth key.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "basic/object_base.h"
#include "basic/refcount.h"
#include "io/streams/data_stream.h"
#include "io/xml/xml_saver.h"
#include "support/child_process.h"
#include "support/other_user.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::BuildZip;
using TestSupport::ChildProcess;
using TestSupport::Dos;
using TestSupport::TempDir;
using TestSupport::ZipItem;

constexpr std::chrono::milliseconds kTimeout(30000);

// Patch archives as the packer writes them: made on Unix, so an entry's attributes carry its
// mode in the high half (0x10 marks a folder).
ZipItem Entry(const std::string& name, const std::string& data, bool deflate = false,
              uint32_t attributes = 0) {
  ZipItem item{name, data, Dos(2025, 1, 1, 0, 0), deflate, attributes};
  item.madeBy = 0x0314;
  return item;
}

struct Patch {
  std::string version;
  std::string gameVersionFile;
  std::vector<std::string> files;
};

// The command document as the launcher writes it through its serialiser: one "patchFile" for a
// lone data file, otherwise an empty "patchFile" and the list "patchFiles".
std::string CommandDocument(const std::string& format, const std::vector<Patch>& patches) {
  Strong<CMemoryStream> bytes(new CMemoryStream());
  {
    CObjectRef<IXmlSaver> saver(CreateXmlSaver(bytes.Get(), IXmlSaver::kWrite, ""));
    auto text = [&](const char* name, const std::string& value, int32_t index) {
      nstl::string chunk(value.c_str());
      saver->StartChunk(name, index);
      saver->DataChunkString(&chunk);
      saver->FinishChunk();
    };
    text("format", format, 0);
    saver->StartChunk("patches", 0);
    for (size_t i = 0; i < patches.size(); ++i) {
      const Patch& p = patches[i];
      saver->StartChunk("Item", int32_t(i + 1));
      text("version", p.version, 0);
      text("gameVersionFile", p.gameVersionFile, 0);
      if (p.files.size() == 1) {
        text("patchFile", p.files[0], 0);
      } else {
        text("patchFile", "", 0);
        saver->StartChunk("patchFiles", 0);
        for (size_t f = 0; f < p.files.size(); ++f) text("Item", p.files[f], int32_t(f + 1));
        saver->FinishChunk();
      }
      saver->FinishChunk();
    }
    saver->FinishChunk();
    EXPECT_TRUE(saver->Finish());
  }
  return std::string(reinterpret_cast<const char*>(bytes->Begin()), bytes->GetSize());
}

// Every file and folder below `dir` with its content, except the stand-in's own log folder.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string relative = fs::relative(entry.path(), dir).string();
    if (relative.find("Personal") != std::string::npos) continue;
    tree[relative] = entry.is_symlink()     ? "<link>"
                     : entry.is_directory() ? "<folder>"
                                            : TempDir::Read(entry.path().string());
  }
  return tree;
}

class SyncVersionStandIn : public testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_ / "game";
    fs::create_directories(root_ + "/bin");
    temp_.Write("game/Profiles/game.version", "old version");
  }

  // Runs the program from the game root's "bin" folder; its exit code, or -1.
  int Run(const std::vector<std::string>& args) { return Run(SYNC_VERSION_EXE, args, {}); }

  // The same as the player, for whom permissions hold: run as root, the game becomes the
  // player's and the program runs as the player, from copies of it and of the sanitizers'
  // suppressions that the player can read (the checkout may sit in a folder that only its
  // owner can enter).
  int RunAsPlayer(const std::vector<std::string>& args) {
    if (geteuid() != 0) return Run(args);
    EXPECT_EQ(chmod(temp_.Path().c_str(), 0755), 0);
    const std::string program = temp_ / "player/SyncVersion.exe";
    const std::string suppressions = temp_ / "player/ubsan.supp";
    fs::create_directories(temp_ / "player");
    fs::copy_file(SYNC_VERSION_EXE, program);
    fs::copy_file(LAUNCHER_SOURCE_DIR "/cmake/ubsan.supp", suppressions);
    EXPECT_EQ(chmod(program.c_str(), 0755), 0);
    EXPECT_EQ(chmod(suppressions.c_str(), 0644), 0);
    TestSupport::GiveTo(root_, TestSupport::kPlayerUid);
    return Run(
        program, args,
        {{"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:suppressions=" + suppressions},
         {"TSAN_OPTIONS", TestSupport::ThreadSanitizerOptionsIn(temp_ / "player")}},
        TestSupport::kPlayerUid);
  }

  // A document with one patch made of one archive, in the game's "Patches" folder.
  std::string OnePatchDocument(const std::vector<ZipItem>& entries) {
    const std::string data = temp_.Write("p/data_1.patch", BuildZip(entries));
    const std::string version = temp_.Write("p/game.version", "new version");
    return temp_.Write("game/Patches/patching.cmd",
                       CommandDocument("multi", {{"1.1", version, {data}}}));
  }

  std::string Log() const {
    return TempDir::Read(root_ + "/Personal/Logs/syncversion-standin.log");
  }
  // The patch log the launcher reads after its next start.
  std::string PatchLog() const { return TempDir::Read(root_ + "/Personal/Logs/patching.log"); }
  static mode_t Mode(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }

  TempDir temp_;
  std::string root_;

 private:
  int Run(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env, uid_t uid = geteuid()) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child;
    EXPECT_TRUE(child.Start(TestSupport::RunAs(uid, argv), root_ + "/bin", env));
    int status = 0;
    EXPECT_TRUE(child.Wait(kTimeout, &status)) << child.Output();
    return ChildProcess::ExitCode(status);
  }
};

TEST_F(SyncVersionStandIn, VersionQueryAnswersWithTheBuildCode) {
  EXPECT_EQ(Run({"-version"}), SYNC_VERSION_CODE);
  EXPECT_EQ(Log(), "");
}

TEST_F(SyncVersionStandIn, AppliesTwoPatchesInOrderAndRecordsWhatItWasGiven) {
  const std::string first =
      temp_.Write("p1/A_B_1.0_1.1_.patch",
                  BuildZip({Entry("Data/a.txt", "a1"), Entry("bin/New.EXE", "program"),
                            Entry("Data\\win\\b.txt", "b1", true),
                            Entry("Data/tool.sh", "#!/bin/sh\n", false, 0100755u << 16)}));
  const std::string second =
      temp_.Write("p2/one.patch",
                  BuildZip({Entry("Data/a.txt", "a2", true), Entry("Data/sub/", "", false, 0x10)}));
  // A name that needs escaping in the document.
  const std::string third =
      temp_.Write("p2/a&b.patch",
                  BuildZip({Entry("Data/sub/c.txt", "c2", true), Entry("./Data//empty.txt", "")}));
  const std::string v1 = temp_.Write("p1/game.version", "version 1.1");
  const std::string v2 = temp_.Write("p2/game.version", "version 1.2");
  const std::string document =
      temp_.Write("game/Patches/patching.cmd",
                  CommandDocument("multi", {{"1.1", v1, {first}}, {"1.2", v2, {second, third}}}));

  ASSERT_EQ(Run({document, "-authkey", "KEY1"}), 0) << Log();

  const std::map<std::string, std::string> expected = {
      {"bin", "<folder>"},
      {"bin/New.EXE", "program"},
      {"Data", "<folder>"},
      {"Data/a.txt", "a2"},
      {"Data/win", "<folder>"},
      {"Data/win/b.txt", "b1"},
      {"Data/tool.sh", "#!/bin/sh\n"},
      {"Data/sub", "<folder>"},
      {"Data/sub/c.txt", "c2"},
      {"Data/empty.txt", ""},
      {"Patches", "<folder>"},
      {"Patches/patching.cmd", TempDir::Read(document)},
      {"Profiles", "<folder>"},
      {"Profiles/game.version", "version 1.2"},
  };
  EXPECT_EQ(Snapshot(root_), expected);  // also: no temporary file is left behind
  EXPECT_EQ(Mode(root_ + "/bin/New.EXE"), 0755u);
  EXPECT_EQ(Mode(root_ + "/Data/tool.sh"), 0755u);
  EXPECT_EQ(Mode(root_ + "/Data/a.txt"), 0644u);

  const std::string log = Log();
  for (const std::string& line : {
           "arg[1]=" + document,
           std::string("arg[2]=-authkey"),
           std::string("arg[3]=KEY1"),
           "cwd=" + root_ + "/bin",
           "root=" + root_,
           std::string("authkey=KEY1"),
           std::string("format=multi"),
           std::string("patch[1].version=1.1"),
           "patch[1].gameVersionFile=" + v1,
           "patch[1].file[1]=" + first,
           std::string("patch[2].version=1.2"),
           "patch[2].file[1]=" + second,
           "patch[2].file[2]=" + third,
           std::string("result=applied 2 patches, 9 files"),
       }) {
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
  }
}

// A folder of the game that the player cannot write: nothing is applied, and the patch log
// says why on the line the launcher tells the player at its next start.
TEST_F(SyncVersionStandIn, AFolderItCannotWriteLeavesTheGameAndItsReasonInThePatchLog) {
  temp_.Write("game/Data/a.txt", "a0");
  temp_.Write("game/Personal/Logs/patching.log", "an earlier run\n");
  const std::string document =
      OnePatchDocument({Entry("readme.txt", "new"), Entry("Data/a.txt", "a1")});
  chmod((root_ + "/Data").c_str(), 0555);
  const std::map<std::string, std::string> before = Snapshot(root_);
  const int code = RunAsPlayer({document});
  chmod((root_ + "/Data").c_str(), 0755);

  EXPECT_EQ(code, 4);
  EXPECT_EQ(Snapshot(root_), before);
  EXPECT_EQ(PatchLog(),
            "an earlier run\nSyncVersion.exe: not applied: can't create a temporary "
            "file in " +
                root_ + "/Data: Permission denied\n");
}

// A run killed between its copies and its renames left hidden copies beside the game's files;
// the next run over the same files removes them, and only them.
TEST_F(SyncVersionStandIn, RemovesTheHiddenCopiesAKilledRunLeft) {
  temp_.Write("game/Data/.a.txt.Xy12Ab", "half a copy");
  temp_.Write("game/Profiles/.game.version.q0W9e8", "half a version file");
  temp_.Write("game/Data/.a.txt.keep", "someone's");
  temp_.Write("game/Data/.b.txt.Xy12Ab", "not a file of this set");
  const std::string document = OnePatchDocument({Entry("Data/a.txt", "a1")});

  ASSERT_EQ(Run({document}), 0) << Log();

  const std::map<std::string, std::string> expected = {
      {"bin", "<folder>"},
      {"Data", "<folder>"},
      {"Data/a.txt", "a1"},
      {"Data/.a.txt.keep", "someone's"},
      {"Data/.b.txt.Xy12Ab", "not a file of this set"},
      {"Patches", "<folder>"},
      {"Patches/patching.cmd", TempDir::Read(document)},
      {"Profiles", "<folder>"},
      {"Profiles/game.version", "new version"},
  };
  EXPECT_EQ(Snapshot(root_), expected);
  EXPECT_NE(Log().find("removed a killed run's copy=" + root_ + "/Data/.a.txt.Xy12Ab\n"),
            std::string::npos)
      << Log();
  EXPECT_NE(PatchLog().find("SyncVersion.exe: applied, the game is at version 1.1\n"),
            std::string::npos)
      << PatchLog();
}

TEST_F(SyncVersionStandIn, JoinsADocumentPathThatTheCallerSplitAtBlanks) {
  OnePatchDocument({Entry("Data/a.txt", "a")});
  const std::string document = temp_.Write("game/Patch Dir/patching.cmd",
                                           TempDir::Read(temp_ / "game/Patches/patching.cmd"));
  ASSERT_EQ(Run({root_ + "/Patch", "Dir/patching.cmd", "-authkey", "K"}), 0) << Log();
  EXPECT_EQ(TempDir::Read(root_ + "/Data/a.txt"), "a");
  EXPECT_NE(Log().find("document=" + document + "\n"), std::string::npos) << Log();
}

struct UnsafeName {
  const char* label;
  std::string name;  // "@TEMP@" stands for the test's temporary folder
};
void PrintTo(const UnsafeName& c, std::ostream* os) { *os << c.label; }

class SyncVersionUnsafeName : public SyncVersionStandIn,
                              public testing::WithParamInterface<UnsafeName> {};

TEST_P(SyncVersionUnsafeName, RefusesThePatchSetAndTouchesNothing) {
  std::string name = GetParam().name;
  if (name.rfind("@TEMP@", 0) == 0) name = temp_.Path() + name.substr(6);
  const std::string document =
      OnePatchDocument({Entry("Data/good.txt", "good"), Entry(name, "escaped")});
  const std::map<std::string, std::string> before = Snapshot(temp_.Path());

  EXPECT_EQ(Run({document}), 3);

  EXPECT_EQ(Snapshot(temp_.Path()), before);
  EXPECT_FALSE(fs::exists(temp_ / "outside.txt"));
  EXPECT_NE(Log().find("result=refused: entry"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Names, SyncVersionUnsafeName,
                         testing::Values(UnsafeName{"Parent", "../outside.txt"},
                                         UnsafeName{"ParentAfterFolder", "Data/../../outside.txt"},
                                         UnsafeName{"ParentWithBackslash", "..\\outside.txt"},
                                         UnsafeName{"Absolute", "@TEMP@/outside.txt"},
                                         UnsafeName{"Drive", "C:/outside.txt"}),
                         [](const testing::TestParamInfo<UnsafeName>& name) {
                           return name.param.label;
                         });

// A patch file damaged on the disk between its download and its installation: the game keeps
// its files and its version, never a damaged file under the new version's number.
TEST_F(SyncVersionStandIn, RefusesADamagedArchiveEntryAndTouchesNothing) {
  temp_.Write("game/Data/music.pak", "old music");
  const struct {
    const char* label;
    bool deflate;
    const char* cause;
  } cases[] = {{"stored", false, "Data/music.pak in "}, {"deflated", true, "can't read"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ZipItem damaged = Entry("Data/music.pak", std::string(4000, 'm') + "new music", c.deflate);
    damaged.damaged = true;
    const std::string document = OnePatchDocument({Entry("Data/good.txt", "good"), damaged});
    const std::map<std::string, std::string> before = Snapshot(root_);

    EXPECT_EQ(Run({document}), 3);

    EXPECT_EQ(Snapshot(root_), before);
    EXPECT_NE(Log().find(std::string("result=refused: ") + c.cause), std::string::npos) << Log();
  }
}

TEST_F(SyncVersionStandIn, RefusesToWriteThroughALinkOutOfTheRoot) {
  fs::create_directories(temp_ / "elsewhere");
  fs::create_directory_symlink(temp_ / "elsewhere", root_ + "/Data");
  const std::string document = OnePatchDocument({Entry("Data/x.txt", "x")});

  EXPECT_EQ(Run({document}), 3);

  EXPECT_FALSE(fs::exists(temp_ / "elsewhere/x.txt"));
  EXPECT_EQ(TempDir::Read(root_ + "/Profiles/game.version"), "old version");
}

struct BadCommand {
  const char* label;
  int exitCode;
  const char* result;  // the start of the log's result line
};
void PrintTo(const BadCommand& c, std::ostream* os) { *os << c.label; }

class SyncVersionBadCommand : public SyncVersionStandIn,
                              public testing::WithParamInterface<BadCommand> {};

TEST_P(SyncVersionBadCommand, ChangesNothing) {
  const std::string label = GetParam().label;
  const std::string data = temp_.Write("p/data_1.patch", BuildZip({Entry("Data/a.txt", "a")}));
  const std::string version = temp_.Write("p/game.version", "new version");
  std::vector<Patch> patches = {{"1.1", version, {data}}};
  std::string format = "multi";
  if (label == "WrongFormat") format = "single";
  if (label == "MissingDataFile") patches[0].files[0] = temp_ / "p/none.patch";
  if (label == "MissingVersionFile") patches[0].gameVersionFile = temp_ / "p/none.version";
  if (label == "NotAZip") temp_.Write("p/data_1.patch", "not a zip archive");
  std::string text = CommandDocument(format, patches);
  if (label == "NotXml") text = "not a document";
  const std::string document = temp_.Write("game/Patches/patching.cmd", text);
  std::vector<std::string> args = {document, "-authkey", "K"};
  if (label == "NoDocument") args = {"-authkey", "K"};
  const std::map<std::string, std::string> before = Snapshot(temp_.Path());

  EXPECT_EQ(Run(args), GetParam().exitCode);

  EXPECT_EQ(Snapshot(temp_.Path()), before);
  EXPECT_NE(Log().find(std::string("\n") + GetParam().result), std::string::npos) << Log();
  // The same reason in the patch log, on the line the launcher looks for.
  const std::string reason = std::string(GetParam().result).substr(strlen("result=refused: "));
  EXPECT_NE(PatchLog().find("SyncVersion.exe: not applied: " + reason), std::string::npos)
      << PatchLog();
}

// The launcher that the stand-in starts again: a script in "bin" that notes the folder it was
// started in.
class SyncVersionRestart : public SyncVersionStandIn {
 protected:
  void SetUp() override {
    SyncVersionStandIn::SetUp();
    marker_ = temp_ / "launcher-started";
    const std::string script =
        temp_.Write("game/bin/Launcher.exe", "#!/bin/sh\npwd > '" + marker_ + ".tmp' && mv '" +
                                                 marker_ + ".tmp' '" + marker_ + "'\n");
    chmod(script.c_str(), 0755);
  }

  // The folder the launcher was started in, or "" when it did not start within the deadline.
  std::string WaitForLauncher() const {
    if (!TestSupport::WaitUntil([&] { return fs::exists(marker_); }, kTimeout)) return "";
    std::string folder = TempDir::Read(marker_);
    if (!folder.empty() && folder.back() == '\n') folder.pop_back();
    return folder;
  }

  std::string marker_;
};

TEST_F(SyncVersionRestart, RemovesTheAppliedDownloadAndStartsTheLauncherAgain) {
  // As the patch download leaves it: the torrent's folder under "Patches", holding the data,
  // the version file and the patch program; the program itself already copied into "bin".
  const std::string folder = "game/Patches/patch_1.0_1.1/";
  const std::string data =
      temp_.Write(folder + "game_patch_1.0_1.1_.patch", BuildZip({Entry("Data/a.txt", "a1")}));
  const std::string version = temp_.Write(folder + "game.version", "version 1.1");
  temp_.Write(folder + "SyncVersion.exe", "program");
  temp_.Write("game/Patches/patch_1.0_1.1.torrent.fastresume", "resume data");
  temp_.Write("game/Patches/other.torrent.fastresume", "another download's");
  const std::string outside =
      temp_.Write("elsewhere/data.patch", BuildZip({Entry("Data/b.txt", "b1")}));
  const std::string document = temp_.Write(
      "game/Patches/patching.cmd",
      CommandDocument("multi", {{"1.1", version, {data}}, {"1.1", version, {outside}}}));

  ASSERT_EQ(Run({document}), 0) << Log();

  EXPECT_EQ(WaitForLauncher(), fs::canonical(root_ + "/bin").string()) << Log();
  const std::map<std::string, std::string> expected = {
      {"bin", "<folder>"},
      {"bin/Launcher.exe", TempDir::Read(root_ + "/bin/Launcher.exe")},
      {"Data", "<folder>"},
      {"Data/a.txt", "a1"},
      {"Data/b.txt", "b1"},
      {"Patches", "<folder>"},
      {"Patches/other.torrent.fastresume", "another download's"},
      {"Patches/patching.cmd", TempDir::Read(document)},
      {"Profiles", "<folder>"},
      {"Profiles/game.version", "version 1.1"},
  };
  EXPECT_EQ(Snapshot(root_), expected);
  // Only the game's own download is removed, never a file the document names elsewhere.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_NE(Log().find("launcher=started pid "), std::string::npos) << Log();
}

TEST_F(SyncVersionRestart, AFailedPatchLeavesTheGameAndStillStartsTheLauncher) {
  const std::string data = temp_.Write("game/Patches/p/data_1.patch", "not a zip archive");
  const std::string version = temp_.Write("game/Patches/p/game.version", "version 1.1");
  const std::string document = temp_.Write("game/Patches/patching.cmd",
                                           CommandDocument("multi", {{"1.1", version, {data}}}));
  const std::map<std::string, std::string> before = Snapshot(root_);

  EXPECT_EQ(Run({document}), 3);

  EXPECT_EQ(WaitForLauncher(), fs::canonical(root_ + "/bin").string()) << Log();
  EXPECT_EQ(Snapshot(root_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SyncVersionBadCommand,
    testing::Values(BadCommand{"NoDocument", 1, "result=refused: no command document"},
                    BadCommand{"NotXml", 2, "result=refused: the command document"},
                    BadCommand{"WrongFormat", 2, "result=refused: the format is not multi"},
                    BadCommand{"MissingDataFile", 3, "result=refused: missing patch file"},
                    BadCommand{"NotAZip", 3, "result=refused: empty or unreadable"},
                    BadCommand{"MissingVersionFile", 3, "result=refused: missing version file"}),
    [](const testing::TestParamInfo<BadCommand>& command) { return command.param.label; });

}  // namespace
