/*
 * Tests the manual patch flow: command 3001 opens a file dialog for a patch program, checks the
 * folder it is in, asks for confirmation, then writes a command document and hands its path to the
 * window as the follow-up. FakeFileDialog and VersionCodes each install themselves as the current
 * dialog or process launcher when constructed and restore the previous one when destroyed. The
 * flow under test therefore sees scripted picks and exit codes, and a FakeMessageBox supplies
 * scripted answers. The fixture builds patch folders under "p/" whose data file names carry the
 * from and to versions. Each folder's program answers "-version" with a set code, and the chain
 * tests show folders being followed only while those codes match. ScanPatchFolder and FillText are
 * also tested directly.
 */
#include "launcher/flow/patchapply/manual_patch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "basic/global_var.h"
#include "launcher/flow/core/flow_flags.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/main/main_state.h"
#include "launcher/flow/patchapply/patches_apply_state.h"
#include "launcher/params/app_params.h"
#include "platform/file_dialog.h"
#include "support/temp_dir.h"
#include "sync_version/patching_command.h"

namespace {

namespace fs = std::filesystem;
using namespace FlowTest;
using TestSupport::TempDir;

// Records every open request and hands out the scripted picks, front first, so the order of
// `picks` is the order in which the player chooses.
class FakeFileDialog : public Platform::IFileDialog {
 public:
  FakeFileDialog() : previous_(Platform::SetCurrentFileDialog(this)) {}
  ~FakeFileDialog() override { Platform::SetCurrentFileDialog(previous_); }

  bool OpenFile(void*, const Platform::OpenFileRequest& request, std::string* path) override {
    requests.push_back(request);
    // Running out of picks stands for a cancel, which ends the flow's dialog loop. With five
    // picks, the sixth request is the cancelled one, so six requests are counted.
    if (picks.empty()) return false;  // the player cancels
    *path = picks.front();
    picks.erase(picks.begin());
    return true;
  }

  std::vector<std::string> picks;
  std::vector<Platform::OpenFileRequest> requests;

 private:
  Platform::IFileDialog* previous_;
};

// Answers "SyncVersion.exe -version" at once with the code set for its folder's program.
class VersionCodes : public Platform::IProcessLauncher {
 public:
  VersionCodes() : previous_(Platform::SetCurrentProcessLauncher(this)) {}
  ~VersionCodes() override { Platform::SetCurrentProcessLauncher(previous_); }

  // An executable with no entry in `codes` fails with ENOENT, like a program that cannot start.
  // Otherwise the pid is the number of starts so far (1, 2, ...), so it is unique within a run,
  // and the exit code is stored under it.
  bool Start(const Platform::ProcessStart& start, pid_t* pid, int* error) override {
    starts.push_back(start);
    auto found = codes.find(start.executable);
    if (found == codes.end()) {
      if (error) *error = ENOENT;
      return false;
    }
    *pid = pid_t(starts.size());
    exits[*pid] = found->second;
    return true;
  }
  // Every process counts as finished at once; a pid that was never started reports -1.
  bool HasExited(pid_t pid, int* exitCode) override {
    *exitCode = exits.count(pid) ? exits[pid] : -1;
    return true;
  }

  // Keyed by the program's full path, which is exactly what Folder registers (folder +
  // "/SyncVersion.exe").
  std::map<std::string, int> codes;  // executable -> exit code
  std::map<pid_t, int> exits;
  std::vector<Platform::ProcessStart> starts;

 private:
  Platform::IProcessLauncher* previous_;
};

// The installed game here has only a version string: it has no folders and no content, and its
// check always returns 0.
class StubGame : public Game::IGameVersion {
 public:
  explicit StubGame(const std::string& version) : version_(Wide(version)) {}
  const nstl::wstring& GetVersion() const override { return version_; }
  const nstl::vector<Strong<Game::GameFolder>>& GetFolders() const override { return folders_; }
  uint32_t GetContentCount() const override { return 0; }
  void SetContentMask(uint32_t) override {}
  int Check(nstl::string*, bool) override { return 0; }

