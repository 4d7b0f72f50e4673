// Command 25: the install half of the self-update, run by the downloaded copy from its own
// folder below "Patches/Temp", and the clean-up of an instance started with "droptemp".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <iterator>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <string>
#include <vector>

#include "basic/path_util.h"
#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/launcherupdate/install/launcher_install.h"
#include "launcher/flow/launcherupdate/install/launcher_update_state.h"
#include "launcher/params/app_params.h"
#include "support/temp_dir.h"

namespace {

using FlowTest::Wide;
using Names = std::vector<std::string>;
namespace fs = std::filesystem;

const char kSource[] = "game/Patches/Temp/LAUNCHERabc123/Launcher";
// The literal is split after "\x7f" because a hex escape keeps reading hex digits, so "\x7fE"
// would be read as one escape. The explicit length 4 takes exactly the four magic bytes, and
// "program" follows.
const std::string kElf = std::string(
                             "\x7f"
                             "ELF",
                             4) +
                         "program";

// True only when both the owner and others may run the file: 0755 passes, while 0744 or 0644
// fails.
bool IsExecutable(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) && (info.st_mode & S_IXOTH);
}

class LauncherUpdateTest : public testing::Test {
 protected:
  // The working directory is saved before it changes so that TearDown can restore it. Tests change
  // fields of params_ after SetUp and before Run, so what command 25 sees is the object installed
  // here.
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    previousFolder_ = cwd;
    game_ = dir_ / "game";
    source_ = dir_ / kSource;
    // Only the downloaded Launcher.exe begins with the ELF bytes. The torrent beside the download
    // is a placeholder here, and the installed game holds an old launcher, an unrelated file and
    // an old version file.
    dir_.Write(std::string(kSource) + "/Launcher.exe", kElf);
    dir_.Write(std::string(kSource) + "/libui.so", "library");
    dir_.Write(std::string(kSource) + "/game.version", "new version");
    dir_.Write("game/Patches/Temp/LAUNCHERabc123/Launcher.torrent", "torrent");
    dir_.Write("game/bin/Launcher.exe", "old launcher");
    dir_.Write("game/bin/other.dll", "kept");
    dir_.Write("game/Profiles/game.version", "old version");
    // Making the downloaded copy's folder the working directory matches where the running copy
    // would be started from.
    ASSERT_EQ(chdir(source_.c_str()), 0);

    params_ = Strong<AppParams>(new AppParams);
    params_->gameRoot = Wide(game_);
    params_->patchesDir = Wide(game_ + "/Patches/");
    params_->targetDir = Wide(game_);
    SetAppParams(params_.Get());
    root_ = window_.CreateRoot();
  }
  // The working directory is restored so that later tests in this process do not run inside the
  // temporary tree that dir_ removes.
  void TearDown() override {
    window_.ReleaseRoot();
    SetAppParams(nullptr);
    ASSERT_EQ(chdir(previousFolder_.c_str()), 0);
  }

  // Command 25 as the page sends it; the page calls it made.
  Names Run() {
    // The argument is a single space. Page calls pile up until the page is cleared, so tests that
    // loop clear it before each Run.
    EXPECT_TRUE(root_->HandleCommand(25, L" "));
    Names names;
    for (const FlowTest::PageCall& call : window_.Page().Calls()) names.push_back(call.name);
    return names;
  }
  std::string Read(const std::string& relative) const {
    return TestSupport::TempDir::Read(dir_ / relative);
  }
  // Files left behind by an interrupted copy.
  Names Leftovers(const std::string& folder) const {
    Names found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      // Only names that PathUtil::IsOwnTempFileName accepts count, so an empty result means no
      // copy's temporary file was left.
      if (PathUtil::IsOwnTempFileName(name.c_str())) found.push_back(name);
    }
    return found;
  }

  // Declared first, so it is destroyed last, after the window and the params that point into it.
  TestSupport::TempDir dir_;
  std::string previousFolder_;
  std::string game_;
  std::string source_;
  Strong<AppParams> params_;
  FlowTest::FakeMainWindow window_;
  // Not owned here; TearDown's ReleaseRoot ends it.
  MainState* root_ = nullptr;
};

TEST_F(LauncherUpdateTest, WithoutSwitchesThereIsNothingToDo) {
  // With none of update, reinstall or droptemp set, command 25 still builds a LauncherUpdateState
  // on top. It reports that no update is needed and moves no file.
  EXPECT_EQ(Run(), Names{"LauncherUpdate.OnNoNeedUpdate"});
  EXPECT_NE(dynamic_cast<LauncherUpdateState*>(root_->GetSlot(MainState::kTopSlot)), nullptr);
  EXPECT_EQ(Read("game/bin/Launcher.exe"), "old launcher");
  EXPECT_TRUE(fs::exists(source_ + "/game.version"));
}

