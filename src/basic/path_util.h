#pragma once
// Paths as text, and small file-system probes. Both '\' and '/' separate components in path
// text (documents and configuration carry either); the probes turn '\' into '/' before they
// ask the file system. Narrow paths are UTF-8.

#include <cstddef>
#include <cstdint>

#include "nstl/string.h"

namespace PathUtil {

inline bool IsSeparator(wchar_t c) { return c == '\\' || c == '/'; }

// A readable file (folders do not count).
bool FileExistsA(const nstl::string& path);
// A readable file or folder.
bool FileExistsW(const nstl::wstring& path);
// A readable folder, or a file: the creation walk only needs to know that the name is taken.
bool DirectoryExists(const nstl::string& path);
// Size of a regular file; 0 on any error.
uint64_t GetFileSizeA(const nstl::string& path);

// Up to and including the last separator; empty when there is none.
nstl::string GetDirectory(const nstl::string& path);
nstl::wstring GetDirectory(const nstl::wstring& path);
// After the last separator; the whole path when there is none.
nstl::string GetFileName(const nstl::string& path);
// Index of the first separator at or after `from`, or -1.
int FindSeparator(const nstl::string& path, size_t from);
bool HasSeparatorFrom(const nstl::string& path, size_t from);
// The last separator character in the path, '\' when there is none.
char PreferredSeparator(const nstl::string& path);
// False for a path that starts with a separator or a drive ("x:").
bool IsRelative(const nstl::string& path);
// Appends `separator` unless the path is empty or already ends in a separator.
void AppendSeparatorA(nstl::string* path, char separator);
void AppendSeparator(nstl::wstring* path, wchar_t separator);
nstl::string ToForwardSlashes(const nstl::string& path);
void ReplaceChar(nstl::string* text, char from, char to);

// a and b with exactly one separator between them ('\' when neither brings one); an empty side
// gives the other.
nstl::string JoinPaths(const nstl::string& a, const nstl::string& b);
// `folder` and `name` joined with one '/': none after an empty folder or one ending in '/' or
// ':', nor before a name that starts with a separator. Every '\' of the name becomes '/'.
nstl::wstring JoinWithSlashes(const nstl::wstring& folder, const nstl::wstring& name);
// The last index, within the part the two paths share, at which both have a separator; when
// one path is the other plus more components (or they are equal), the shorter's last index;
// 0 when nothing is shared.
size_t CommonSeparator(const nstl::string& a, const nstl::string& b);
// ".." + separator once, and once more per separator among the first count - 1 characters.
nstl::string UpLevels(const nstl::string& path, size_t count, char separator);
// `target` relative to the folder `base` (empty: the current folder), both made absolute
// first; empty when both name the same folder.
nstl::string RelativePath(const nstl::string& target, const nstl::string& base);

// Resolves ".." components as text, drops empty components, joins with `separator`. A leading
// separator (an absolute path) is kept, and ".." cannot climb above it; "." stays a name.
nstl::string Normalize(const nstl::string& path, char separator);
// A relative path is put below the current folder; then every component that exists takes
// the spelling found on disk (exact name first, else the one entry that differs only in the
// case of A-Z). Components that cannot be found stay as written.
nstl::string MakeAbsolute(const nstl::string& path, char separator = '/');
// root + name resolved on disk (spelling as above), returned relative to the root's folder
// part with '/' separators; the name unchanged when the joined path does not exist.
nstl::string GetLongPath(const nstl::string& name, const nstl::string& root);
// Normalize(name) and, unless `shortOnly`, GetLongPath of that below `root`.
nstl::string NormalizePath(const nstl::string& name, const nstl::string& root, bool shortOnly);
// Normalize in place, only for a path that contains "..".
void NormalizeDots(nstl::string* path);

// $TMPDIR or "/tmp", with a trailing '/'.
nstl::string GetTempDir();
// Creates a new empty file directory/prefixXXXXXX and returns its path; empty on failure.
nstl::string GetTempFileName(const nstl::string& directory, const nstl::string& prefix);

// The prefixes of the launcher's own temporary files beside the files they replace, each
// followed by mkstemp's six letters and digits. A writer killed mid-write leaves its temporary
// file behind; these names tell such leftovers from anybody else's files. Every writer that
// replaces a file in a folder of the game takes its prefix from this list.
extern const char* const kOwnTempPrefixes[];
extern const size_t kOwnTempPrefixCount;
// A name (no folder) of the form above; with `prefix`, only of that prefix.
bool IsOwnTempFileName(const nstl::string& name, const char* prefix = nullptr);
// Removes the files of `folder` (not below it) whose names are IsOwnTempFileName (of `prefix`
// when given); links and folders of such names stay. Answers how many went.
size_t RemoveOwnTempFiles(const nstl::string& folder, const char* prefix = nullptr);
// Creates every missing folder of the path: for "a/b" first "a/", then "a/b/". The last
// component is a folder too. Stops at an empty component and at the first folder that can be
// neither found nor created.
void CreateDirectories(const nstl::string& path);
// The running executable's full path; empty when it cannot be read (tried again next time).
nstl::wstring GetModulePath();

// Path order of the file-system indexes: case-insensitive (A-Z), '\' equal to '/', and the
// files of a folder before the contents of its subfolders.
bool PathLess(const nstl::string& a, const nstl::string& b);

}  // namespace PathUtil