 private:
  nstl::wstring version_;
  nstl::vector<Strong<Game::GameFolder>> folders_;
};

class ManualPatchTest : public testing::Test {
 protected:
  // App params are set before the root is created. The box answers Yes unless a test changes it.
  // `boxStart_` and the cleared `starts` matter because box_ and codes_ keep their history across
  // the TearDown/SetUp pairs that tests run in loops.
  void SetUp() override {
    params_ = Strong<AppParams>(new AppParams);
    params_->launcherDir = Wide(dir_ / "launcher");
    params_->patchesDir = Wide(dir_ / "Patches");
    params_->game = Strong<Game::IGameVersion>(new StubGame("1.0"));
    SetAppParams(params_.Get());
    fs::create_directories(dir_ / "launcher");
    SetLocale(L"ru");
    root_ = window_.CreateRoot();
    *GetCurrentVersionString() = "9.9";
    site_ = new VersionUpdateState(&window_);
    // The tests inspect this VersionUpdateState's child to see whether a step was left behind.
    root_->SetSlot(MainState::kTopSlot, site_);
    box_.AnswerWith(Platform::kIdYes);
    boxStart_ = box_.ShownBoxes().size();
    codes_.starts.clear();
  }
  void TearDown() override {
    window_.ReleaseRoot();
    SetAppParams(nullptr);
    SetLocale(L"");
  }

  // The flow takes its dialog and box texts from the "localization" value. An empty locale falls
  // back to English, as the locale test shows.
  static void SetLocale(const wchar_t* locale) {
    GlobalRegistrator::Instance().SetValueByName("localization",
                                                 GlobalValue(nstl::wstring(locale)));
  }
  // Each flow that ends without handing over sends one such call, so this counts the cancels.
  size_t CancelCalls() { return window_.Page().CountOf("Patching.OnManualCancel"); }

  // A patch folder under "p/" named like its data files, with its program answering `code`.
  std::string Folder(const std::string& name, const std::vector<std::string>& files, int code,
                     bool versionFile = true) {
    const std::string folder = dir_ / ("p/" + name);
    fs::create_directories(folder);
    // Every listed file holds "data". The versions come from these file names, while the folder
    // name is only what the next-folder pattern is matched against.
    for (const std::string& file : files) dir_.Write("p/" + name + "/" + file, "data");
    // Without game.version a pick is refused with the "files not found" box, and a chain reaching
    // such a folder stops before it.
    if (versionFile) dir_.Write("p/" + name + "/game.version", "v");
    dir_.Write("p/" + name + "/SyncVersion.exe", "program " + name);
    codes_.codes[folder + "/SyncVersion.exe"] = code;
    return folder;
  }
  // The boxes since the last SetUp.
  std::vector<FakeMessageBox::Shown> Boxes() const {
    // Only boxes shown since `boxStart_` count, so boxes from earlier cases in the same test are
    // left out.
    return {box_.ShownBoxes().begin() + boxStart_, box_.ShownBoxes().end()};
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& shown : Boxes()) texts.push_back(shown.text);
    return texts;
  }
  std::string CommandFile() const { return dir_ / "Patches/patching.cmd"; }

  // Members are destroyed in reverse order, so codes_ and dialog_ restore their previous instances
  // before window_ and dir_ go.
  TempDir dir_;
  FakeMainWindow window_;
  FakeFileDialog dialog_;
  VersionCodes codes_;
  FakeMessageBox box_;
  Strong<AppParams> params_;
  MainState* root_ = nullptr;
  VersionUpdateState* site_ = nullptr;
  size_t boxStart_ = 0;
};

// The confirmation text. Its %s receives the version the whole chain reaches, not the first
// patch's target.
const char kConfirm[] = "Найдены обновления до версии %s. Вы действительно хотите установить их?";

// Only the first "%s" is replaced; for example, with "1.3" the text ends up naming version 1.3.
// The format must contain "%s", or find returns npos and replace throws.
std::string Filled(const char* format, const std::string& value) {
  std::string text = format;
  return text.replace(text.find("%s"), 2, value);
}

