/*
 * Tests BuildPatchesApply, which turns a CumulativePatch list into a "multi" command document,
 * patching.cmd, in the patches folder. It copies the list's patch program into the launcher folder
 * as an executable, then ends the window with result 2 and the document path as the follow-up. On
 * failure it reports "Launcher.OnAccessRightsError", keeps the PatchesApplyState as the site's
 * child and leaves no document. Small Patch records are turned into PatchFileInfo to build lists.
 * DropFirstPartFiles and JoinFolder are tested on their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/harness/test_steps.h"
#include "launcher/flow/main/main_state.h"
#include "launcher/flow/patchapply/patches_apply_state.h"
#include "launcher/params/app_params.h"
#include "launcher/transfer/documents/multi_patch.h"
#include "support/game_version_writer.h"
#include "support/temp_dir.h"
#include "sync_version/patching_command.h"

namespace {

namespace fs = std::filesystem;
using namespace FlowTest;
using TestSupport::TempDir;

struct Patch {
  std::string version;
  std::string gameVersionFile;
  std::vector<std::string> files;
};

PatchFileInfo Info(const Patch& patch) {
  PatchFileInfo info;
  info.version = Wide(patch.version);
  info.gameVersionFile = Wide(patch.gameVersionFile);
  for (const std::string& file : patch.files) info.files.push_back(Wide(file));
  return info;
}

// The order from directory_iterator is unspecified, so callers compare only one-element lists or
// check each name on its own.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class PatchesApplyTest : public testing::Test {
 public:
  // The program is a small shell script, so the copy has real content to compare.
  // fullVersionConfirmed starts false, and the drop-first-part test relies on this.
  void SetUp() override {
    params_ = Strong<AppParams>(new AppParams);
    params_->launcherDir = Wide(dir_ / "launcher");
    params_->patchesDir = Wide(dir_ / "Patches");
    params_->fullVersionConfirmed->SetBool(false);
    SetAppParams(params_.Get());
    fs::create_directories(dir_ / "launcher");
    program_ = dir_.Write("patch/SyncVersion.exe", "#!/bin/sh\nexit 0\n");
    root_ = window_.CreateRoot();
    site_ = new VersionUpdateState(&window_);
    root_->SetSlot(MainState::kTopSlot, site_);
  }
  void TearDown() override {
    window_.ReleaseRoot();
    SetAppParams(nullptr);
  }

  Strong<CumulativePatch> List(const std::vector<Patch>& patches) {
    Strong<CumulativePatch> list(new CumulativePatch());
    for (const Patch& patch : patches) list->AddFile(Info(patch));
    // Every list points at the same test program unless a failure case replaces the path.
    list->syncVersionPath = Wide(program_);
    return list;
  }
  std::string CommandFile() const { return dir_ / "Patches/patching.cmd"; }
  size_t AccessErrors() { return window_.Page().CountOf("Launcher.OnAccessRightsError"); }
  // The failed step stays as the container's child.
  void ExpectFailed() {
    EXPECT_EQ(AccessErrors(), 1u);
    EXPECT_EQ(window_.EndResult(), 0);
    EXPECT_EQ(window_.FollowUp(), "");
    EXPECT_NE(dynamic_cast<PatchesApplyState*>(site_->GetChild()), nullptr);
    EXPECT_FALSE(fs::is_regular_file(CommandFile()));
  }

  TempDir dir_;
  FakeMainWindow window_;
  Strong<AppParams> params_;
  MainState* root_ = nullptr;
  VersionUpdateState* site_ = nullptr;
  std::string program_;
};

TEST_F(PatchesApplyTest, WritesTheCommandDocumentCopiesTheProgramAndEndsTheWindow) {
  const std::vector<Patch> patches = {
      {"1.1", "/p/1/game.version", {"/p/1/A_B_1.0_1.1_.patch"}},
      {"1.2", "/p/2/game.version", {"/p/2/A_B_1.1_1.2_1.patch", "/p/2/A_B_1.1_1.2_2.patch"}},
      {"1.3", "/p/3/game.version", {}},
  };
  EXPECT_TRUE(BuildPatchesApply(*site_, List(patches)));

  EXPECT_EQ(AccessErrors(), 0u);
  // The window ends with result 2 and releases its root.
  EXPECT_EQ(window_.EndResult(), 2);
  EXPECT_EQ(window_.FollowUp(), CommandFile());
  EXPECT_EQ(window_.Root(), nullptr);

  const std::string copy = dir_ / "launcher/SyncVersion.exe";
  EXPECT_EQ(TempDir::Read(copy), TempDir::Read(program_));
  struct stat info;
  ASSERT_EQ(stat(copy.c_str(), &info), 0);
  // The copy must keep the owner's execute bit, or it could not be run as the follow-up.
  EXPECT_TRUE(info.st_mode & S_IXUSR);

  SyncVersion::PatchingCommand command;
  ASSERT_TRUE(SyncVersion::ReadPatchingCommand(CommandFile(), &command));
  EXPECT_EQ(command.format, "multi");
  ASSERT_EQ(command.patches.size(), patches.size());
  for (size_t i = 0; i < patches.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(command.patches[i].version, patches[i].version);
    EXPECT_EQ(command.patches[i].gameVersionFile, patches[i].gameVersionFile);
    EXPECT_EQ(command.patches[i].files, patches[i].files);
  }
  // Our own reader agrees, and nothing but the two files is left behind.
  Strong<MultiPatch> read = LoadMultiPatch(Wide(CommandFile()));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->patches.size(), patches.size());
  EXPECT_EQ(Utf8(read->patches[1].files[1]), patches[1].files[1]);
  // This setup has no game version configured, and besides the document and the program copy, no
  // temporary file or other file remains.
  EXPECT_EQ(Names(dir_ / "Patches"), std::vector<std::string>{"patching.cmd"});
  EXPECT_EQ(Names(dir_ / "launcher"), std::vector<std::string>{"SyncVersion.exe"});
}

// What is handed to the patch program is noted beside the document: the installed version, the
// version the set leads to, and where the program's log stands, so that the next start can tell
// an update the program did not install.
TEST_F(PatchesApplyTest, TheHandOverIsNotedWithBothVersionsAndTheLogsLength) {
  // The installed version 1.0 comes from a format-4 version file. The log already holds 37 bytes,
  // so the note records log=37 and only text written later counts. "to" is the last patch of the
  // list, 1.2.
  GameContentFormat() = 4;
  params_->gameRoot = Wide(dir_.Path() + "/");
  params_->gameVersionFile = L"Profiles/game.version";
  dir_.Write("Profiles/game.version", TestSupport::MakeVersion4("1.0", {}));
  dir_.Write("Personal/Logs/patching.log", "an earlier run: not applied: no room\n");
  EXPECT_TRUE(BuildPatchesApply(
      *site_, List({{"1.1", "/p/1/game.version", {}}, {"1.2", "/p/2/game.version", {}}})));
  // The content format is set back to 5 once the build has read the version.
  GameContentFormat() = 5;
  EXPECT_EQ(window_.EndResult(), 2);
  EXPECT_EQ(TempDir::Read(dir_ / "Patches/patching.handed"), "from=1.0\nto=1.2\nlog=37\n");
}

TEST_F(PatchesApplyTest, DocumentShapeFollowsTheFileCount) {
  EXPECT_TRUE(BuildPatchesApply(
      *site_, List({{"1", "g", {"one"}}, {"2", "g", {"a", "b"}}, {"3", "g", {}}})));
  const std::string text = TempDir::Read(CommandFile());
  // The search restarts one byte past each hit, so it counts every occurrence of the text.
  auto count = [&text](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // One lone file, one pair, and the empty patch's two empty chunks.
  EXPECT_EQ(count("<patchFile>one</patchFile>"), 1u);
  EXPECT_EQ(count("<patchFile>") + count("<patchFile />"), 2u) << text;
  EXPECT_EQ(count("<patchFiles>") + count("<patchFiles />"), 2u) << text;
}

TEST_F(PatchesApplyTest, PathWithBlanksTravelsQuoted) {
  params_->patchesDir = Wide(dir_ / "My Patches");
  EXPECT_TRUE(BuildPatchesApply(*site_, List({{"1.1", "g", {"f"}}})));
  // A folder with a blank makes the follow-up path quoted.
  EXPECT_EQ(window_.FollowUp(),
            std::string("\"").append(dir_ / "My Patches/patching.cmd").append("\""));
}

TEST_F(PatchesApplyTest, FailuresReportAccessRightsAndNeverCountAsWritten) {
  struct Case {
    const char* name;
    void (*prepare)(PatchesApplyTest& test, CumulativePatch* list);
  };
  const Case cases[] = {
      {"no program",
       [](PatchesApplyTest&, CumulativePatch* list) { list->syncVersionPath.clear(); }},
      {"program missing",
       [](PatchesApplyTest& test, CumulativePatch* list) {
         list->syncVersionPath = Wide(test.dir_ / "nowhere/SyncVersion.exe");
       }},
      {"program is a folder",
       [](PatchesApplyTest& test, CumulativePatch* list) {
         fs::create_directories(test.dir_ / "patch/dir/SyncVersion.exe");
         list->syncVersionPath = Wide(test.dir_ / "patch/dir/SyncVersion.exe");
       }},
      // Root may write anywhere, so the copy is made to fail by a folder in the program's place.
      {"target taken by a folder",
       [](PatchesApplyTest& test, CumulativePatch*) {
         test.dir_.Write("launcher/SyncVersion.exe/keep", "x");
       }},
      {"document target taken by a folder",
       [](PatchesApplyTest& test, CumulativePatch*) {
         test.dir_.Write("Patches/patching.cmd/keep", "x");
       }},
      {"patches folder is a file",
       [](PatchesApplyTest& test, CumulativePatch*) {
         test.params_->patchesDir = Wide(test.dir_.Write("PatchesFile", "x"));
       }},
  };
  // Each case starts with fresh folders and an empty page, so the report count covers only that
  // case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    fs::remove_all(dir_ / "launcher");
    fs::remove_all(dir_ / "Patches");
    SetUp();
    window_.Page().Clear();
    Strong<CumulativePatch> list = List({{"1.1", "g", {"f"}}});
    c.prepare(*this, list.Get());
    EXPECT_FALSE(BuildPatchesApply(*site_, list));
    ExpectFailed();
    // No temporary file stays behind.
    for (const char* folder : {"launcher", "Patches"}) {
      if (!fs::is_directory(dir_ / folder)) continue;
      for (const std::string& name : Names(dir_ / folder)) {
        EXPECT_TRUE(name == "SyncVersion.exe" || name == "patching.cmd") << name;
      }
    }
  }
}

// A null list builds nothing and reports nothing, yet it still removes the child the site already
// had.
TEST_F(PatchesApplyTest, WithoutAListNothingIsBuilt) {
  site_->SetChild(new StubState(-1));
  EXPECT_FALSE(BuildPatchesApply(*site_, Strong<CumulativePatch>()));
  EXPECT_EQ(site_->GetChild(), nullptr);
  EXPECT_EQ(AccessErrors(), 0u);
}

TEST_F(PatchesApplyTest, CommandWithoutADownloadStepAnswersFalse) {
  // Command 3000 with no download step attached does nothing: no child, no end and no report.
  window_.Command(3000);
  EXPECT_EQ(site_->GetChild(), nullptr);
  EXPECT_EQ(window_.EndResult(), 0);
  EXPECT_EQ(AccessErrors(), 0u);
}

// With settings mode 0, every file stays. In mode 1, the first part is dropped unless the full
// version is confirmed or the manual flags are 3. Manual flags of 1 drop it even when confirmed.
// The last part is never dropped.
TEST_F(PatchesApplyTest, FirstPartsAreDroppedOnlyWhenAProgressiveInstallDoesNotWantThem) {
  struct Case {
    uint8_t settingsMode;
    uint8_t manualFlags;
    bool confirmed;
    bool kept;
  };
  const Case cases[] = {
      {0, 0, false, true},  // not progressive: everything goes
      {1, 0, false, false}, {1, 0, true, true},
      {1, 1, true, false},  // a manual choice without "isfullupdate" decides alone
      {1, 3, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.settingsMode) << int(c.manualFlags) << c.confirmed);
    TearDown();
    fs::remove_all(dir_ / "Patches");
    SetUp();
    *GetSettingsModeFlag() = c.settingsMode;
    *GetManualApplyFlags() = c.manualFlags;
    params_->fullVersionConfirmed->SetBool(c.confirmed);
    EXPECT_TRUE(BuildPatchesApply(*site_, List({{"1.1", "g", {"/a/x_1.patch", "/a/x_2.patch"}}})));
    SyncVersion::PatchingCommand command;
    ASSERT_TRUE(SyncVersion::ReadPatchingCommand(CommandFile(), &command));
    ASSERT_EQ(command.patches.size(), 1u);
    EXPECT_EQ(command.patches[0].files.size(), c.kept ? 2u : 1u);
    EXPECT_EQ(command.patches[0].files.back(), "/a/x_2.patch");
  }
}

// Only the file name counts, and it must be exactly "_1.patch" at its end, case-sensitive. "a_11",
// "a1" and ".bak" miss, and so does a "_1.patch" directory. After the first hit, any later match
// stays. A bare "_1.patch" is removed, and an empty list stays empty.
TEST(DropFirstPartFilesTest, RemovesOnlyTheFirstExactMatch) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{"/p/a_1.patch", "/p/b_1.patch"}, {"/p/b_1.patch"}},
      {{"/p/a_2.patch", "/p/b_1.patch", "/p/c"}, {"/p/a_2.patch", "/p/c"}},
      {{"/p/a_1.PATCH", "/p/a_1.patch.bak", "/p/a_11.patch", "/p/a1.patch"},
       {"/p/a_1.PATCH", "/p/a_1.patch.bak", "/p/a_11.patch", "/p/a1.patch"}},
      {{"/p/x_1.patch/file", "/p.d/a_1"}, {"/p/x_1.patch/file", "/p.d/a_1"}},
      {{"_1.patch"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    PatchFileInfo patch = Info({"v", "g", c.files});
    DropFirstPartFiles(&patch);
    std::vector<std::string> left;
    for (const nstl::wstring& file : patch.files) left.push_back(Utf8(file));
    EXPECT_EQ(left, c.left);
  }
}

// A "/" is added unless the folder is empty or ends in "/" or ":". Backslashes in the name become
// "/", and the name's leading separator is not doubled.
TEST(JoinFolderTest, JoinsAsPathsAreJoined) {
  struct Case {
    const wchar_t* folder;
    const wchar_t* name;
    const char* joined;
  };
  const Case cases[] = {
      {L"/a", L"b", "/a/b"}, {L"/a/", L"b", "/a/b"},       {L"", L"b", "b"},
      {L"c:", L"b", "c:b"},  {L"/a", L"\\b\\c", "/a/b/c"}, {L"/a", L"/b", "/a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(JoinFolder(c.folder, c.name)), c.joined);
}

}  // namespace