TEST_F(LauncherUpdateTest, UpdateCopiesItselfIntoBinAndItsVersionIntoProfiles) {
  params_->update = true;
  // The expectations below show that the read-only old launcher is still replaced.
  chmod((game_ + "/bin/Launcher.exe").c_str(), 0444);  // read-only: made writable, not locked
  EXPECT_EQ(Run(), (Names{"LauncherUpdate.OnNeedUpdate", "LauncherUpdate.OnUpdated"}));
  EXPECT_EQ(Read("game/bin/Launcher.exe"), kElf);
  EXPECT_TRUE(IsExecutable(game_ + "/bin/Launcher.exe"));
  EXPECT_EQ(Read("game/bin/libui.so"), "library");
  // With only a placeholder torrent, the file starting with the ELF bytes is made runnable and the
  // library is not.
  EXPECT_FALSE(IsExecutable(game_ + "/bin/libui.so"));
  EXPECT_EQ(Read("game/bin/other.dll"), "kept");
  // The version file goes to Profiles and not into bin; the downloaded one is removed afterwards.
  EXPECT_EQ(Read("game/Profiles/game.version"), "new version");
  EXPECT_FALSE(fs::exists(game_ + "/bin/game.version"));
  EXPECT_FALSE(fs::exists(source_ + "/game.version")) << "the copied version file goes";
  EXPECT_TRUE(Leftovers(game_ + "/bin").empty());
  EXPECT_TRUE(Leftovers(game_ + "/Profiles").empty());
}

// The download lies beside the launcher's torrent, which marks the programs "x". Whatever modes
// the download has (a launcher before this one wrote every file without a run bit), the
// installed files run exactly when the torrent marks them: a marked program whatever its
// bytes, and no unmarked file, even one that looks like a program.
TEST_F(LauncherUpdateTest, InstalledFilesRunAsTheLaunchersTorrentMarksThem) {
  params_->update = true;
  // crash-reporter is a program only by the torrent's mark, while libui.so now looks like a
  // program by its bytes but stays unmarked.
  dir_.Write(std::string(kSource) + "/crash-reporter", "a program of its own kind");
  dir_.Write(std::string(kSource) + "/libui.so", kElf);
  // The torrent as the publisher makes it, from a launcher folder with its modes.
  TestSupport::TempDir published;
  // The same bytes as the download are put under "Launcher/", with 0755 for the two programs and
  // 0644 for the rest. libtorrent's add_files takes the executable attribute from these modes.
  for (const char* name : {"Launcher.exe", "crash-reporter", "libui.so", "game.version"}) {
    std::string path =
        published.Write(std::string("Launcher/") + name, Read(std::string(kSource) + "/" + name));
    bool program = std::string(name) == "Launcher.exe" || std::string(name) == "crash-reporter";
    ASSERT_EQ(chmod(path.c_str(), program ? 0755 : 0644), 0);
  }
  lt::file_storage storage;
  lt::add_files(storage, published / "Launcher");
  lt::create_torrent creator(storage, 16 * 1024);
  // The storage paths start with "Launcher/", so the hashes are read from the folder above it.
  lt::set_piece_hashes(creator, published.Path());
  std::string bytes;
  lt::bencode(std::back_inserter(bytes), creator.generate());
  // Replaces the placeholder torrent from SetUp with the real one.
  dir_.Write("game/Patches/Temp/LAUNCHERabc123/Launcher.torrent", bytes);
  // Taking the run bit off every download leaves the torrent as the only source of it.
  for (const char* name : {"Launcher.exe", "crash-reporter", "libui.so"}) {
    ASSERT_EQ(chmod((source_ + "/" + name).c_str(), 0644), 0);
  }
  EXPECT_EQ(Run(), (Names{"LauncherUpdate.OnNeedUpdate", "LauncherUpdate.OnUpdated"}));
  EXPECT_TRUE(IsExecutable(game_ + "/bin/Launcher.exe"));
  EXPECT_TRUE(IsExecutable(game_ + "/bin/crash-reporter"));
  EXPECT_EQ(Read("game/bin/libui.so"), kElf);
  EXPECT_FALSE(IsExecutable(game_ + "/bin/libui.so"));
}

TEST_F(LauncherUpdateTest, WithoutAVersionFileTheUpdateFails) {
  params_->update = true;
  // Without the version file the update fails and the old launcher is still in bin.
  fs::remove(source_ + "/game.version");
  EXPECT_EQ(Run(), (Names{"LauncherUpdate.OnNeedUpdate", "LauncherUpdate.OnNotUpdated"}));
  EXPECT_EQ(Read("game/bin/Launcher.exe"), "old launcher");
}

