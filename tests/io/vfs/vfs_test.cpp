/*
 * Tests CWinVFS: mounting zip packs found in packs/ and mods/addons/ under a root, and the
 * precedence among listed packs, suffix packs, ordinary packs and loose files. They also cover
 * names that ignore case and separator kind, refusing from disk any name that leaves the root,
 * listings, local copies, file entries, the file creator and the vfs_util helpers. The VfsTest
 * fixture owns a temporary folder used as the root and keeps in-memory pack bytes alive while a
 * mounted VFS may read them. The free helpers turn results into std types and take ownership of
 * streams and readers returned by the VFS.
 */
#include "io/vfs/vfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "basic/str_proc.h"
#include "io/vfs/vfs_util.h"
#include "io/zip/zip_readers.h"
#include "support/temp_dir.h"
#include "support/warning_capture.h"
#include "support/zip_builder.h"

namespace {

using NVFS::CWinVFS;
using TestSupport::Dos;
using TestSupport::ZipItem;

// Copies with the explicit size, so the length does not depend on a terminating nul.
std::string Std(const nstl::string& s) { return std::string(s.c_str(), s.size()); }

// Sorting makes the comparison independent of the order the VFS lists names in.
std::vector<std::string> Sorted(const nstl::vector<nstl::string>& names) {
  std::vector<std::string> out;
  for (const nstl::string& name : names) out.push_back(Std(name));
  std::sort(out.begin(), out.end());
  return out;
}

std::string Bytes(CDataStream* stream) {
  // Ownership is taken before the null check, so a null stream is fine and "<null>" tells a
  // missing file apart from an empty one.
  Strong<CDataStream> hold(stream);
  if (!stream) return "<null>";
  const uint8_t* begin = stream->GetReadBuffer();
  // A null read buffer gives an empty string rather than "<null>".
  return begin ? std::string(reinterpret_cast<const char*>(begin), stream->GetSize()) : "";
}

std::string ReadAll(IFileReader* reader) {
  Strong<IFileReader> hold(reader);
  if (!reader) return "<null>";
  std::string out;
  char buffer[256];
  while (uint32_t got = reader->Read(buffer, sizeof buffer)) out.append(buffer, got);
  return out;
}

// Sets the file's last write time to the given local time.
void SetWriteTime(const std::string& path, int year, int month, int day, int hour = 12) {
  // Zeroed fields give minute and second 0; tm_isdst -1 lets mktime pick daylight time itself, so
  // the result is that local wall time. For 2015, 6, 1 the fields are year 115, month 5, day 1.
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_isdst = -1;
  struct timespec times[2];
  // Access and modification times are both set to the same second.
  times[0].tv_sec = times[1].tv_sec = mktime(&local);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class VfsTest : public ::testing::Test {
 protected:
  // Trailing slash, as CreateWinVFS expects a folder root.
  std::string Root() const { return dir_.Path() + "/"; }

  Strong<CWinVFS> Make(const std::string& root, const std::string& suffix = "",
                       const std::vector<std::string>& listed = {}) {
    nstl::vector<nstl::string> names;
    for (const std::string& name : listed) names.push_back(nstl::string(name.c_str()));
    return Strong<CWinVFS>(NVFS::CreateWinVFS(root.c_str(), suffix.c_str(), names));
  }
  Strong<CWinVFS> Make() { return Make(Root()); }

  // Mounts a pack made in memory; its bytes live as long as the test.
  bool Mount(CWinVFS* vfs, const wchar_t* name, const std::vector<ZipItem>& items,
             uint32_t priority = 0) {
    // A std::list never moves its strings, so the ranges already handed to AddArchive stay valid
    // as more packs are added.
    const std::string& bytes = packs_.emplace_back(TestSupport::BuildZip(items));
    MemoryRange range;
    range.begin = reinterpret_cast<const uint8_t*>(bytes.data());
    range.end = range.begin + bytes.size();
    // False when the pack has no entries, as PackWithoutEntriesIsNotMounted shows.
    return vfs->AddArchive(nstl::wstring(name), priority, &range);
  }
  void WritePack(const std::string& relative, const std::vector<ZipItem>& items) {
    dir_.Write(relative, TestSupport::BuildZip(items));
  }

  // "<null>" when no file answers to the name.
  static std::string Read(NVFS::IVFS* vfs, const char* name) { return Bytes(vfs->OpenFile(name)); }

  TestSupport::TempDir dir_;
  std::list<std::string> packs_;
};

// Mounting ----------------------------------------------------------------------------------

TEST_F(VfsTest, MountsEveryPakOfPacksAndModsAddons) {
  // Only .pak files lying directly in packs/ or mods/addons/ are mounted; the .zip, the one in a
  // subfolder and the one at the root are not.
  WritePack("packs/a.pak", {{"a.txt", "A"}});
  WritePack("mods/addons/b.pak", {{"b.txt", "B"}});
  WritePack("packs/c.zip", {{"c.txt", "C"}});
  WritePack("packs/deeper/d.pak", {{"d.txt", "D"}});
  WritePack("e.pak", {{"e.txt", "E"}});
  Strong<CWinVFS> vfs = Make();
  EXPECT_EQ(Read(vfs.Get(), "a.txt"), "A");
  EXPECT_EQ(Read(vfs.Get(), "b.txt"), "B");
  EXPECT_FALSE(vfs->Exists("c.txt"));
  EXPECT_FALSE(vfs->Exists("d.txt"));
  EXPECT_FALSE(vfs->Exists("e.txt"));
  nstl::wstring mounted;
  StrProc::MultiByteToWide(&mounted, (Root() + "packs/a.pak").c_str());
  // A mounted pack is found under its full path as a wide string, not under its path relative to
  // the root.
  EXPECT_NE(vfs->FindArchive(mounted), nullptr);
  EXPECT_EQ(vfs->FindArchive(L"packs/a.pak"), nullptr);
}

TEST_F(VfsTest, RootWithMaskMountsOnlyMatchingPacks) {
  WritePack("packs/a.pak", {{"a.txt", "A"}});
  WritePack("packs/c.zip", {{"c.txt", "C"}});
  WritePack("mods/addons/D.ZIP", {{"d.txt", "D"}});
  // A mask after the root replaces the default .pak one and matches regardless of case, as D.ZIP
  // shows; GetRoot gives the root without the mask.
  Strong<CWinVFS> vfs = Make(Root() + "*.zip");
  EXPECT_FALSE(vfs->Exists("a.txt"));
  EXPECT_EQ(Read(vfs.Get(), "c.txt"), "C");
  EXPECT_EQ(Read(vfs.Get(), "d.txt"), "D");
  nstl::string root;
  vfs->GetRoot(&root);
  EXPECT_EQ(Std(root), Root());
}

TEST_F(VfsTest, PackFoldersAreFoundWhateverTheirCase) {
  // The pack folders are spelled with other letter case than the mounting code looks for.
  WritePack("Packs/a.pak", {{"a.txt", "A"}});
  WritePack("Mods/AddOns/b.pak", {{"b.txt", "B"}});
  Strong<CWinVFS> vfs = Make();
  EXPECT_EQ(Read(vfs.Get(), "a.txt"), "A");
  EXPECT_EQ(Read(vfs.Get(), "b.txt"), "B");
}

TEST_F(VfsTest, SuffixPackBeatsNewerOrdinaryEntryAndLooseFile) {
  WritePack("packs/base.pak", {{"x.txt", "base", Dos(2020, 1, 1)}});
  WritePack("mods/addons/extra_hd.pak", {{"x.txt", "hd", Dos(1999, 1, 1)}});
  dir_.Write("x.txt", "loose");  // written now: newer than both
  // Ends with "_hd.pak", so extra_hd.pak wins though its entry is the oldest and the loose file
  // was just written.
  Strong<CWinVFS> vfs = Make(Root(), "_hd.pak");
  EXPECT_EQ(Read(vfs.Get(), "x.txt"), "hd");
  NVFS::FileInfo info;
  ASSERT_TRUE(vfs->GetFileInfo(&info, "x.txt"));
  // The reported time is that of the winning entry.
  EXPECT_EQ(info.lastWriteTime, Dos(1999, 1, 1));
}

TEST_F(VfsTest, ListedPackBeatsSuffixPack) {
  WritePack("packs/extra_hd.pak", {{"x.txt", "hd", Dos(2020, 1, 1)}});
  WritePack("packs/Special.pak", {{"x.txt", "listed", Dos(1990, 1, 1)}});
  // The listed name matches Special.pak regardless of case, and the listed pack beats the suffix
  // pack despite its older entry.
  Strong<CWinVFS> vfs = Make(Root(), "_hd.pak", {"packs/special.pak"});
  EXPECT_EQ(Read(vfs.Get(), "x.txt"), "listed");
  Strong<NVFS::IDataFileWrap> entry(vfs->GetFileEntry("x.txt"));
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->IsListed());
}

TEST_F(VfsTest, OrdinaryPacksTakeTheNewerEntryThenTheFirstMounted) {
  struct Case {
    uint32_t first, second;
    const char* winner;
  } cases[] = {
      {Dos(2001, 1, 1), Dos(2002, 1, 1), "second"},
      {Dos(2002, 1, 1), Dos(2001, 1, 1), "first"},
      {Dos(2002, 1, 1), Dos(2002, 1, 1), "first"},
  };
  for (const Case& c : cases) {
    Strong<CWinVFS> vfs = Make();
    ASSERT_TRUE(Mount(vfs.Get(), L"first.pak", {{"n.txt", "first", c.first}}));
    // The upper-case N.TXT is the same name as n.txt. Newer wins, so the first case gives second;
    // on the tied third case the first mounted keeps it.
    ASSERT_TRUE(Mount(vfs.Get(), L"second.pak", {{"N.TXT", "second", c.second}}));
    EXPECT_EQ(Read(vfs.Get(), "n.txt"), c.winner) << c.first << " " << c.second;
  }
}

TEST_F(VfsTest, PacksAreMountedInNameOrderWhateverOrderTheyWereMadeIn) {
  // Eight packs hold one name with one time: the first by name keeps it, letter case aside,
  // however the disk lists them.
  const std::vector<std::string> names = {"a", "B", "c", "D", "e", "f", "G", "h"};
  const std::vector<std::vector<size_t>> orders = {
      {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {5, 2, 7, 0, 3, 6, 1, 4}};
  for (const std::vector<size_t>& order : orders) {
    TestSupport::TempDir dir;
    for (size_t i : order) {
      for (const char* folder : {"packs/", "mods/addons/"}) {
        dir.Write(folder + names[i] + ".pak",
                  TestSupport::BuildZip({{"same.txt", folder + names[i], Dos(2003, 3, 3)}}));
      }
    }
    // Equal times leave the first mounted as winner, so packs/a winning means packs/ is mounted
    // before mods/addons/ and names sort with case ignored, B falling between a and c.
    Strong<CWinVFS> vfs = Make(dir.Path() + "/");
    EXPECT_EQ(Read(vfs.Get(), "same.txt"), "packs/a")
        << "made in order " << ::testing::PrintToString(order);
  }
}

TEST_F(VfsTest, PackWithoutEntriesIsNotMounted) {
  Strong<CWinVFS> vfs = Make();
  // A pack with no entries is refused and cannot be found afterwards.
  EXPECT_FALSE(Mount(vfs.Get(), L"empty.pak", {}));
  EXPECT_EQ(vfs->FindArchive(L"empty.pak"), nullptr);
  EXPECT_TRUE(Mount(vfs.Get(), L"full.pak", {{"f", "x"}}));
  EXPECT_NE(vfs->FindArchive(L"full.pak"), nullptr);
}

// Names -------------------------------------------------------------------------------------

TEST_F(VfsTest, NamesIgnoreCaseAndSeparatorKind) {
  Strong<CWinVFS> vfs = Make();
  // The entry is stored with a backslash and mixed case; every spelling below must find it.
  ASSERT_TRUE(Mount(vfs.Get(), L"ui.pak", {{"UI\\Main.HTM", "page", Dos(2010, 1, 1), true}}));
  // A leading slash is dropped before lookup.
  for (const char* name : {"ui/main.htm", "UI\\Main.HTM", "Ui/MAIN.htm", "/ui/main.htm"}) {
    EXPECT_EQ(Read(vfs.Get(), name), "page") << name;
  }
  const std::string full = Root() + "ui/main.htm";
  // The root's own absolute path, followed by the name, also reaches the entry.
  EXPECT_EQ(Read(vfs.Get(), full.c_str()), "page");
}

TEST_F(VfsTest, EntryNamesBelowTheRootAreStrippedOfIt) {
  // A relative root: entries whose names begin with it have it stripped.
  Strong<CWinVFS> vfs = Make("Resources/");
  ASSERT_TRUE(Mount(vfs.Get(), L"res.pak", {{"Resources/a.txt", "a"}, {"b.txt", "b"}}));
  EXPECT_EQ(Read(vfs.Get(), "a.txt"), "a");
  EXPECT_EQ(Read(vfs.Get(), "resources\\b.txt"), "b");
  // "Res" is only the start of the root's name, not the root, so nothing is found under it.
  EXPECT_FALSE(vfs->Exists("Res"));
}

TEST_F(VfsTest, ZeroLengthAndFolderEntriesAreHidden) {
  Strong<CWinVFS> vfs = Make();
  ASSERT_TRUE(Mount(vfs.Get(), L"p.pak",
                    {{"empty.txt", ""},
                     {"dir/", "", Dos(2010, 1, 1), false, 0x10},
                     {"odd/", "folder data", Dos(2010, 1, 1), false, 0x10},
                     {"dir/f.txt", "f"}}));
  EXPECT_FALSE(vfs->Exists("empty.txt"));
  EXPECT_FALSE(vfs->Exists("dir/"));
  EXPECT_FALSE(vfs->Exists("odd/"));
  EXPECT_TRUE(vfs->Exists("dir/f.txt"));
  nstl::vector<nstl::string> out;
  vfs->FindFiles(&out, "", "*.*", true, 0);
  EXPECT_EQ(Sorted(out), std::vector<std::string>({"dir/f.txt"}));
  vfs->ListFolder(&out, "");
  // Folder entries are hidden as files, but their names still show up as folders, without the
  // trailing slash.
  EXPECT_EQ(Sorted(out), std::vector<std::string>({"dir", "odd"}));
}

// Loose files -------------------------------------------------------------------------------

TEST_F(VfsTest, NewerLooseFileBeatsOrdinaryEntryAndOlderDoesNot) {
  Strong<CWinVFS> vfs = Make();
  ASSERT_TRUE(
      Mount(vfs.Get(), L"p.pak",
            {{"newer.txt", "pack", Dos(2010, 1, 1)}, {"older.txt", "pack", Dos(2010, 1, 1)}}));
  // The loose file counts only when its write time is later than the pack entry's.
  SetWriteTime(dir_.Write("newer.txt", "disk"), 2015, 6, 1);
  SetWriteTime(dir_.Write("older.txt", "disk"), 2005, 6, 1);
  EXPECT_EQ(Read(vfs.Get(), "newer.txt"), "disk");
  EXPECT_EQ(Read(vfs.Get(), "older.txt"), "pack");
  NVFS::FileInfo info;
  ASSERT_TRUE(vfs->GetFileInfo(&info, "newer.txt"));
  // Size and time come from the disk file: four bytes of "disk", with the time in DOS form.
  EXPECT_EQ(info.size, 4u);
  EXPECT_EQ(info.lastWriteTime, Dos(2015, 6, 1));
}

TEST_F(VfsTest, CreatorMakesTheNextLookupLookAtTheDiskAgain) {
  Strong<CWinVFS> vfs = Make();
  ASSERT_TRUE(Mount(vfs.Get(), L"p.pak", {{"p.txt", "pack", Dos(2010, 1, 1)}}));
  SetWriteTime(dir_.Write("p.txt", "old"), 2005, 1, 1);
  EXPECT_EQ(Read(vfs.Get(), "p.txt"), "pack");

  // A change that bypasses the creator is not seen: the disk was compared already.
  SetWriteTime(dir_.Write("p.txt", "newer"), 2015, 1, 1);
  EXPECT_EQ(Read(vfs.Get(), "p.txt"), "pack");

  Strong<NVFS::IFileCreator> creator(NVFS::CreateFileCreator(Root().c_str()));
  {
    // The stream is released at the end of the block, before the next read.
    Strong<CDataStream> file(creator->CreateForWrite("p.txt"));
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("written", 7));
  }
  EXPECT_EQ(Read(vfs.Get(), "p.txt"), "written");

  // Deleting the loose file brings the pack entry back.
  EXPECT_TRUE(creator->Delete("P.txt"));
  EXPECT_EQ(Read(vfs.Get(), "p.txt"), "pack");
}

TEST_F(VfsTest, NameOnlyOnDiskIsServedAndForgottenWhenDeleted) {
  Strong<CWinVFS> vfs = Make();
  dir_.Write("Data/Only.TXT", "disk");
  EXPECT_TRUE(vfs->Exists("data/only.txt"));
  EXPECT_EQ(Read(vfs.Get(), "DATA\\ONLY.txt"), "disk");
  nstl::vector<nstl::string> out;
  vfs->FindFiles(&out, "", "*.txt", true, 0);
  // The listing spells the name in lower case, although the disk has Data/Only.TXT.
  EXPECT_EQ(Sorted(out), std::vector<std::string>({"data/only.txt"}));

  Strong<NVFS::IFileCreator> creator(NVFS::CreateFileCreator(Root().c_str()));
  EXPECT_TRUE(creator->Delete("data/only.txt"));
  EXPECT_FALSE(vfs->Exists("data/only.txt"));
  // Once deleted through the creator, the name is gone from the VFS too.
  EXPECT_EQ(Read(vfs.Get(), "data/only.txt"), "<null>");
}

TEST_F(VfsTest, NamesThatLeaveTheRootAreNeverServedFromDisk) {
  dir_.Write("secret.txt", "secret");
  dir_.Write("root/inside.txt", "inside");
  const std::string root = dir_.Path() + "/root/";
  Strong<CWinVFS> vfs = Make(root);
  ASSERT_TRUE(Mount(vfs.Get(), L"p.pak", {{"../packed.txt", "from the pack"}}));
  const std::string absolute = dir_.Path() + "/secret.txt";
  for (const char* name : {"../secret.txt", "sub/../../secret.txt", "..\\secret.txt", "/etc/passwd",
                           "//etc/passwd", "C:/secret.txt", "C:\\secret.txt", absolute.c_str()}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(vfs->Exists(name));
    EXPECT_EQ(Read(vfs.Get(), name), "<null>");
    NVFS::FileInfo info;
    EXPECT_FALSE(vfs->GetFileInfo(&info, name));
    EXPECT_EQ(Strong<NVFS::ILockedFile>(vfs->GetLocalFile(name)).Get(), nullptr);
    EXPECT_EQ(Strong<IFileReader>(vfs->OpenReader(name, nullptr)).Get(), nullptr);
    EXPECT_EQ(Strong<IRawFileReader>(vfs->OpenRawReader(name)).Get(), nullptr);
    EXPECT_EQ(Strong<NVFS::IDataFileWrap>(vfs->GetFileEntry(name)).Get(), nullptr);
  }
  // A parent step that stays within the root is allowed.
  EXPECT_EQ(Read(vfs.Get(), "sub/../inside.txt"), "inside");
  // A pack may hold any name; serving it reads only the pack.
  EXPECT_EQ(Read(vfs.Get(), "../packed.txt"), "from the pack");

  nstl::vector<nstl::string> out;
  // The pack's "../" entry shows in its folder listing, while ListFolder on ".." stays empty.
  vfs->FindFiles(&out, "../", "*.*", false, 0);
  EXPECT_EQ(Sorted(out), std::vector<std::string>({"../packed.txt"}));
  vfs->ListFolder(&out, "..");
  EXPECT_TRUE(out.empty());
  nstl::string resolved;
  // ResolvePath only normalises the name; it does not refuse names that leave the root.
  vfs->ResolvePath(&resolved, "x/../../secret.txt", false);
  EXPECT_EQ(Std(resolved), "../secret.txt");
}

// Listings ----------------------------------------------------------------------------------

TEST_F(VfsTest, FindFilesRecursiveAndNot) {
  Strong<CWinVFS> vfs = Make();
  ASSERT_TRUE(Mount(vfs.Get(), L"p.pak",
                    {{"a.txt", "a"}, {"ui/b.htm", "b"}, {"ui/img/c.png", "c"}, {"UI/x.HTM", "x"}}));
  dir_.Write("ui/d.htm", "d");
  dir_.Write("ui/img/e.png", "e");
  dir_.Write("other/f.htm", "f");
  // Files below a folder whose name starts with a dot and empty loose files are left out of every
  // listing.
  dir_.Write("ui/.hidden/g.htm", "g");
  dir_.Write("ui/empty.htm", "");
  struct Case {
    const char* folder;
    const char* mask;
    bool recursive;
    // The folder may end in a slash or not; folder and mask match regardless of case, and only a
    // recursive search looks into subfolders.
    std::vector<std::string> names;
  } cases[] = {
      {"ui", "*.htm", false, {"UI/x.HTM", "ui/b.htm", "ui/d.htm"}},
      {"ui/", "*.*", true, {"UI/x.HTM", "ui/b.htm", "ui/d.htm", "ui/img/c.png", "ui/img/e.png"}},
      {"UI", "*.HTM", false, {"UI/x.HTM", "ui/b.htm", "ui/d.htm"}},
      {"", "*.htm", true, {"UI/x.HTM", "other/f.htm", "ui/b.htm", "ui/d.htm"}},
      {"", "*.*", false, {"a.txt"}},
      {"ui/img", "?.png", false, {"ui/img/c.png", "ui/img/e.png"}},
      {"nothing", "*.*", true, {}},
  };
  for (const Case& c : cases) {
    nstl::vector<nstl::string> out;
    vfs->FindFiles(&out, c.folder, c.mask, c.recursive, 0);
    EXPECT_EQ(Sorted(out), c.names) << c.folder << " " << c.mask << " " << c.recursive;
  }
}

TEST_F(VfsTest, FindFilesSkipsFilesWrittenBeforeSince) {
  Strong<CWinVFS> vfs = Make();
  SetWriteTime(dir_.Write("old.txt", "o"), 2001, 1, 1);
  SetWriteTime(dir_.Write("new.txt", "n"), 2020, 1, 1);
  struct tm local {};
  local.tm_year = 2010 - 1900;
  local.tm_mday = 1;
  local.tm_isdst = -1;
  nstl::vector<nstl::string> out;
  // The cutoff is 1 January 2010 local time as a file time; the 2001 file is older and skipped.
  vfs->FindFiles(&out, "", "*.txt", false, FileTimeFromUnix(mktime(&local), 0));
  EXPECT_EQ(Sorted(out), std::vector<std::string>({"new.txt"}));
}

TEST_F(VfsTest, FindFilesListsFilesOfTwoGigabytesAndMore) {
  Strong<CWinVFS> vfs = Make();
  for (const auto& [name, size] :
       {std::pair<const char*, off_t>{"big.bin", 0x80000001LL}, {"huge.bin", 0x100000000LL}}) {
    const std::string path = dir_.Write(name, "");
    // Extending with truncate makes a sparse file of that size.
    ASSERT_EQ(truncate(path.c_str(), size), 0);  // sparse: no disk space is used
  }
  dir_.Write("small.bin", "s");
  nstl::vector<nstl::string> out;
  vfs->FindFiles(&out, "", "*.bin", true, 0);
  EXPECT_EQ(Sorted(out), std::vector<std::string>({"big.bin", "huge.bin", "small.bin"}));
}

TEST_F(VfsTest, FindFilesSeesFilesAddedThroughTheCreatorAfterAFullScan) {
  Strong<CWinVFS> vfs = Make();
  dir_.Write("a.txt", "a");
  nstl::vector<nstl::string> out;
  vfs->FindFiles(&out, "", "*.*", true, 0);
  EXPECT_EQ(Sorted(out), std::vector<std::string>({"a.txt"}));
  Strong<NVFS::IFileCreator> creator(NVFS::CreateFileCreator(Root().c_str()));
  {
    Strong<CDataStream> file(creator->CreateForWrite("sub/b.txt"));
    ASSERT_TRUE(file);
    file->Write("b", 1);
  }
  // The earlier full scan does not stop the file added through the creator from being found.
  vfs->FindFiles(&out, "", "*.*", true, 0);
  EXPECT_EQ(Sorted(out), std::vector<std::string>({"a.txt", "sub/b.txt"}));
}

TEST_F(VfsTest, ListFolderJoinsPackAndDiskFolders) {
  Strong<CWinVFS> vfs = Make();
  // The pack gives ui/img by a file and ui/css by a folder entry.
  ASSERT_TRUE(Mount(vfs.Get(), L"p.pak", {{"ui/img/a.png", "a"}, {"ui/css/", "", 0, false, 0x10}}));
  dir_.Write("ui/fonts/f.ttf", "f");
  dir_.Write("ui/IMG/b.png", "b");
  dir_.Write("top/t.txt", "t");
  nstl::vector<nstl::string> out;
  vfs->ListFolder(&out, "ui");
  std::vector<std::string> names = Sorted(out);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "ui/css");
  EXPECT_EQ(names[1], "ui/fonts");
  // img and IMG name one folder, listed once in either spelling.
  EXPECT_TRUE(names[2] == "ui/img" || names[2] == "ui/IMG") << names[2];
  vfs->ListFolder(&out, "");
  EXPECT_EQ(Sorted(out), std::vector<std::string>({"top", "ui"}));
  // A pack mounted later is taken in too.
  ASSERT_TRUE(Mount(vfs.Get(), L"q.pak", {{"late/x.txt", "x"}}));
  vfs->ListFolder(&out, "");
  // Pack folders are read again after a new mount.
  EXPECT_EQ(Sorted(out), std::vector<std::string>({"late", "top", "ui"}));
}

