// The operator's publishing tool, run as an operator runs it, and what it writes read back with
// the launcher's own readers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "basic/str_proc.h"
#include "gamebase/game_version.h"
#include "launcher/transfer/documents/patch_documents.h"
#include "launcher/transfer/torrent/torrent_lt.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::ChildProcess;
using TestSupport::TempDir;

constexpr std::chrono::milliseconds kTimeout(60000);
constexpr char kSeed[] = "http://127.0.0.1:1/game/";

int Compare(const nstl::string& a, const nstl::string& b) {
  // The versions published here differ in their last part only.
  std::string x = a.c_str(), y = b.c_str();
  return x == y ? 0 : (x < y ? -1 : 1);
}

class PublishTool : public testing::Test {
 protected:
  void SetUp() override {
    temp_.Write("t0/readme.txt", "version 0\n");
    temp_.Write("t0/data/a.txt", std::string(70000, 'a'));
    temp_.Write("t0/Personal/Global.cfg", "a player's own file\n");
    fs::copy(temp_ / "t0", temp_ / "t1", fs::copy_options::recursive);
    temp_.Write("t1/data/a.txt", std::string(70000, 'b'));
    temp_.Write("t1/data/maps/b.map", "new in 1\n");
    fs::copy(temp_ / "t1", temp_ / "t2", fs::copy_options::recursive);
    const std::string tool = temp_.Write("t2/bin/tool.sh", "#!/bin/sh\n");
    chmod(tool.c_str(), 0755);
    temp_.Write("launcher/Launcher.exe", "the launcher");
    sync_ = temp_.Write("SyncVersion.exe", "the patch program");
    key_ = GameTest::DemoKeyPath("version_private.der");
  }

  // The tool's exit code; its standard output and error together in `output_`.
  int Run(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", PUBLISH_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child;
    EXPECT_TRUE(child.Start(argv, temp_.Path(), {}));
    int status = 0;
    EXPECT_TRUE(child.Wait(kTimeout, &status));
    output_ = child.Output();
    return ChildProcess::ExitCode(status);
  }

  int PublishServer(const std::string& out, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"server", temp_ / out, kSeed, key_, temp_ / "launcher", sync_};
    args.insert(args.end(), extra.begin(), extra.end());
    if (extra.empty() || extra[0] == "--minimal") {
      for (const char* v : {"1.0.0.0=t0", "1.0.0.1=t1", "1.0.0.2=t2"}) {
        const std::string text = v;
        args.push_back(text.substr(0, 8) + (temp_ / text.substr(8)));
      }
    }
    return Run(args);
  }

  // A server document read as the launcher reads it; null when it would not be.
  template <class Type>
  static Strong<Type> Document(const std::string& path) {
    const std::string bytes = TempDir::Read(path);
    return Type::Load(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
  }

  static std::set<std::string> TorrentFiles(const lt::torrent_info& torrent) {
    std::set<std::string> files;
    for (lt::file_index_t i : torrent.files().file_range())
      files.insert(torrent.files().file_path(i));
    return files;
  }

  // Every file of a version file with its flags; the body is read without its signature, so
  // this works whatever key the build checks with.
  static std::map<std::string, int> FlagsOf(const std::string& path) {
    const std::string bytes = TempDir::Read(path);
    std::map<std::string, int> flags;
    if (bytes.size() < 4) return flags;
    const uint32_t size = uint8_t(bytes[0]) | uint8_t(bytes[1]) << 8 | uint8_t(bytes[2]) << 16 |
                          uint32_t(uint8_t(bytes[3])) << 24;
    if (bytes.size() - 4 < size) return flags;
    Strong<Game::GameVersion5> version(new Game::GameVersion5("/"));
    if (!version->ParseBody(reinterpret_cast<const uint8_t*>(bytes.data()) + 4, size)) return flags;
    for (const Strong<Game::GameFolder>& folder : version->GetFolders()) {
      for (const Strong<Game::GameFolder::Content>& entry : folder->contents) {
        flags[std::string(folder->name.c_str()) + entry->name.c_str()] = entry->flags;
      }
    }
    return flags;
  }
  TempDir temp_;
  std::string sync_, key_, output_;
};