TEST_F(LauncherUpdateTest, WithoutATargetNothingIsTouched) {
  params_->update = true;
  params_->targetDir = L"";
  EXPECT_EQ(Run(), (Names{"LauncherUpdate.OnNeedUpdate", "LauncherUpdate.OnNotUpdated"}));
  EXPECT_TRUE(fs::exists(source_ + "/game.version"));
  // The download folder is the working directory, so no bin folder there means the empty target
  // was not read as a relative path.
  EXPECT_FALSE(fs::exists(source_ + "/bin"));
}

TEST_F(LauncherUpdateTest, ReinstallClearsTheGameButKeepsThePlayersFoldersAndItself) {
  params_->reinstall = true;
  dir_.Write("game/Personal/Global.cfg", "settings");
  dir_.Write("game/Data/Mods/addon.pak", "mod");
  dir_.Write("game/Data/other.pak", "data");
  dir_.Write("game/MyPersonalShots/a.png", "shot");
  dir_.Write("game/Patches/Torrents/p1.torrent", "t");
  // A link in the game folder points outside it, to check that clearing removes the link and does
  // not follow it.
  fs::create_symlink(dir_ / "outside", game_ + "/link");
  dir_.Write("outside/keep.txt", "outside");
  EXPECT_EQ(Run(), (Names{"LauncherUpdate.OnNeedUpdate", "LauncherUpdate.OnUpdated"}));
  EXPECT_EQ(Read("game/Personal/Global.cfg"), "settings");
  EXPECT_EQ(Read("game/Data/Mods/addon.pak"), "mod");
  EXPECT_EQ(Read("game/MyPersonalShots/a.png"), "shot");
  EXPECT_FALSE(fs::exists(game_ + "/Data/other.pak"));
  EXPECT_FALSE(fs::exists(game_ + "/bin/other.dll"));
  EXPECT_FALSE(fs::exists(game_ + "/Patches/Torrents"));
  // The torrent beside the running copy goes, while the running copy itself is kept and installed.
  EXPECT_FALSE(fs::exists(game_ + "/Patches/Temp/LAUNCHERabc123/Launcher.torrent"));
  EXPECT_FALSE(fs::is_symlink(game_ + "/link"));
  EXPECT_EQ(Read("outside/keep.txt"), "outside") << "a link is removed, not followed";
  EXPECT_EQ(Read(std::string(kSource) + "/Launcher.exe"), kElf) << "the running copy stays";
  EXPECT_EQ(Read("game/bin/Launcher.exe"), kElf);
  EXPECT_TRUE(IsExecutable(game_ + "/bin/Launcher.exe"));
  EXPECT_EQ(Read("game/Profiles/game.version"), "new version");
}

// A game folder reached through a link (kept on another disk) is cleared where the link leads;
// the link itself stays the way to it.
TEST_F(LauncherUpdateTest, ReinstallOfALinkedGameFolderClearsWhereItLeads) {
  params_->reinstall = true;
  // The game folder is moved to "disk", and "game" becomes a directory link to it.
  fs::rename(game_, dir_ / "disk");
  fs::create_directory_symlink(dir_ / "disk", game_);
  // substr(4) drops the leading "game", so the working directory becomes
  // disk/Patches/Temp/LAUNCHERabc123/Launcher, the real folder behind the link.
  ASSERT_EQ(chdir((dir_ / ("disk" + std::string(kSource).substr(4))).c_str()), 0);
  EXPECT_EQ(Run(), (Names{"LauncherUpdate.OnNeedUpdate", "LauncherUpdate.OnUpdated"}));
  EXPECT_TRUE(fs::is_symlink(game_));
  EXPECT_FALSE(fs::exists(dir_ / "disk/bin/other.dll"));
  EXPECT_EQ(Read("disk/bin/Launcher.exe"), kElf);
  EXPECT_EQ(Read("disk/Profiles/game.version"), "new version");
}

// A file another program holds is named to the page, and neither an update nor a reinstall
// copies or deletes anything then.
TEST_F(LauncherUpdateTest, AFileHeldByAnotherIsReportedAndNothingChanges) {
  struct Case {
    const char* name;
    // A pointer to member picks which AppParams flag a case turns on.
    bool AppParams::*mode;
    const char* held;
  };
  const Case cases[] = {
      {.name = "an update, the launcher held",
       .mode = &AppParams::update,
       .held = "game/bin/Launcher.exe"},
      {.name = "a reinstall, a game file held",
       .mode = &AppParams::reinstall,
       .held = "game/Data/other.pak"},
  };
  dir_.Write("game/Data/other.pak", "data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.Page().Clear();
    // Both flags are cleared on each round so that only the case's own mode is on.
    params_->update = params_->reinstall = false;
    params_.Get()->*c.mode = true;
    const std::string held = dir_ / c.held;
    // The exclusive flock is held across Run and released only after it. O_CLOEXEC keeps the
    // descriptor out of any process that gets started.
    int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(Run(), (Names{"LauncherUpdate.OnNeedUpdate", "LauncherUpdate.OnLockedFiles"}));
    close(fd);
    // The last page call names exactly the held path, as one argument.
    EXPECT_EQ(window_.Page().Last()->args, Names{held});
    // Every file, including the version file in the download, is as SetUp and the case left it.
    EXPECT_EQ(Read("game/bin/Launcher.exe"), "old launcher");
    EXPECT_EQ(Read("game/bin/other.dll"), "kept");
    EXPECT_EQ(Read("game/Data/other.pak"), "data");
    EXPECT_EQ(Read("game/Profiles/game.version"), "old version");
    EXPECT_TRUE(fs::exists(source_ + "/game.version"));
  }
}