// Other operations --------------------------------------------------------------------------

TEST_F(VfsTest, GetLocalFileGivesAPrivateCopyRemovedOnRelease) {
  TestSupport::TempDir temp;
  const char* saved = getenv("TMPDIR");
  const std::string previous = saved ? saved : "";
  // TMPDIR is pointed at a private folder so the copies can be found and checked.
  setenv("TMPDIR", temp.Path().c_str(), 1);

  Strong<CWinVFS> vfs = Make();
  ASSERT_TRUE(Mount(vfs.Get(), L"p.pak",
                    {{"stored.bin", "stored bytes"},
                     {"packed.bin", std::string(5000, 'z'), Dos(2010, 1, 1), true},
                     {"broken.bin", std::string(300, 'q'), Dos(2010, 1, 1), true, 0, true}}));
  for (const auto& [name, bytes] :
       {std::pair<const char*, std::string>{"stored.bin", "stored bytes"},
        {"packed.bin", std::string(5000, 'z')}}) {
    std::string path;
    {
      Strong<NVFS::ILockedFile> local(vfs->GetLocalFile(name));
      ASSERT_TRUE(local) << name;
      path = Std(local->GetPath());
      // rfind with position 0 checks only for a prefix: the copy lies in TMPDIR and its name
      // begins with "gam".
      EXPECT_EQ(path.rfind(temp.Path() + "/gam", 0), 0u) << path;
      EXPECT_EQ(TestSupport::TempDir::Read(path), bytes);
      struct stat info;
      ASSERT_EQ(stat(path.c_str(), &info), 0);
      // Only the owner may read or write the copy.
      EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Releasing the local file deletes its copy.
    EXPECT_NE(access(path.c_str(), F_OK), 0) << path;
  }
  EXPECT_EQ(Strong<NVFS::ILockedFile>(vfs->GetLocalFile("broken.bin")).Get(), nullptr);
  EXPECT_EQ(Strong<NVFS::ILockedFile>(vfs->GetLocalFile("missing.bin")).Get(), nullptr);
  // Neither the broken nor the missing entry left a file behind.
  EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));

  // A loose file is its own local file, and stays.
  const std::string loose = dir_.Write("Loose.txt", "l");
  {
    Strong<NVFS::ILockedFile> local(vfs->GetLocalFile("loose.TXT"));
    ASSERT_TRUE(local);
    EXPECT_EQ(TestSupport::TempDir::Read(Std(local->GetPath())), "l");
  }
  // A loose file is served at its own path and is not deleted on release.
  EXPECT_EQ(access(loose.c_str(), F_OK), 0);

  if (saved) {
    setenv("TMPDIR", previous.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST_F(VfsTest, FileEntryOutlivesItsFileSystem) {
  Strong<CWinVFS> vfs = Make();
  ASSERT_TRUE(Mount(vfs.Get(), L"p.pak", {{"a.txt", "alpha", Dos(2011, 2, 3)}}));
  Strong<NVFS::IDataFileWrap> entry(vfs->GetFileEntry("A.txt"));
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->IsListed());
  nstl::wstring pack;
  // Starts at 99 so a written index 0 can be told apart.
  uint32_t index = 99;
  EXPECT_TRUE(entry->GetContainer(&pack, &index));
  EXPECT_TRUE(pack == L"p.pak");
  EXPECT_EQ(index, 0u);
  // With the VFS gone the entry still opens and describes its file.
  vfs.Reset();
  EXPECT_EQ(Bytes(entry->OpenFile("a.txt")), "alpha");
  NVFS::FileInfo info;
  ASSERT_TRUE(entry->GetInfo(&info, "a.txt"));
  EXPECT_EQ(info.size, 5u);
  // The creation time also comes from the entry's DOS time.
  EXPECT_EQ(info.creationTime, Dos(2011, 2, 3));
}

TEST_F(VfsTest, FileEntryFromARecordNamesThatEntry) {
  Strong<CWinVFS> vfs = Make();
  ASSERT_TRUE(Mount(vfs.Get(), L"p.pak", {{"a.txt", "alpha"}, {"b.txt", "beta"}}));
  // With archive and index set, the name is not used; index 1 picks the second entry, "beta".
  NVFS::VfsPath record("anything");
  record.archive = vfs->FindArchive(L"p.pak");
  record.index = 1;
  Strong<NVFS::IDataFileWrap> entry(vfs->GetFileEntry(record));
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->IsListed());
  EXPECT_EQ(Bytes(entry->OpenFile("")), "beta");
}

