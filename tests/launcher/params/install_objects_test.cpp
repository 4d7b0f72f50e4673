// One launcher per game install and user: which install a launcher belongs to, and where its
// objects are.

#include "launcher/params/install_objects.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "basic/str_proc.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using TestSupport::ScopedEnv;
using TestSupport::TempDir;

// Converts the UTF-8 test paths into the wide text that AppParams fields hold.
nstl::wstring W(const std::string& text) { return StrProc::WideFromStd(text); }

// Builds two game trees, games/a/bin and games/b/bin, and a link-to-a symlink, so the tests can
// check that a root reached through a link resolves to the same install. The working directory is
// saved and put back because RootOf changes it.
class InstallObjectsTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(temp_ / "games/a/bin");
    std::filesystem::create_directories(temp_ / "games/b/bin");
    std::filesystem::create_directory_symlink(temp_ / "games/a", temp_ / "link-to-a");
    char cwd[PATH_MAX];
    // A null result from getcwd fails the fixture before any test body runs.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
  }
  void TearDown() override { ASSERT_EQ(chdir(savedCwd_.c_str()), 0); }

  // The install of a launcher that runs in `bin` with `params` arranged by `arrange`.
  template <class Arrange>
  std::string RootOf(const std::string& bin, Arrange arrange) {
    // InstallRoot gets params with no path filled in, so the working directory is what places the
    // launcher; each call enters bin first.
    EXPECT_EQ(chdir(bin.c_str()), 0) << bin;
    Strong<AppParams> params(new AppParams);
    arrange(*params);
    return InstallObjects::InstallRoot(*params);
  }

  TempDir temp_;
  std::string savedCwd_;
};

TEST_F(InstallObjectsTest, TheInstallIsTheCanonicalGameRootOrTheUpdateTarget) {
  const std::string a = std::filesystem::canonical(temp_ / "games/a");
  const std::string b = std::filesystem::canonical(temp_ / "games/b");
  auto plain = [](AppParams&) {};
  EXPECT_EQ(RootOf(temp_ / "games/a/bin", plain), a);
  EXPECT_EQ(RootOf(temp_ / "link-to-a/bin", plain), a);
  EXPECT_EQ(RootOf(temp_ / "games/b/bin", plain), b);
  // A self-update runs from a temporary copy and works on its target.
  for (bool update : {true, false}) {
    // With update or reinstall set, targetDir decides the install. The launcher runs in b/bin, yet
    // the root is a, even though targetDir reaches a through the link.
    EXPECT_EQ(RootOf(temp_ / "games/b/bin",
                     [&](AppParams& p) {
                       (update ? p.update : p.reinstall) = true;
                       p.targetDir = W(temp_ / "link-to-a");
                     }),
              a);
  }
  // "droptemp" names the folder to remove, not the game.
  EXPECT_EQ(RootOf(temp_ / "games/b/bin",
                   [&](AppParams& p) {
                     // droptemp also sets targetDir, but the root stays b, the tree the launcher
                     // runs in.
                     p.droptemp = true;
                     p.targetDir = W(temp_ / "games/a");
                   }),
            b);
}

TEST_F(InstallObjectsTest, ObjectsCarryTheDigestInTheRuntimeFolder) {
  const std::string runtime = temp_ / "run";
  std::filesystem::create_directory(runtime);
  // The runtime folder is redirected into the temporary tree for this test only.
  ScopedEnv env("XDG_RUNTIME_DIR", runtime);
  ASSERT_EQ(chdir((temp_ / "games/a/bin").c_str()), 0);
  Strong<AppParams> params(new AppParams);
  const std::string digest = InstallObjects::Digest(InstallObjects::InstallRoot(*params));
  // The digest is 12 lowercase hex characters, and it differs between installs a and b.
  EXPECT_EQ(digest.size(), 12u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
  EXPECT_NE(digest, InstallObjects::Digest(std::filesystem::canonical(temp_ / "games/b")));
  // The lock path, both mapped-file paths and the digest all sit in XDG_RUNTIME_DIR. Launchers of
  // different installs therefore get separate names.
  EXPECT_EQ(InstallObjects::InstanceLockPath(*params),
            runtime + "/Global_Launcher-" + digest + ".lock");
  EXPECT_EQ(InstallObjects::LauncherMapFilePath(*params), runtime + "/LauncherMapFile-" + digest);
  EXPECT_EQ(InstallObjects::GameMapFilePath(*params), runtime + "/LauncherGameMapFile-" + digest);
}

}  // namespace