TEST_F(LauncherUpdateTest, DropTempRemovesTheDownloadOnlyInsidePatchesTemp) {
  struct Case {
    std::string target;
    bool removed;
  };
  // Only the download folder itself is removed. Profiles, Patches/Temp itself, and a path whose
  // ".." steps lead back to bin are kept.
  const Case cases[] = {
      {"game/Patches/Temp/LAUNCHERabc123", true},
      {"game/Profiles", false},
      {"game/Patches/Temp", false},
      {"game/Patches/Temp/../../bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // These are made again on each round because the previous round removed them.
    dir_.Write("game/Patches/Launcher/old/Launcher.exe", "x");
    dir_.Write("game/Patches/Launcher.torrent", "t");
    fs::create_directories(dir_ / "game/Patches/Temp/LAUNCHERabc123");
    window_.Page().Clear();
    params_->droptemp = true;
    params_->targetDir = Wide(dir_ / c.target);
    // In every case, the clean-up first reports that the temp folder is being deleted and then
    // that no update is needed.
    EXPECT_EQ(Run(), (Names{"LauncherUpdate.OnDeleteTempDir", "LauncherUpdate.OnNoNeedUpdate"}));
    EXPECT_EQ(!fs::exists(dir_ / c.target), c.removed);
    // Patches/Launcher and Patches/Launcher.torrent go whatever the target is.
    EXPECT_FALSE(fs::exists(game_ + "/Patches/Launcher"));
    EXPECT_FALSE(fs::exists(game_ + "/Patches/Launcher.torrent"));
    EXPECT_EQ(Read("game/bin/Launcher.exe"), "old launcher");
    EXPECT_EQ(Read("game/Profiles/game.version"), "old version");
    // Nothing else was in the temporary folder: it goes with the last download in it.
    EXPECT_EQ(fs::exists(dir_ / "game/Patches/Temp"), !c.removed);
  }
}

// The clean-up after an update removes a link as a link: neither "Patches/Launcher" nor a link
// below it leads the delete into the folder it points to.
TEST_F(LauncherUpdateTest, DropTempNeverDeletesThroughALink) {
  struct Case {
    const char* name;
    const char* link;  // made in place of this folder, pointing to "outside"
  };
  const Case cases[] = {
      {"the download folder is a link", "game/Patches/Launcher"},
      {"a link inside the download folder", "game/Patches/Launcher/old"},
      {"a link inside the temporary folder", "game/Patches/Temp/LAUNCHERabc123/out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("outside/kept.txt", "outside");
    dir_.Write("game/Patches/Launcher/file.txt", "x");
    // Whatever stands where the link goes, including a link left by the previous round, is removed
    // first, and its parent is made for the nested cases.
    fs::remove_all(dir_ / c.link);
    fs::create_directories(fs::path(dir_ / c.link).parent_path());
    fs::create_symlink(dir_ / "outside", dir_ / c.link);
    window_.Page().Clear();
    params_->droptemp = true;
    params_->targetDir = Wide(dir_ / "game/Patches/Temp/LAUNCHERabc123");
    Run();
    // symlink_status checks the link itself, so a link still present counts even though its target
    // exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / c.link)));
    EXPECT_EQ(Read("outside/kept.txt"), "outside");
  }
}

TEST(LauncherInstall, ProtectedFolders) {
  struct Case {
    const char* path;
    bool isProtected;
  };
  const Case cases[] = {
      {"/g/Personal", true},   {"/g/MyPERSONALstuff/", true},
      {"/g/Data/Mods", true},  {"/g/userdata/oldmods", true},
      {"Data/Mods", true},     {"/g/Mods", false},
      {"/g/Data/Maps", false}, {"/g/bin", false},
      {"mods", false},
  };
  for (const Case& c : cases) {
    // The examples show that a name holding "personal" in any case is protected, with or without a
    // trailing slash. Data/Mods is protected, and so is userdata/oldmods, while a top-level Mods,
    // a bare "mods" and other Data subfolders are not.
    EXPECT_EQ(LauncherInstall::IsProtectedFolder(c.path), c.isProtected) << c.path;
  }
}

}  // namespace