TEST_F(VfsTest, ReadersOfPackedFiles) {
  Strong<CWinVFS> vfs = Make();
  Strong<NVFS::IFileCreator> creator(NVFS::CreateFileCreator(Root().c_str()));
  {
    // The packer writes compressed bytes to the path; OpenReader gives them back uncompressed.
    Strong<IFileWriter> packer(creator->CreatePacker("packed/data.z"));
    ASSERT_TRUE(packer);
    ASSERT_TRUE(packer->Write("zlib content", 12));
  }
  EXPECT_EQ(ReadAll(vfs->OpenReader("packed/data.z", nullptr)), "zlib content");
  Strong<IRawFileReader> raw(vfs->OpenRawReader("packed/data.z"));
  ASSERT_TRUE(raw);
  // The raw reader sees the bytes as stored.
  EXPECT_GT(raw->GetSize(), 0u);
}

TEST_F(VfsTest, RevisionOfThePackThatHoldsTheName) {
  Strong<CWinVFS> vfs = Make();
  // An entry named "revision" gives the revision of the pack that holds a name.
  ASSERT_TRUE(Mount(vfs.Get(), L"p.pak", {{"revision", "42"}, {"a.txt", "a"}}));
  dir_.Write("disk.txt", "d");
  uint32_t revision = 0;
  EXPECT_TRUE(vfs->GetRevision("a.txt", &revision));
  EXPECT_EQ(revision, 42u);
  EXPECT_TRUE(vfs->Exists("disk.txt"));
  // Names served only from disk, and unknown names, have no revision.
  EXPECT_FALSE(vfs->GetRevision("disk.txt", &revision));
  EXPECT_FALSE(vfs->GetRevision("missing.txt", &revision));
}