// The minimal install: files at or below a --minimal path are marked (3), the others are not (1)
// and come with the full install. Without --minimal every file is minimal, as before.
TEST_F(PublishTool, MarksTheFilesOfTheMinimalInstall) {
  struct Case {
    const char* what;
    std::vector<std::string> minimal;
    std::map<std::string, int> flags;
  };
  const std::map<std::string, int> all = {
      {"bin/tool.sh", 3}, {"data/a.txt", 3}, {"data/maps/b.map", 3}, {"readme.txt", 3}};
  const Case cases[] = {
      {"no --minimal", {}, all},
      {"a folder and a file",
       {"--minimal", "bin", "--minimal", "readme.txt"},
       {{"bin/tool.sh", 3}, {"data/a.txt", 1}, {"data/maps/b.map", 1}, {"readme.txt", 3}}},
      {"a folder with its slash, whose sub-folders come along",
       {"--minimal", "data/"},
       {{"bin/tool.sh", 1}, {"data/a.txt", 3}, {"data/maps/b.map", 3}, {"readme.txt", 1}}},
      {"a sub-folder and a file beside it",
       {"--minimal", "data/maps", "--minimal", "data/a.txt"},
       {{"bin/tool.sh", 1}, {"data/a.txt", 3}, {"data/maps/b.map", 3}, {"readme.txt", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"version", temp_ / "t2", "1.0.0.2", key_,
                                     temp_ / "game.version"};
    args.insert(args.end(), c.minimal.begin(), c.minimal.end());
    ASSERT_EQ(Run(args), 0) << output_;
    EXPECT_EQ(FlagsOf(temp_ / "game.version"), c.flags);

    fs::remove_all(temp_ / "server");
    ASSERT_EQ(PublishServer("server", c.minimal), 0) << output_;
    // Every version file the server serves marks the same files.
    EXPECT_EQ(FlagsOf(temp_ / "server/game.version"), c.flags);
    EXPECT_EQ(FlagsOf(temp_ / "server/Launcher/game.version"), c.flags);
    std::map<std::string, int> older = c.flags;
    older.erase("bin/tool.sh");  // new in 1.0.0.2
    EXPECT_EQ(FlagsOf(temp_ / "server/patch_1.0.0.0_1.0.0.1/game.version"), older);
  }
}

TEST_F(PublishTool, PublishesAChainThatTheLauncherReadsBack) {
  ASSERT_EQ(PublishServer("server"), 0) << output_;
  const std::string server = temp_ / "server";

  Strong<CurrentVersion> current = Document<CurrentVersion>(server + "/CurrentVersion.xdb");
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->gameVersion == L"1.0.0.2");
  EXPECT_TRUE(current->launcherVersion.empty());

  Strong<PatchesTree> history = Document<PatchesTree>(server + "/PatchesHistory.xdb");
  ASSERT_TRUE(history);
  nstl::vector<PatchesTree::Edge> chain;
  nstl::wstring newest;
  ASSERT_TRUE(
      PatchesTree::FindChain(*history, L"1.0.0.0", true, "1.0.0.2", &Compare, &chain, &newest));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_TRUE(newest == L"1.0.0.2");

  // Each patch: its torrent, named after its folder, with the data, the version file and the
  // patch program, seeded from the base URL by the rule base + name + "/" + path.
  const char* names[] = {"patch_1.0.0.0_1.0.0.1", "patch_1.0.0.1_1.0.0.2"};
  for (size_t i = 0; i < chain.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string name = names[i];
    EXPECT_TRUE(chain[i].torrentFile == StrProc::Wide(nstl::string((name + ".torrent").c_str())));
    std::shared_ptr<const lt::torrent_info> torrent =
        TorrentFile::Load(server + "/" + name + ".torrent");
    ASSERT_TRUE(torrent);
    EXPECT_EQ(torrent->name(), name);
    const std::set<std::string> expected = {name + "/game_" + name + "_.patch",
                                            name + "/game.version", name + "/SyncVersion.exe"};
    EXPECT_EQ(TorrentFiles(*torrent), expected);
    ASSERT_EQ(torrent->web_seeds().size(), 1u);
    EXPECT_EQ(torrent->web_seeds()[0].url, kSeed);
    for (const std::string& file : expected) EXPECT_TRUE(fs::exists(server + "/" + file)) << file;
  }

  // The full image holds the newest tree relative to the game root, the player's files left
  // out; the launcher's torrent holds the launcher and the newest version file.
  std::shared_ptr<const lt::torrent_info> full = TorrentFile::Load(server + "/Full.torrent");
  ASSERT_TRUE(full);
  EXPECT_EQ(TorrentFiles(*full),
            (std::set<std::string>{"Full/bin/tool.sh", "Full/data/a.txt", "Full/data/maps/b.map",
                                   "Full/readme.txt"}));
  std::shared_ptr<const lt::torrent_info> launcher =
      TorrentFile::Load(server + "/Launcher.torrent");
  ASSERT_TRUE(launcher);
  EXPECT_EQ(TorrentFiles(*launcher),
            (std::set<std::string>{"Launcher/Launcher.exe", "Launcher/game.version"}));

  // The version file lists the tree and verifies, when this build checks with the demo key.
  if (GameTest::BuiltInKeyIsDemo()) {
    const std::string root = (temp_ / "t2") + "/";
    Strong<Game::GameVersion5> version(new Game::GameVersion5(root.c_str()));
    const std::string bytes = TempDir::Read(server + "/game.version");
    ASSERT_TRUE(
        version->Parse(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size())));
    EXPECT_TRUE(version->GetVersion() == L"1.0.0.2");
    EXPECT_EQ(version->GetContentCount(), 4u);
    nstl::string failed;
    EXPECT_EQ(version->Check(&failed, false), Game::kCheckOk) << failed.c_str();
  }
}

