#include "basic/path_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using TestSupport::TempDir;

// S, W and N convert between nstl and std strings by data and size, so embedded null characters
// survive the conversion.
std::string S(const nstl::string& s) { return std::string(s.data(), s.size()); }
std::wstring W(const nstl::wstring& s) { return std::wstring(s.data(), s.size()); }
nstl::string N(const std::string& s) { return nstl::string(s.data(), s.size()); }

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Runs the test body inside a folder and goes back afterwards.
class InFolder {
 public:
  explicit InFolder(const std::string& path) {
    // If getcwd fails, the saved path is empty, and the chdir back in the destructor then fails
    // the test.
    if (!getcwd(previous_, sizeof previous_)) previous_[0] = '\0';
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~InFolder() { EXPECT_EQ(chdir(previous_), 0); }

 private:
  char previous_[4096];
};

TEST(PathUtilText, PartsOfAPath) {
  // Either separator counts. The directory part keeps its last separator, and a path that ends in
  // a separator has an empty file name.
  EXPECT_EQ(S(PathUtil::GetDirectory("a/b\\c.txt")), "a/b\\");
  EXPECT_EQ(S(PathUtil::GetDirectory("c.txt")), "");
  EXPECT_EQ(W(PathUtil::GetDirectory(nstl::wstring(L"x\\y"))), L"x\\");
  EXPECT_EQ(S(PathUtil::GetFileName("a/b\\c.txt")), "c.txt");
  EXPECT_EQ(S(PathUtil::GetFileName("c.txt")), "c.txt");
  EXPECT_EQ(S(PathUtil::GetFileName("dir/")), "");
  EXPECT_EQ(PathUtil::FindSeparator("ab/c\\d", 0), 2);
  EXPECT_EQ(PathUtil::FindSeparator("ab/c\\d", 3), 4);
  EXPECT_EQ(PathUtil::FindSeparator("ab/c\\d", 5), -1);
  EXPECT_EQ(PathUtil::FindSeparator("ab", 9), -1);
  EXPECT_TRUE(PathUtil::HasSeparatorFrom("a/b", 1));
  EXPECT_FALSE(PathUtil::HasSeparatorFrom("a/b", 2));
  // The separator that occurs last wins, so "a\b/c" gives '/'; with no separator at all the result
  // is '\'.
  EXPECT_EQ(PathUtil::PreferredSeparator("a\\b/c"), '/');
  EXPECT_EQ(PathUtil::PreferredSeparator("a/b\\c"), '\\');
  EXPECT_EQ(PathUtil::PreferredSeparator("abc"), '\\');
}

TEST(PathUtilText, IsRelative) {
  // An empty path counts as relative. A leading separator of either kind, or a drive letter with a
  // colon, makes a path absolute.
  EXPECT_TRUE(PathUtil::IsRelative(""));
  EXPECT_TRUE(PathUtil::IsRelative("a"));
  EXPECT_TRUE(PathUtil::IsRelative("game/data"));
  EXPECT_TRUE(PathUtil::IsRelative("../x"));
  EXPECT_FALSE(PathUtil::IsRelative("/"));
  EXPECT_FALSE(PathUtil::IsRelative("/home/u"));
  EXPECT_FALSE(PathUtil::IsRelative("\\x"));
  EXPECT_FALSE(PathUtil::IsRelative("C:\\Game"));
}

TEST(PathUtilText, SeparatorsAndJoins) {
  nstl::string p("dir");
  // A separator is added only to a non-empty string that does not already end in either kind of
  // separator.
  PathUtil::AppendSeparatorA(&p, '/');
  EXPECT_EQ(S(p), "dir/");
  PathUtil::AppendSeparatorA(&p, '\\');
  EXPECT_EQ(S(p), "dir/");
  nstl::string empty;
  PathUtil::AppendSeparatorA(&empty, '/');
  EXPECT_EQ(S(empty), "");
  nstl::wstring w(L"d\\");
  PathUtil::AppendSeparator(&w, L'/');
  EXPECT_EQ(W(w), L"d\\");

  EXPECT_EQ(S(PathUtil::ToForwardSlashes("a\\b/c\\")), "a/b/c/");
  nstl::string r("a.b.c");
  PathUtil::ReplaceChar(&r, '.', '_');
  EXPECT_EQ(S(r), "a_b_c");

  struct Case {
    const char *a, *b, *joined;
  } const joins[] = {
      {"dir\\", "\\file", "dir\\file"},
      {"dir", "file", "dir\\file"},
      {"dir/", "file", "dir/file"},
      {"dir", "/file", "dir/file"},
      {"", "file", "file"},
      {"dir", "", "dir"},
      {"", "", ""},
  };
  for (const Case& c : joins) EXPECT_EQ(S(PathUtil::JoinPaths(c.a, c.b)), c.joined) << c.a << c.b;
}

TEST(PathUtilText, Normalize) {
  // Normalize cancels each .. against the segment before it, drops empty segments and a trailing
  // separator, and writes the given separator. A . segment stays, a .. right after a leading / is
  // dropped, and a .. with nothing before it is kept. For x/../../y/z/.., x cancels the first ..,
  // the second .. has nothing left and stays, and z cancels the last one, giving ../y.
  struct Case {
    const char* path;
    char separator;
    const char* normal;
  } const cases[] = {
      {"a/b/../c", '/', "a/c"},
      {"../x", '/', "../x"},
      {"a/./b", '/', "a/./b"},
      {"/a/../b", '/', "/b"},
      {"/a/b/", '/', "/a/b"},
      {"/..", '/', "/"},
      {"/../x", '/', "/x"},
      {"a/..", '/', ""},
      {"a//b", '\\', "a\\b"},
      {"a\\b\\..\\..\\..\\c", '\\', "..\\c"},
      {"x/../../y/z/..", '/', "../y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(PathUtil::Normalize(c.path, c.separator)), c.normal) << c.path;
  }
  // NormalizeDots works in place and keeps the separators already there.
  nstl::string dots("a\\b\\..\\c");
  PathUtil::NormalizeDots(&dots);
  EXPECT_EQ(S(dots), "a\\c");
  // Unlike Normalize, this leaves doubled separators and . segments alone when there is no .. to
  // resolve.
  nstl::string plain("/x//./y");
  PathUtil::NormalizeDots(&plain);
  EXPECT_EQ(S(plain), "/x//./y");  // nothing to resolve: left alone
}

TEST(PathUtilText, PathLessOrdersFilesBeforeSubfolders) {
  EXPECT_TRUE(PathUtil::PathLess("a/z", "a/b/c"));
  EXPECT_FALSE(PathUtil::PathLess("a/b/c", "a/z"));
  EXPECT_TRUE(PathUtil::PathLess("A/b", "a/C"));
  // Paths that differ only by separator are equal, so neither one is less than the other.
  EXPECT_FALSE(PathUtil::PathLess("a\\b", "a/b"));
  EXPECT_FALSE(PathUtil::PathLess("a/b", "a\\b"));
  EXPECT_TRUE(PathUtil::PathLess("ab", "abc"));
  EXPECT_TRUE(PathUtil::PathLess("a/file", "a/sub/x"));
  EXPECT_FALSE(PathUtil::PathLess("a/sub/x", "a/file"));

  // Sorted: top, a file at the root, comes first. Under a, the files c and z (case ignored) come
  // before the folder sub. Inside sub, e comes before deep/f, and b/x comes last.
  std::vector<std::string> names = {"b/x", "a/sub/deep/f", "A/z", "a/sub/e", "a/c", "top"};
  std::sort(names.begin(), names.end(), [](const std::string& l, const std::string& r) {
    return PathUtil::PathLess(N(l), N(r));
  });
  EXPECT_EQ(names,
            (std::vector<std::string>{"top", "a/c", "A/z", "a/sub/e", "a/sub/deep/f", "b/x"}));
}

TEST(PathUtilText, CommonSeparatorAndUpLevels) {
  // The result marks the end of the shared whole-folder part: 2 (its separator) for /a/b/c against
  // /a/d, and 3 when /a/b equals the other path or is a whole prefix of it. A partial name match
  // such as b against bc does not count, and no common part gives 0.
  EXPECT_EQ(PathUtil::CommonSeparator("/a/b/c", "/a/d"), 2u);
  EXPECT_EQ(PathUtil::CommonSeparator("/a/b", "/a/b/c"), 3u);
  EXPECT_EQ(PathUtil::CommonSeparator("/a/b", "/a/b"), 3u);
  EXPECT_EQ(PathUtil::CommonSeparator("/a\\b", "/a/b"), 3u);
  EXPECT_EQ(PathUtil::CommonSeparator("/a/b", "/a/bc"), 2u);  // "b" is not a folder of "bc"
  EXPECT_EQ(PathUtil::CommonSeparator("x", "y"), 0u);
  // d/e yields two levels and b/ only one, since its trailing separator adds none, while an empty
  // path yields nothing; each level is written as .. plus the given separator.
  EXPECT_EQ(S(PathUtil::UpLevels("d/e", 3, '/')), "../../");
  EXPECT_EQ(S(PathUtil::UpLevels("b/", 2, '\\')), "..\\");
  EXPECT_EQ(S(PathUtil::UpLevels("", 0, '/')), "");
}

// Absolute paths below a folder that does not exist stay as written, so no disk is needed.
TEST(PathUtilText, RelativePath) {
  struct Case {
    const char *target, *base, *relative;
  } const cases[] = {
      {"/q9z/a/b/c.txt", "/q9z/a/d/e", "../../b/c.txt"},
      {"/q9z/a/b/c.txt", "/q9z/a/d/e/", "../../b/c.txt"},
      {"/q9z/a/bc", "/q9z/a/b", "../bc"},
      {"/q9z/a/b", "/q9z/a/bc", "../b"},
      {"/q9z/a/", "/q9z/a/b", "../"},
      {"/q9z/x/y/z", "/q9z/x/y", "z"},
      {"/q9z/x/y/z", "/q9z/x/y/", "z"},
      {"/q9z/x", "/q9z/x/", ""},
      {"/q9z/x", "/q9z/x", ""},
      {"/other/f", "/q9z/x", "../../other/f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(S(PathUtil::RelativePath(c.target, c.base)), c.relative)
        << c.target << " from " << c.base;
  }
}

TEST(PathUtilText, RelativePathFromTheCurrentFolder) {
  TempDir dir;
  InFolder here(dir.Path());
  // An empty base means the current folder, so an absolute target inside it comes back relative.
  EXPECT_EQ(S(PathUtil::RelativePath("sub/x.txt", "")), "sub/x.txt");
  EXPECT_EQ(S(PathUtil::RelativePath(N(dir / "sub/x.txt"), "")), "sub/x.txt");
}

TEST(PathUtilDisk, Probes) {
  TempDir dir;
  std::string file = dir.Write("f.bin", "12345");
  std::string folder = dir / "folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  std::string missing = dir / "missing";

  EXPECT_TRUE(PathUtil::FileExistsA(N(file)));
  EXPECT_FALSE(PathUtil::FileExistsA(N(folder)));
  EXPECT_FALSE(PathUtil::FileExistsA(N(missing)));
  EXPECT_TRUE(PathUtil::FileExistsA(N(dir.Path() + "\\f.bin")));

  std::wstring wideFile(file.begin(), file.end()), wideFolder(folder.begin(), folder.end());
  // FileExistsW, unlike FileExistsA, is also true for a folder.
  EXPECT_TRUE(PathUtil::FileExistsW(wideFile.c_str()));
  EXPECT_TRUE(PathUtil::FileExistsW(wideFolder.c_str()));
  EXPECT_FALSE(PathUtil::FileExistsW(L"/q9z/none"));

  EXPECT_TRUE(PathUtil::DirectoryExists(N(folder)));
  EXPECT_TRUE(PathUtil::DirectoryExists(N(file)));
  EXPECT_FALSE(PathUtil::DirectoryExists(N(missing)));

  EXPECT_EQ(PathUtil::GetFileSizeA(N(file)), 5u);
  // A folder and a missing path both give 0, so a size of 0 does not tell an empty file from a
  // missing one.
  EXPECT_EQ(PathUtil::GetFileSizeA(N(folder)), 0u);
  EXPECT_EQ(PathUtil::GetFileSizeA(N(missing)), 0u);

  // A named pipe without a writer must not hold the probe.
  std::string pipe = dir / "pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_TRUE(PathUtil::FileExistsA(N(pipe)));
}

TEST(PathUtilDisk, MakeAbsoluteTakesTheSpellingOnDisk) {
  TempDir dir;
  dir.Write("Data/Sub/File.TXT", "x");
  EXPECT_EQ(S(PathUtil::MakeAbsolute(N(dir / "data/SUB/file.txt"))), dir / "Data/Sub/File.TXT");
  EXPECT_EQ(S(PathUtil::MakeAbsolute(N(dir / "DATA/none/FILE.TXT"))), dir / "Data/none/FILE.TXT");
  EXPECT_EQ(S(PathUtil::MakeAbsolute(N(dir / "data/sub/"))), dir / "Data/Sub/");
  EXPECT_EQ(S(PathUtil::MakeAbsolute(N(dir.Path() + "\\data\\sub"))), dir.Path() + "\\Data\\Sub");

  InFolder here(dir.Path());
  // A relative path is resolved against the current folder, and the optional argument chooses the
  // separator used to join it.
  EXPECT_EQ(S(PathUtil::MakeAbsolute("data/sub")), dir / "Data/Sub");
  EXPECT_EQ(S(PathUtil::MakeAbsolute("data\\x", '\\')), dir.Path() + "\\Data\\x");
}

TEST(PathUtilDisk, ExactNameWinsOverCaseMatch) {
  TempDir dir;
  dir.Write("readme", "lower");
  dir.Write("README", "upper");
  dir.Write("Readme.txt", "one");
  // An exact name is kept as it is. Otherwise, among several names that match regardless of case,
  // the one that sorts smallest bytewise is taken, so README wins over readme.
  EXPECT_EQ(S(PathUtil::MakeAbsolute(N(dir / "README"))), dir / "README");
  EXPECT_EQ(S(PathUtil::MakeAbsolute(N(dir / "readme"))), dir / "readme");
  EXPECT_EQ(S(PathUtil::MakeAbsolute(N(dir / "ReadMe"))), dir / "README");  // smallest match
  EXPECT_EQ(S(PathUtil::MakeAbsolute(N(dir / "readme.TXT"))), dir / "Readme.txt");
}

TEST(PathUtilDisk, GetLongPath) {
  TempDir dir;
  dir.Write("Data/x.txt", "x");
  std::string rootName = dir.Path().substr(dir.Path().rfind('/') + 1);

  // The path, in either separator, is matched against the disk below the root and comes back in
  // its on-disk spelling, joined with /. Without a trailing separator, the root's last folder name
  // becomes part of the result. A path that cannot be matched is returned unchanged.
  EXPECT_EQ(S(PathUtil::GetLongPath("data\\X.TXT", N(dir.Path() + "/"))), "Data/x.txt");
  EXPECT_EQ(S(PathUtil::GetLongPath("data\\X.TXT", N(dir.Path()))), rootName + "/Data/x.txt");
  EXPECT_EQ(S(PathUtil::GetLongPath("data\\nothere.txt", N(dir.Path() + "/"))),
            "data\\nothere.txt");
  EXPECT_EQ(S(PathUtil::GetLongPath("data\\X.TXT", N(dir.Path() + "\\"))), "Data/x.txt");

  EXPECT_EQ(S(PathUtil::NormalizePath("data\\sub\\..\\X.TXT", N(dir.Path() + "/"), false)),
            "Data/x.txt");
  EXPECT_EQ(S(PathUtil::NormalizePath("data\\sub\\..\\X.TXT", N(dir.Path() + "/"), true)),
            "data\\X.TXT");
  EXPECT_EQ(S(PathUtil::NormalizePath("", N(dir.Path()), false)), "");

  // A root without any folder part: the result stays relative.
  InFolder here(dir.Path());
  // The relative root "data" is itself matched on disk, giving its stored spelling Data.
  EXPECT_EQ(S(PathUtil::GetLongPath("X.TXT", "data")), "Data/x.txt");
  EXPECT_EQ(S(PathUtil::GetLongPath("DATA/X.TXT", "")), "Data/x.txt");
}

TEST(PathUtilDisk, CreateDirectories) {
  TempDir dir;
  {
    InFolder here(dir.Path());
    // Every missing folder along the path is created, and a trailing separator simply ends the
    // path. At a doubled separator the walk stops, so p//q creates only p.
    PathUtil::CreateDirectories("a/b");
    PathUtil::CreateDirectories("m\\n\\");
    PathUtil::CreateDirectories("p//q");
  }
  EXPECT_TRUE(IsFolder(dir / "a/b"));
  EXPECT_TRUE(IsFolder(dir / "m/n"));
  EXPECT_TRUE(IsFolder(dir / "p"));
  EXPECT_FALSE(IsFolder(dir / "p/q"));

  PathUtil::CreateDirectories(N(dir / "abs/x/y"));
  EXPECT_TRUE(IsFolder(dir / "abs/x/y"));

  dir.Write("file", "");
  PathUtil::CreateDirectories(N(dir / "file/g/h"));  // a file in the way stops the walk
  EXPECT_FALSE(IsFolder(dir / "file/g"));
}

TEST(PathUtilDisk, TempFolderAndFiles) {
  // TMPDIR is saved so it can be restored after the test changes it.
  const char* saved = std::getenv("TMPDIR");
  std::string previous = saved ? saved : "";
  setenv("TMPDIR", "/q9z/tmp", 1);
  // GetTempDir takes TMPDIR with a separator appended, falling back to /tmp/, and does not check
  // that the folder exists.
  EXPECT_EQ(S(PathUtil::GetTempDir()), "/q9z/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(S(PathUtil::GetTempDir()), "/tmp/");
  if (saved) setenv("TMPDIR", previous.c_str(), 1);

  TempDir dir;
  // Creates a new file that starts with the prefix in the given folder, with or without a trailing
  // separator. Each call gives a distinct name, and a missing folder gives an empty result.
  nstl::string first = PathUtil::GetTempFileName(N(dir.Path()), "gam");
  nstl::string second = PathUtil::GetTempFileName(N(dir.Path() + "/"), "gam");
  EXPECT_EQ(S(first).rfind(dir / "gam", 0), 0u);
  EXPECT_TRUE(PathUtil::FileExistsA(first));
  EXPECT_TRUE(PathUtil::FileExistsA(second));
  EXPECT_NE(S(first), S(second));
  EXPECT_EQ(S(PathUtil::GetTempFileName("/q9z/none", "gam")), "");
}

TEST(PathUtilDisk, ModulePathIsThisProgram) {
  nstl::wstring path = PathUtil::GetModulePath();
  std::wstring text = W(path);
  ASSERT_FALSE(text.empty());
  // The path names this test program's own executable, and a repeated call returns the same text.
  EXPECT_EQ(text.substr(text.rfind(L'/') + 1), L"basic_tests");
  EXPECT_TRUE(PathUtil::FileExistsW(path));
  EXPECT_EQ(W(PathUtil::GetModulePath()), text);
}

}  // namespace