TEST_F(VfsTest, ResolvePathSpellsNamesAsTheDiskDoes) {
  Strong<CWinVFS> vfs = Make();
  dir_.Write("Data/Main.Htm", "m");
  nstl::string out;
  // With false, parent steps are removed and the name is spelled as on disk.
  vfs->ResolvePath(&out, "data/x/../MAIN.htm", false);
  EXPECT_EQ(Std(out), "Data/Main.Htm");
  vfs->ResolvePath(&out, "data/x/../MAIN.htm", true);
  // With true, the caller's spelling is kept, though parent steps are still removed.
  EXPECT_EQ(Std(out), "data/MAIN.htm");
  vfs->ResolvePath(&out, "data/missing.htm", false);
  // A name not on disk comes back as given.
  EXPECT_EQ(Std(out), "data/missing.htm");
}

TEST_F(VfsTest, CreatorJoinsRelativePathsToItsRoot) {
  Strong<NVFS::IFileCreator> creator(NVFS::CreateFileCreator(dir_.Path().c_str()));
  nstl::string out;
  creator->ResolvePath(&out, "a/b.txt");
  // The creator's root has no trailing slash; relative paths are joined with one, and absolute
  // paths come back unchanged.
  EXPECT_EQ(Std(out), dir_.Path() + "/a/b.txt");
  creator->ResolvePath(&out, "/abs/c.txt");
  EXPECT_EQ(Std(out), "/abs/c.txt");

  {
    // Missing folders are made for the new file.
    Strong<CDataStream> file(creator->CreateForWrite("deep/er/one.txt"));
    ASSERT_TRUE(file);
    file->Write("one", 3);
  }
  EXPECT_EQ(TestSupport::TempDir::Read(dir_ / "deep/er/one.txt"), "one");
  dir_.Write("deep/er/two.txt", "old two");
  // Move replaces an existing target; moving a source that is gone returns false.
  EXPECT_TRUE(creator->Move("deep/er/one.txt", "deep/er/two.txt"));
  EXPECT_EQ(TestSupport::TempDir::Read(dir_ / "deep/er/two.txt"), "one");
  EXPECT_FALSE(creator->Move("deep/er/one.txt", "deep/er/three.txt"));
  // Delete ignores letter case; a second Delete of the same file returns false.
  EXPECT_TRUE(creator->Delete("DEEP/ER/TWO.TXT"));
  EXPECT_FALSE(creator->Delete("deep/er/two.txt"));
}