// Every file below `folder` with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = TempDir::Read(entry.path().string());
    }
  }
  return files;
}

// A new release must not strand a download of an earlier patch: what a player downloads keeps
// its bytes (and so its torrent's info hash) unless its own sources changed. The version files
// are signed with a random salt, so a plain second signature would change them all.
TEST_F(PublishTool, PublishingAgainRewritesOnlyWhatItsSourcesChanged) {
  ASSERT_EQ(PublishServer("server"), 0) << output_;
  const std::string server = temp_ / "server";
  const std::map<std::string, std::string> first = FilesBelow(server);

  ASSERT_EQ(PublishServer("server"), 0) << output_;
  EXPECT_TRUE(FilesBelow(server) == first);
  EXPECT_NE(output_.find("\n0 files written"), std::string::npos) << output_;

  // A new release: every patch of the earlier versions stays as it was; the documents, the
  // full image and the launcher's version file are of the new version.
  fs::copy(temp_ / "t2", temp_ / "t3", fs::copy_options::recursive);
  temp_.Write("t3/readme.txt", "version 3\n");
  auto publish = [&] {
    return Run({"server", server, kSeed, key_, temp_ / "launcher", sync_,
                "1.0.0.0=" + (temp_ / "t0"), "1.0.0.1=" + (temp_ / "t1"),
                "1.0.0.2=" + (temp_ / "t2"), "1.0.0.3=" + (temp_ / "t3")});
  };
  ASSERT_EQ(publish(), 0) << output_;
  const std::map<std::string, std::string> second = FilesBelow(server);
  for (const auto& [name, bytes] : first) {
    if (name.rfind("patch_", 0) != 0) continue;
    ASSERT_EQ(second.count(name), 1u) << name;
    EXPECT_TRUE(second.at(name) == bytes) << name << " changed";
  }
  for (const char* name : {"CurrentVersion.xdb", "PatchesHistory.xdb", "Full.torrent",
                           "game.version", "Launcher/game.version"}) {
    EXPECT_FALSE(second.at(name) == first.at(name)) << name << " stayed";
  }
  EXPECT_EQ(second.count("patch_1.0.0.2_1.0.0.3.torrent"), 1u);
  EXPECT_EQ(second.count("Full/readme.txt"), 1u);

  // One version rebuilt under its own number: its own patch is made again, the earlier ones
  // stay.
  temp_.Write("t3/data/a.txt", std::string(70000, 'c'));
  ASSERT_EQ(publish(), 0) << output_;
  const std::map<std::string, std::string> third = FilesBelow(server);
  for (const auto& [name, bytes] : second) {
    ASSERT_EQ(third.count(name), 1u) << name;
    const bool rebuilt = name.rfind("patch_1.0.0.2_1.0.0.3", 0) == 0 ||
                         name.rfind("Full", 0) == 0 || name.rfind("Launcher", 0) == 0 ||
                         name == "game.version";
    if (rebuilt && name != "Full/readme.txt" && name != "Full/data/maps/b.map" &&
        name != "Full/bin/tool.sh" && name != "Launcher/Launcher.exe" &&
        name != "patch_1.0.0.2_1.0.0.3/SyncVersion.exe") {
      EXPECT_FALSE(third.at(name) == bytes) << name << " stayed";
    } else {
      EXPECT_TRUE(third.at(name) == bytes) << name << " changed";
    }
  }
}