// The first folder (1.0 to 1.1) answers 7, and later folders join only while they answer the same
// code. With {7, 7} the chain reaches 1.3 and stops at the 1.3 folder, which lacks game.version.
// With {7, 8} it stops after 1.2. With {8, 7} it stops after 1.1 even though the third folder
// answers 7, so no link is skipped.
TEST_F(ManualPatchTest, ChainContinuesWhileTheProgramsAnswerTheSameCode) {
  struct Case {
    int second, third;
    std::vector<std::string> versions;
  };
  const Case cases[] = {
      {7, 7, {"1.1", "1.2", "1.3"}},
      {7, 8, {"1.1", "1.2"}},
      {8, 7, {"1.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versions.size());
    // Each case gets a fresh root, fresh folders and a fresh command file, without recreating the
    // fakes.
    TearDown();
    fs::remove_all(dir_ / "p");
    fs::remove_all(dir_ / "Patches");
    SetUp();
    const std::string first =
        Folder("A_B_1.0_1.1_.patch", {"A_B_1.0_1.1_.patch", "readme.patch"}, 7);
    Folder("A_B_1.1_1.2_.patch", {"A_B_1.1_1.2_1.patch", "A_B_1.1_1.2_2.patch"}, c.second);
    Folder("A_B_1.2_1.3_.patch", {"A_B_1.2_1.3_.patch"}, c.third);
    Folder("A_B_1.3_1.4_.patch", {"A_B_1.3_1.4_.patch"}, 7, /*versionFile=*/false);
    dialog_.picks = {first + "/SyncVersion.exe"};

    // "isfullupdate" makes the manual flags read 3 here, against 1 without it in the declining
    // test.
    window_.Command(3001, L"1.0 isfullupdate");

    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Filled(kConfirm, c.versions.back())});
    EXPECT_EQ(Boxes()[0].caption, "Ombrel");
    EXPECT_EQ(Boxes()[0].flags, Platform::kMbYesNo);
    EXPECT_EQ(*GetManualApplyFlags(), 3);
    // The command file path has no blanks, so the follow-up is the path unquoted.
    EXPECT_EQ(window_.FollowUp(), CommandFile());
    EXPECT_EQ(CancelCalls(), 0u);
    // Only the first folder's program is copied beside the launcher.
    EXPECT_EQ(TempDir::Read(dir_ / "launcher/SyncVersion.exe"), "program A_B_1.0_1.1_.patch");
    SyncVersion::PatchingCommand command;
    ASSERT_TRUE(SyncVersion::ReadPatchingCommand(CommandFile(), &command));
    std::vector<std::string> versions;
    for (const auto& patch : command.patches) versions.push_back(patch.version);
    EXPECT_EQ(versions, c.versions);
    EXPECT_EQ(command.patches[0].gameVersionFile, first + "/game.version");
    // A short name still travels with its patch.
    EXPECT_EQ(command.patches[0].files,
              (std::vector<std::string>{first + "/A_B_1.0_1.1_.patch", first + "/readme.patch"}));
    // The second patch carries both of its part files.
    if (versions.size() > 1) {
      EXPECT_EQ(command.patches[1].files.size(), 2u);
    }
    // The first process started is the picked program itself, asked only "-version".
    ASSERT_FALSE(codes_.starts.empty());
    EXPECT_EQ(codes_.starts[0].executable, first + "/SyncVersion.exe");
    EXPECT_EQ(codes_.starts[0].arguments, std::vector<std::string>{"-version"});
  }
}

// Each unusable pick is explained in an OK box, and the dialog opens again; the sixth request is
// cancelled. "empty" holds only a name with too few parts. "other" starts from 2.0 instead of 1.0.
// "ahead" leads past 9.9. "noVersion" lacks game.version. "broken" cannot start its program. The
// texts follow that order.
TEST_F(ManualPatchTest, UnusablePicksAreExplainedAndTheDialogComesBack) {
  const std::string empty = Folder("empty", {"short.patch"}, 7);
  const std::string other = Folder("A_B_2.0_2.1_.patch", {"A_B_2.0_2.1_.patch"}, 7);
  const std::string ahead = Folder("A_B_1.0_10.0_.patch", {"A_B_1.0_10.0_.patch"}, 7);
  const std::string noVersion = Folder("A_B_1.0_1.1_.patch", {"A_B_1.0_1.1_.patch"}, 7, false);
  const std::string broken = Folder("X_Y_1.0_1.1_.patch", {"X_Y_1.0_1.1_.patch"}, 7);
  // With no exit code registered, VersionCodes refuses the start, and the pick gets the same
  // "missing files" text.
  codes_.codes.erase(broken + "/SyncVersion.exe");  // its program does not start
  dialog_.picks = {empty + "/SyncVersion.exe", other + "/SyncVersion.exe",
                   ahead + "/SyncVersion.exe", noVersion + "/SyncVersion.exe",
                   broken + "/SyncVersion.exe"};

  window_.Command(3001, L"1.0");

  const std::string missing =
      "Необходимые для применения патча файлы не найдены в данной директории";
  EXPECT_EQ(BoxTexts(),
            (std::vector<std::string>{
                missing,
                "Выбранный патч предназначен для версии 2.0 и не может быть применён к версии 1.0",
                "Выбранный патч не может быть установлен, так как он обновляет игру до версии, "
                "которая ещё не анонсирована",
                missing, missing}));
  for (const auto& shown : Boxes()) {
    EXPECT_EQ(shown.caption, "Ombrel");
    EXPECT_EQ(shown.flags, Platform::kMbOk);
  }
  ASSERT_EQ(dialog_.requests.size(), 6u);  // the last one cancelled
  EXPECT_EQ(dialog_.requests[0].title, "Применить патч для версии 1.0 вручную");
  EXPECT_EQ(dialog_.requests[0].filterName, "Файл патча Ombrel (SyncVersion.exe)");
  EXPECT_EQ(dialog_.requests[0].filterPattern, "SyncVersion.exe");
  // Nothing was chosen: the flags stay 0, no step is attached to the site, and the window does not
  // end.
  EXPECT_EQ(*GetManualApplyFlags(), 0);
  EXPECT_EQ(site_->GetChild(), nullptr);
  EXPECT_EQ(window_.EndResult(), 0);
  // The page shows "installing" since it sent the command; the cancel takes it back.
  EXPECT_EQ(CancelCalls(), 1u);
  EXPECT_EQ(window_.Page().Calls().size(), 1u);
}