TEST_F(VfsTest, GlobalFileSystemServesTheUserInterfaceArchive) {
  const std::string archive =
      TestSupport::BuildZip({{"Launcher/res/launcher.htm", "<html>", Dos(2012, 1, 1), true},
                             {"Launcher/res/a.css", "b{}"}});
  MemoryRange range;
  range.begin = reinterpret_cast<const uint8_t*>(archive.data());
  range.end = range.begin + archive.size();
  {
    Strong<CWinVFS> vfs(NVFS::CreateWinVFS("Resources/", "", {}));
    ASSERT_TRUE(vfs->AddArchive(L"LauncherResources.pak", 0, &range));
    SetGlobalVFS(vfs.Get());
  }
  // The block's Strong is gone, yet the global VFS is still there and serves the archive.
  ASSERT_NE(GetGlobalVFS(), nullptr);
  {
    Strong<CFileStream> page(NVFS::OpenFileStream(GetGlobalVFS(), "Launcher/res/launcher.htm"));
    // The root "Resources/" does not prefix these names, so they are used as given.
    EXPECT_FALSE(page->IsFailed());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page->GetReadBuffer()), page->GetSize()),
              "<html>");
    Strong<CFileStream> missing(NVFS::OpenFileStream(GetGlobalVFS(), "Launcher/res/none.htm"));
    EXPECT_TRUE(missing->IsFailed());
  }
  EXPECT_NE(GetGlobalVFS()->FindArchive(L"LauncherResources.pak"), nullptr);
  SetGlobalVFS(nullptr);
  EXPECT_EQ(GetGlobalVFS(), nullptr);
  // With no global VFS, OpenFileStream still gives a stream, one that reports failure.
  Strong<CFileStream> none(NVFS::OpenFileStream(GetGlobalVFS(), "Launcher/res/launcher.htm"));
  EXPECT_TRUE(none->IsFailed());
}