// --prepatch announces the newest version as the coming one: its patch is published, and the
// version before it stays current, so a running game can fetch it ahead.
TEST_F(PublishTool, AComingVersionIsPublishedWithoutBecomingCurrent) {
  ASSERT_EQ(Run({"server", temp_ / "server", kSeed, key_, temp_ / "launcher", sync_, "--prepatch",
                 "1.0.0.2", "1.0.0.0=" + (temp_ / "t0"), "1.0.0.1=" + (temp_ / "t1"),
                 "1.0.0.2=" + (temp_ / "t2")}),
            0)
      << output_;
  const std::string server = temp_ / "server";
  Strong<CurrentVersion> current = Document<CurrentVersion>(server + "/CurrentVersion.xdb");
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->gameVersion == L"1.0.0.1");
  EXPECT_TRUE(current->prepatchVersion == L"1.0.0.2");

  Strong<PatchesTree> history = Document<PatchesTree>(server + "/PatchesHistory.xdb");
  ASSERT_TRUE(history);
  nstl::vector<PatchesTree::Edge> chain;
  nstl::wstring newest;
  // An update stops at the current version; the coming one is a step further.
  ASSERT_TRUE(
      PatchesTree::FindChain(*history, L"1.0.0.0", true, "1.0.0.1", &Compare, &chain, &newest));
  EXPECT_EQ(chain.size(), 1u);
  ASSERT_TRUE(
      PatchesTree::FindChain(*history, L"1.0.0.1", false, "1.0.0.1", &Compare, &chain, &newest));
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_TRUE(chain[0].patchedTo == L"1.0.0.2");
  EXPECT_TRUE(fs::exists(server + "/patch_1.0.0.1_1.0.0.2.torrent"));

  // A repair brings the current version: the full image and its version file are of 1.0.0.1.
  std::shared_ptr<const lt::torrent_info> full = TorrentFile::Load(server + "/Full.torrent");
  ASSERT_TRUE(full);
  EXPECT_EQ(TorrentFiles(*full),
            (std::set<std::string>{"Full/data/a.txt", "Full/data/maps/b.map", "Full/readme.txt"}));
  EXPECT_EQ(FlagsOf(server + "/game.version").count("bin/tool.sh"), 0u);
  EXPECT_EQ(FlagsOf(server + "/Launcher/game.version").count("data/maps/b.map"), 1u);
}