// Each locale gets one unusable pick followed by a cancel, which gives two requests and one box.
// The page is not cleared between cases, so the cancels add up to 3.
TEST_F(ManualPatchTest, TheDialogAndTheMessagesSpeakThePagesLanguage) {
  struct Case {
    const wchar_t* locale;
    const char* title;
    const char* filter;
    const char* missing;
  };
  const Case cases[] = {
      {L"ru", "Применить патч для версии 1.0 вручную", "Файл патча Ombrel (SyncVersion.exe)",
       "Необходимые для применения патча файлы не найдены в данной директории"},
      {L"en", "Install the patch for version 1.0 from a file",
       "Ombrel patch file (SyncVersion.exe)",
       "The files the patch needs were not found in this folder"},
      // The page shows English for a language it has no table for, and so does the program.
      {L"", "Install the patch for version 1.0 from a file", "Ombrel patch file (SyncVersion.exe)",
       "The files the patch needs were not found in this folder"},
  };
  const std::string empty = Folder("empty", {"short.patch"}, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.locale));
    SetLocale(c.locale);
    dialog_.requests.clear();
    // Only this case's boxes are compared.
    boxStart_ = box_.ShownBoxes().size();
    dialog_.picks = {empty + "/SyncVersion.exe"};
    window_.Command(3001, L"1.0");
    ASSERT_EQ(dialog_.requests.size(), 2u);
    EXPECT_EQ(dialog_.requests[0].title, c.title);
    EXPECT_EQ(dialog_.requests[0].filterName, c.filter);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.missing});
  }
  EXPECT_EQ(CancelCalls(), 3u);
}

// With no current version known, even a 1.0 to 1.1 patch is refused as unannounced. The rfind at 0
// checks that the box text begins with the refusal sentence.
TEST_F(ManualPatchTest, UnknownCurrentVersionMakesEveryPatchUnannounced) {
  GetCurrentVersionString()->clear();
  dialog_.picks = {Folder("A_B_1.0_1.1_.patch", {"A_B_1.0_1.1_.patch"}, 7) + "/SyncVersion.exe"};
  window_.Command(3001, L"1.0");
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text.rfind("Выбранный патч не может быть установлен", 0), 0u);
}

// Answering No leaves flag value 1 set, but writes no command, copies no program and attaches no
// step; the page gets one cancel.
TEST_F(ManualPatchTest, DecliningKeepsTheFlagButBuildsNothing) {
  dialog_.picks = {Folder("A_B_1.0_1.1_.patch", {"A_B_1.0_1.1_.patch"}, 7) + "/SyncVersion.exe"};
  box_.AnswerWith(Platform::kIdNo);
  window_.Command(3001, L"1.0");
  EXPECT_EQ(*GetManualApplyFlags(), 1);
  EXPECT_EQ(site_->GetChild(), nullptr);
  EXPECT_FALSE(fs::exists(CommandFile()));
  EXPECT_FALSE(fs::exists(dir_ / "launcher/SyncVersion.exe"));
  EXPECT_EQ(CancelCalls(), 1u);
}