TEST_F(VfsTest, NonRelativePackNamesWarn) {
  Strong<CWinVFS> vfs = Make();
  std::string out = TestSupport::Captured([&] {
    // The pack is still mounted despite the absolute name; only that entry is left out.
    EXPECT_TRUE(Mount(vfs.Get(), L"p.pak", {{"C:/abs.txt", "x"}, {"ok.txt", "y"}}));
  });
  EXPECT_TRUE(TestSupport::IsWarning(out, "vfs.cpp", "Zip must hold only relative pathes"));
  EXPECT_TRUE(vfs->Exists("ok.txt"));
  EXPECT_FALSE(vfs->Exists("C:/abs.txt"));
}

// Helpers -----------------------------------------------------------------------------------

TEST(VfsHelpers, ResolveNameAgainstTheRoot) {
  // The root is stripped regardless of case and separator, but only as a whole folder: "Resources"
  // with root "Resources/" stays, while "Resources/a" with root "Resources" becomes "a". One
  // leading slash is dropped, so "//etc/passwd" keeps one and still counts as relative; drive
  // letters are not relative.
  struct Case {
    const char* path;
    const char* root;
    const char* out;
    bool relative;
  } cases[] = {
      {"Resources/ui/a.htm", "Resources/", "ui/a.htm", true},
      {"resources\\ui\\a.htm", "Resources/", "ui\\a.htm", true},
      {"Res", "Resources/", "Res", true},
      {"Resources", "Resources/", "Resources", true},
      {"ResourcesX/a", "Resources", "ResourcesX/a", true},
      {"Resources/a", "Resources", "a", true},
      {"/ui/a.htm", "Resources/", "ui/a.htm", true},
      {"//etc/passwd", "Resources/", "/etc/passwd", true},
      {"C:\\x\\y", "Resources/", "C:\\x\\y", false},
      {"C:/x", "", "C:/x", false},
      {"a/b", "", "a/b", true},
  };
  for (const Case& c : cases) {
    nstl::string out;
    // Starts at the opposite of the expected value, so each case shows it was written.
    bool relative = !c.relative;
    NVFS::ResolveName(&out, &relative, c.path, c.root);
    EXPECT_EQ(Std(out), c.out) << c.path << " " << c.root;
    EXPECT_EQ(relative, c.relative) << c.path << " " << c.root;
  }
  std::string warned = TestSupport::Captured([] {
    bool relative = false;
    // A null output pointer gives a warning instead of a result.
    NVFS::ResolveName(nullptr, &relative, "a", "b/");
  });
  EXPECT_TRUE(TestSupport::IsWarning(warned, "vfs_util.cpp", "pointer arument is null"));
}