// A refused plan leaves the server folder as it was, whatever step finds the fault: a file
// that the newest tree no longer has is found only at the second patch.
TEST_F(PublishTool, RefusesWhatItCannotPublishAndSaysWhyBeforeWritingAnything) {
  struct Case {
    const char* label;
    std::string reason;
  };
  const std::string tooLong(CurrentVersion::kMaxDocumentBytes, 'v');
  const std::vector<Case> cases = {
      {"BlankInAName", "holds a blank"},
      {"LinkOutOfTheTree", "a link that leaves the tree"},
      {"RemovedFile", "cannot remove files"},
      {"PublicKey", "public key"},
      {"FallingVersions", "the versions must rise"},
      {"UrlWithoutSlash", "must start with \"http://\" and end with \"/\""},
      {"NoLauncher", "holds no Launcher.exe"},
      {"MinimalNotThere", "--minimal data/mapz: no file of"},
      // Paths are whole components: "data/a" is not the start of "data/a.txt".
      {"MinimalPartOfAName", "--minimal data/a: no file of"},
      {"LauncherVersionTooLong", "CurrentVersion.xdb would be " +
                                     std::to_string(tooLong.size() + 151) +
                                     " bytes; the launcher reads at most " +
                                     std::to_string(CurrentVersion::kMaxDocumentBytes)},
      // A torrent would carry such a name changed, and the mirror would be asked for that.
      {"NotUtf8Name", "data/caf\\xe9.txt: the name is not valid UTF-8"},
      {"NameTheTorrentLayerChanges",
       "data/a\xe2\x80\xae"
       "b.txt: the torrent layer would change this name"},
      {"ShortKey", "the key has 512 bits"},
      {"ComingVersionNotTheNewest", "--prepatch 1.1: the coming version must be the newest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string label = c.label;
    TempDir trees;
    fs::copy(temp_ / "t0", trees / "a", fs::copy_options::recursive);
    fs::copy(temp_ / "t1", trees / "b", fs::copy_options::recursive);
    fs::copy(temp_ / "t2", trees / "c", fs::copy_options::recursive);
    fs::copy(temp_ / "launcher", trees / "launcher", fs::copy_options::recursive);
    // What the server already serves.
    trees.Write("out/CurrentVersion.xdb", "served");
    trees.Write("out/patch_1.0_1.1/game.version", "served");
    std::string key = key_, seed = kSeed;
    std::vector<std::string> extra;
    std::string first = "1.0=" + (trees / "a"), second = "1.1=" + (trees / "b"),
                third = "1.2=" + (trees / "c");
    if (label == "BlankInAName") trees.Write("c/data/a b.txt", "x");
    if (label == "LinkOutOfTheTree") fs::create_symlink("/etc/hostname", trees / "c/data/host");
    if (label == "RemovedFile") fs::remove(trees / "c/readme.txt");
    if (label == "PublicKey") key = GameTest::DemoKeyPath("version_public.der");
    if (label == "FallingVersions") third = "0.9=" + (trees / "c");
    if (label == "UrlWithoutSlash") seed = "http://127.0.0.1:1/game";
    if (label == "NoLauncher") fs::remove(trees / "launcher/Launcher.exe");
    if (label == "MinimalNotThere") extra = {"--minimal", "data/mapz"};
    if (label == "MinimalPartOfAName") extra = {"--minimal", "data/a"};
    if (label == "LauncherVersionTooLong") extra = {"--launcher-version", tooLong};
    if (label == "NotUtf8Name") trees.Write("c/data/caf\xe9.txt", "x");
    if (label == "NameTheTorrentLayerChanges")
      trees.Write(
          "c/data/a\xe2\x80\xae"
          "b.txt",
          "x");
    if (label == "ShortKey") key = trees.Write("short.der", GameTest::ShortPrivateKey());
    if (label == "ComingVersionNotTheNewest") extra = {"--prepatch", "1.1"};

    std::vector<std::string> args = {"server", trees / "out", seed, key, trees / "launcher", sync_};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {first, second, third});
    EXPECT_EQ(Run(args), 1);
    EXPECT_NE(output_.find(c.reason), std::string::npos) << output_;
    std::set<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(trees / "out")) {
      left.insert(fs::relative(entry.path(), trees / "out").string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"CurrentVersion.xdb", "patch_1.0_1.1",
                                           "patch_1.0_1.1/game.version"}));
    EXPECT_TRUE(TempDir::Read(trees / "out/CurrentVersion.xdb") == "served");
    EXPECT_TRUE(TempDir::Read(trees / "out/patch_1.0_1.1/game.version") == "served");
  }
}

}  // namespace