// The second folder leads from 1.1 back to the already seen 1.0, so the document holds one patch.
TEST_F(ManualPatchTest, ChainStopsAtAVersionSeenBeforeAndAtAFolderMetAgain) {
  const std::string first = Folder("A_B_1.0_1.1_.patch", {"A_B_1.0_1.1_.patch"}, 7);
  // Leads from 1.1 back to 1.0: seen before.
  Folder("A_B_1.1_1.0_.patch", {"A_B_1.1_1.0_.patch"}, 7);
  dialog_.picks = {first + "/SyncVersion.exe"};
  window_.Command(3001, L"1.0");
  SyncVersion::PatchingCommand command;
  ASSERT_TRUE(SyncVersion::ReadPatchingCommand(CommandFile(), &command));
  EXPECT_EQ(command.patches.size(), 1u);

  // A folder whose files lead to the version its own name continues from is found again and
  // again; it is taken once.
  TearDown();
  fs::remove_all(dir_ / "p");
  fs::remove_all(dir_ / "Patches");
  SetUp();
  const std::string start = Folder("A_B_1.0_1.1_.patch", {"A_B_1.0_1.1_.patch"}, 7);
  // Its name continues from 1.1, but its file leads from 5 to 1.1. Its next pattern therefore
  // names 1.1 again and matches this same folder, which is still taken only once, giving two
  // patches.
  Folder("A_B_1.1_z_.patch", {"A_B_5_1.1_.patch"}, 7);
  dialog_.picks = {start + "/SyncVersion.exe"};
  window_.Command(3001, L"1.0");
  ASSERT_TRUE(SyncVersion::ReadPatchingCommand(CommandFile(), &command));
  EXPECT_EQ(command.patches.size(), 2u);
}

// Of the two five-part names, the C_D one supplies both versions. The next pattern keeps its first
// two parts and its to-version, followed by a wildcard. x_y.patch cannot name versions, yet all
// three .patch files travel with the patch, while the folder E_F_3.0_3.1_.patch is not counted.
TEST(ScanPatchFolderTest, TheLastWellNamedFileDecides) {
  TempDir dir;
  dir.Write("f/A_B_1.0_1.1_.patch", "");
  dir.Write("f/C_D_2.0_2.1_.patch", "");
  dir.Write("f/x_y.patch", "");
  fs::create_directories(dir / "f/E_F_3.0_3.1_.patch");  // a folder is no data file
  dir.Write("f/game.version", "");
  VersionCodes codes;
  codes.codes[dir / "f/SyncVersion.exe"] = 42;
  FlowFlags::Start();
  *GetCurrentVersionString() = "9";
  ManualPatch::ScannedPatch scanned;
  EXPECT_TRUE(ManualPatch::ScanPatchFolder(Wide(dir / "f"), &scanned));
  EXPECT_EQ(Utf8(scanned.fromVersion), "2.0");
  EXPECT_EQ(Utf8(scanned.toVersion), "2.1");
  EXPECT_EQ(Utf8(scanned.nextPattern), "C_D_2.1_*_.patch");
  EXPECT_EQ(scanned.code, 42);
  EXPECT_FALSE(scanned.notAnnounced);
  EXPECT_EQ(scanned.info.files.size(), 3u);
  EXPECT_EQ(Utf8(scanned.info.version), "2.1");

  // Names with fewer than five parts alone make no patch folder.
  dir.Write("g/a_b_c.patch", "");
  dir.Write("g/game.version", "");
  // The scan fails, yet `scanned` has already been filled with the one short file, so a failed
  // scan leaves partial output.
  EXPECT_FALSE(ManualPatch::ScanPatchFolder(Wide(dir / "g"), &scanned));
  EXPECT_EQ(scanned.info.files.size(), 1u);
}

// Each %s takes the next argument, and inserted text is not scanned again, so "a%s" survives
// whole. Any %s left without an argument, and any other specifier such as %d, stays as written.
TEST(FillTextTest, ReplacesPlaceholdersLiterally) {
  EXPECT_EQ(Utf8(ManualPatch::FillText(L"%s and %s", {L"a%s", L"b"})), "a%s and b");
  EXPECT_EQ(Utf8(ManualPatch::FillText(L"%s %s %d", {L"x"})), "x %s %d");
}

}  // namespace