TEST(VfsHelpers, StaysInside) {
  struct Case {
    const char* name;
    bool inside;
  } cases[] = {
      {"", true},
      {"a/b.txt", true},
      {"a/../b", true},
      {"./a", true},
      {"a/b/../../c", true},
      {"..", false},
      {"../a", false},
      {"a/../../b", false},
      {"a\\..\\..\\b", false},
      {"/etc/passwd", false},
      {"\\x", false},
      {"C:x", false},
      {"a//../..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NVFS::StaysInside(c.name), c.inside) << c.name;
  // The ten bytes hold a nul after "a"; the whole length is checked, not just up to the nul.
  EXPECT_FALSE(NVFS::StaysInside(nstl::string("a\0/../../x", 10)));
}

TEST(VfsHelpers, NoCaseHashAndEquality) {
  NVFS::NoCaseHash hash;
  NVFS::NoCaseEqual equal;
  const nstl::string a("UI\\Main.HTM"), b("ui/main.htm"), c("ui/main.htx");
  EXPECT_EQ(hash(a), hash(b));
  EXPECT_TRUE(equal(a, b));
  EXPECT_FALSE(equal(b, c));
  EXPECT_FALSE(equal(nstl::string("ab"), nstl::string("abc")));
  // Each byte, with letters lowered and backslash as slash, is added after multiplying the sum by
  // 5: 'a', then 'a'*5+'b', then that times 5 plus '/'.
  EXPECT_EQ(hash(nstl::string("Ab\\")), ((uint32_t('a') * 5) + 'b') * 5 + '/');
  // Bytes above 0x7F count as signed, like the string hash.
  EXPECT_EQ(hash(nstl::string("\xC3")), uint32_t(int32_t(int8_t(0xC3))));
  EXPECT_EQ(hash(nstl::string("x\xC3")), nstl::hash(nstl::string("x\xC3")));
}

TEST(VfsHelpers, EqualNoCase) {
  const nstl::string a("xxUI\\Main"), b("ui/main");
  // Compares 7 characters of a from position 2 with 7 of b from 0: "UI\Main" against "ui/main".
  // Differing lengths or starts give false.
  EXPECT_TRUE(PathUtil::EqualNoCase(2, 7, a, 0, 7, b));
  EXPECT_FALSE(PathUtil::EqualNoCase(2, 6, a, 0, 7, b));
  EXPECT_FALSE(PathUtil::EqualNoCase(1, 7, a, 0, 7, b));
  std::string out = TestSupport::Captured([&] {
    // a has 9 characters, so 3 plus 7 runs past its end, as does 8 plus 1 against b's 7; each
    // gives a warning and false.
    EXPECT_FALSE(PathUtil::EqualNoCase(3, 7, a, 0, 7, b));
    EXPECT_FALSE(PathUtil::EqualNoCase(0, 1, a, 8, 1, b));
  });
  EXPECT_TRUE(TestSupport::IsWarning(out, "vfs_util.cpp", "Getting out of bounds", 2));
}

TEST(VfsHelpers, IsInFolder) {
  struct Case {
    const char* path;
    const char* folder;
    bool recursive;
    bool in;
  } cases[] = {
      {"ui/a.htm", "ui", false, true},
      {"UI\\a.htm", "ui/", false, true},
      {"ui/img/a.png", "ui", false, false},
      {"ui/img/a.png", "ui", true, true},
      {"uix/a.htm", "ui", true, false},
      {"ui", "ui", true, false},
      {"ui/", "ui", true, false},
      {"a.txt", "", false, true},
      {"ui/a.htm", "", false, false},
      {"ui/a.htm", "", true, true},
      {"", "", true, false},
      {"u", "ui/", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsInFolder(c.path, c.folder, c.recursive), c.in)
        << c.path << " in " << c.folder << " " << c.recursive;
  }
}

TEST(VfsHelpers, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* name;
    bool caseSensitive;
    bool match;
  } cases[] = {
      {"*.pak", "a.pak", false, true},
      {"*.pak", "A.PAK", false, true},
      {"*.pak", "A.PAK", true, false},
      {"*.pak", "a.pakx", false, false},
      {"a?c", "abc", false, true},
      {"a?c", "ac", false, false},
      {"*", "", false, true},
      {"", "", false, true},
      {"", "a", false, false},
      {"a**", "a", false, true},
      {"*_hd.pak", "x_hd.pak", false, true},
      {"*a*b*c", "xaybzc", false, true},
      {"*a*b*c", "xaybz", false, false},
      {"*.*", "noext", false, false},
      {"?*?", "ab", false, true},
      {"?*?", "a", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name, c.caseSensitive), c.match)
        << c.pattern << " " << c.name;
  }
  // A pattern that makes naive back-tracking try every split of the name: it must still end.
  std::string pattern, name(20000, 'a');
  for (int i = 0; i < 40; ++i) pattern += "*a";
  // Forty "*a" against 20000 'a' with a 'b' that never comes; the call must return, not try every
  // split.
  EXPECT_FALSE(WildcardMatch((pattern + "b").c_str(), name.c_str(), false));
  EXPECT_TRUE(WildcardMatch(pattern.c_str(), name.c_str(), false));
}

TEST(VfsHelpers, FileTimeToDosTime) {
  const char* saved = getenv("TZ");
  const std::string previous = saved ? saved : "";
  // UTC makes the DOS fields independent of the machine's time zone.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    int64_t unixSeconds;
    uint32_t dos;
  } cases[] = {
      {1309516245, Dos(2011, 7, 1, 10, 30) | 22},  // 2011-07-01 10:30:45 (seconds halved)
      {315532800, 0x00210000},                     // 1980-01-01 00:00:00
      {0, 0x00210000},                             // before 1980
      {4354819200LL, 0xFF9FBF7D},                  // 2108-01-01: after the last DOS date
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileTimeToDosTime(FileTimeFromUnix(c.unixSeconds, 0)), c.dos) << c.unixSeconds;
  }
  // The Unix epoch as a file time: 100-nanosecond steps since 1601.
  EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ULL);
  if (saved) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(VfsHelpers, FindFileListsMatchingItemsIgnoringCase) {
  TestSupport::TempDir dir;
  dir.Write("Packs/One.PAK", "1");
  dir.Write("Packs/two.pak", "22");
  dir.Write("Packs/noext", "3");
  dir.Write("Packs/.hidden.pak", "4");
  dir.Write("Packs/sub.pak/x", "5");
  FindFile find;
  std::vector<std::string> names;
  // The folder is asked for as "packs" but found as "Packs"; names come back as the disk spells
  // them.
  for (bool more = find.First(nstl::string((dir.Path() + "/packs/*.pak").c_str())); more;
       more = find.Next()) {
    std::string name = Std(find.Name());
    if (find.IsFolder()) name += "/";
    // Names starting with a dot are flagged hidden, and folders matching the mask are listed too.
    if (find.Attributes() & FindFile::kHidden) name += " hidden";
    EXPECT_EQ(Std(find.Path()), dir.Path() + "/Packs/" + Std(find.Name()));
    names.push_back(name);
    if (name == "two.pak") {
      EXPECT_EQ(find.Info().size, 2u);
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            std::vector<std::string>({".hidden.pak hidden", "One.PAK", "sub.pak/", "two.pak"}));
  // Once the listing is exhausted the search is closed, and Close may be called again.
  EXPECT_FALSE(find.IsOpen());
  find.Close();
  find.Close();

  size_t all = 0;
  // Backslashes work as separators, and this "*.*" also yields noext, giving all 5 items.
  for (bool more = find.First(nstl::string((dir.Path() + "\\Packs\\*.*").c_str())); more;
       more = find.Next()) {
    ++all;
  }
  EXPECT_EQ(all, 5u);
  // A missing folder gives no first item.
  EXPECT_FALSE(find.First(nstl::string((dir.Path() + "/missing/*").c_str())));
}

}  // namespace
