#pragma once
// The virtual file system: ZIP packs laid over a root folder, so that the rest of the system
// reads files by relative name whether they lie on disk or in a pack.
//
// Names ignore the case of A-Z and read '\' as '/'. A name is looked up in the packs first; a
// loose file on disk replaces an ordinary pack entry when it is newer, and a name no pack holds
// is read from disk. Only names that stay below the root are ever read from disk: a name whose
// ".." climbs above the root, or a drive path, is never served from there.
//
// Threads: every operation of CWinVFS may be called from any thread (the names and entries sit
// behind one lock). What an operation hands out (streams, readers, entries, local files)
// belongs to the calling thread.
//
// Mounting the user-interface archive and reading a page:
//   MemoryRange bytes{begin, end};  // the bytes outlive the file system
//   Strong<NVFS::CWinVFS> vfs(NVFS::CreateWinVFS("Resources/", "", {}));
//   vfs->AddArchive(L"LauncherResources.pak", 0, &bytes);
//   SetGlobalVFS(vfs.Get());
//   Strong<CFileStream> page(NVFS::OpenFileStream(GetGlobalVFS(), "Launcher/res/launcher.htm"));

#include <cstdint>
#include <memory>

#include "basic/refcount.h"
#include "io/streams/data_stream.h"
#include "io/streams/file_stream.h"
#include "io/streams/file_stream_interfaces.h"
#include "io/streams/memory_mapped_file.h"
#include "io/vfs/vfs_util.h"
#include "io/zip/zip_archive.h"
#include "io/zip/zip_readers.h"
#include "nstl/list.h"
#include "nstl/string.h"
#include "nstl/vector.h"

namespace NVFS {

constexpr uint32_t kNoIndex = 0xFFFFFFFF;

// The argument of the path operations. Callers normally fill only the path; a record that also
// names an archive and an entry index lets GetFileEntry skip the lookup.
struct VfsPath {
  VfsPath() = default;
  VfsPath(const char* text) : path(text) {}
  VfsPath(const nstl::string& text) : path(text) {}

  nstl::string path;
  Strong<ZipArchive> archive;
  uint32_t index = kNoIndex;
};

// Times in DOS form: time in the low 16 bits, date in the high 16 bits, local time.
struct FileInfo {
  uint32_t flags = 0;  // always 0
  uint32_t size = 0;   // the low 32 bits
  uint32_t unused = 0;
  uint32_t creationTime = 0;
  uint32_t lastWriteTime = 0;
  uint32_t lastAccessTime = 0;
};

// A file on disk that stands for a file-system entry.
class ILockedFile : public RefCounter {
 public:
  virtual const nstl::string& GetPath() = 0;

 protected:
  ~ILockedFile() override = default;
};

// A disk file that is the entry itself.
class LockedFile : public ILockedFile {
 public:
  explicit LockedFile(const nstl::string& path) : path_(path) {}
  const nstl::string& GetPath() override { return path_; }

 private:
  nstl::string path_;
};

// A private copy of a pack entry, removed when released.
class TemporaryFile : public ILockedFile {
 public:
  explicit TemporaryFile(const nstl::string& path) : path_(path) {}
  ~TemporaryFile() override;
  const nstl::string& GetPath() override { return path_; }

 private:
  nstl::string path_;
};

// One name of the file system: a pack entry or a disk file.
class IDataFileWrap : public RefCounter {
 public:
  // The entry index and the address of the archive holder; (0, null) for a disk file.
  virtual void GetArchiveEntry(uint32_t* index, Strong<ZipArchive>** archive) = 0;
  // A reader of the zlib stream that the file holds; `cache` (optional) is the caller's window
  // over the archive, reused between calls.
  virtual IFileReader* OpenReader(Strong<MappedStream>* cache) = 0;
  // From a pack named in the listed packs.
  virtual bool IsListed() = 0;
  // The path under which the entry's archive was mounted and the entry's index; false (index
  // kNoIndex) for a disk file.
  virtual bool GetContainer(nstl::wstring* packPath, uint32_t* index) = 0;
  virtual CDataStream* OpenFile(const nstl::string& name) = 0;
  virtual IRawFileReader* OpenRawReader(const nstl::string& name) = 0;
  // A disk file with the content: the file itself (`fullPath`) or a private temporary copy.
  virtual ILockedFile* GetLocalFile(const nstl::string& fullPath) = 0;
  virtual bool GetInfo(FileInfo* info, const nstl::string& name) = 0;

 protected:
  ~IDataFileWrap() override = default;
};

// Watches a folder tree on a thread of its own (see file_notifier.h).
class IFileNotifier : public RefCounter {
 public:
  // Appends every name changed since the last call, each once, as "/" followed by the name
  // relative to the watched folder. False when nothing changed; true without names when
  // changes were lost (the kernel's queue overflowed), so the caller looks at everything.
  virtual bool TakeChanged(nstl::list<nstl::string>* out) = 0;
  // Whether anything changed since the last call; the pending names stay for TakeChanged.
  virtual bool TestAndClearChanged() = 0;
  virtual const nstl::string& GetDirectory() = 0;

 protected:
  ~IFileNotifier() override = default;
};

class IVFS : public RefCounter {
 public:
  // Watches `folder`, or the root when it is empty.
  virtual IFileNotifier* CreateNotifier(const nstl::string& folder) = 0;
  // The content as a stream (a mapped file, a pack window or an inflated copy); null when the
  // name is not found or cannot be read.
  virtual CDataStream* OpenFile(const VfsPath& path) = 0;
  // A reader of the zlib stream the file holds (as the file creator's packer writes it).
  virtual IFileReader* OpenReader(const VfsPath& path, Strong<MappedStream>* cache) = 0;
  virtual IRawFileReader* OpenRawReader(const VfsPath& path) = 0;
  virtual IDataFileWrap* GetFileEntry(const VfsPath& path) = 0;
  virtual bool Exists(const VfsPath& path) = 0;
  // Compares with the disk again before it answers.
  virtual bool GetFileInfo(FileInfo* info, const VfsPath& path) = 0;
  // The names below `folder` (only its path is used) whose file name matches `mask` ("*.*":
  // every name), relative to the root, each once. Disk files count only when not empty and
  // written at or after `since`.
  virtual void FindFiles(nstl::vector<nstl::string>* out, const VfsPath& folder,
                         const nstl::string& mask, bool recursive, FILETIME since) = 0;
  // A disk file with the content, or null.
  virtual ILockedFile* GetLocalFile(const VfsPath& path) = 0;
  virtual void GetRoot(nstl::string* out) = 0;
  // The name with its ".." resolved and, unless `shortOnly`, spelled as the disk spells it
  // below the root (with '/' separators). A drive path is made absolute.
  virtual void ResolvePath(nstl::string* out, const VfsPath& path, bool shortOnly) = 0;
  // The folders directly inside `folder`, from the packs and the disk, with '/' separators.
  virtual void ListFolder(nstl::vector<nstl::string>* out, const VfsPath& folder) = 0;
  // The revision of the pack that holds the name; false for a disk file or an unknown name.
  virtual bool GetRevision(const VfsPath& path, uint32_t* out) = 0;
  // The archive mounted under exactly this path (not held for the caller), or null.
  virtual ZipArchive* FindArchive(const nstl::wstring& path) = 0;

 protected:
  ~IVFS() override = default;
};

// Writes, packs, deletes and moves files under a root, and tells every file system that the
// names changed, so their next lookups look at the disk again. Relative paths are joined to
// the root; absolute ones are used as they are.
class IFileCreator : public RefCounter {
 public:
  // An empty read-write stream on the file (created with its folders); null when it cannot be
  // opened.
  virtual CDataStream* CreateForWrite(const VfsPath& path) = 0;
  // A packer that writes a zlib stream to a new file; null when the file cannot be created.
  virtual IFileWriter* CreatePacker(const VfsPath& path) = 0;
  virtual bool Delete(const VfsPath& path) = 0;
  // Replaces an existing target.
  virtual bool Move(const VfsPath& from, const VfsPath& to) = 0;
  virtual void ResolvePath(nstl::string* out, const VfsPath& path) = 0;

 protected:
  ~IFileCreator() override = default;
};

class CWinVFS : public IVFS {
 public:
  // Priority of packs named in the listed packs; compared unsigned, it beats every other.
  static constexpr uint32_t kListed = 0x80000000;
  static constexpr uint32_t kSuffixPriority = 1;

  // Lays the packs of "packs" and "mods/addons" below `root` over it. The root's last
  // component may be a mask of the packs ("game/*.zip"); without one every "*.pak" is taken.
  // With a `suffix`, the packs whose names end in it are taken again at priority 1. A pack
  // whose lower-cased relative name ("packs/x.pak") is in `listed` gets the top priority. An
  // empty root scans nothing.
  CWinVFS(const nstl::string& root, const nstl::string& suffix,
          const nstl::vector<nstl::string>& listed);
  ~CWinVFS() override;
  CWinVFS(const CWinVFS&) = delete;
  CWinVFS& operator=(const CWinVFS&) = delete;

  // Mounts the pack at `path`, or the caller's `memory` (which must outlive the file system)
  // under that name. An entry takes a name when nobody holds it, or when it comes with a higher
  // priority, or with the same priority and a newer DOS time; at equal priority and time the
  // first mounted stays. False (nothing mounted) for a pack without entries.
  bool AddArchive(const nstl::wstring& path, uint32_t priority = 0,
                  const MemoryRange* memory = nullptr);

  IFileNotifier* CreateNotifier(const nstl::string& folder) override;
  CDataStream* OpenFile(const VfsPath& path) override;
  IFileReader* OpenReader(const VfsPath& path, Strong<MappedStream>* cache) override;
  IRawFileReader* OpenRawReader(const VfsPath& path) override;
  IDataFileWrap* GetFileEntry(const VfsPath& path) override;
  bool Exists(const VfsPath& path) override;
  bool GetFileInfo(FileInfo* info, const VfsPath& path) override;
  void FindFiles(nstl::vector<nstl::string>* out, const VfsPath& folder, const nstl::string& mask,
                 bool recursive, FILETIME since) override;
  ILockedFile* GetLocalFile(const VfsPath& path) override;
  void GetRoot(nstl::string* out) override;
  void ResolvePath(nstl::string* out, const VfsPath& path, bool shortOnly) override;
  void ListFolder(nstl::vector<nstl::string>* out, const VfsPath& folder) override;
  bool GetRevision(const VfsPath& path, uint32_t* out) override;
  ZipArchive* FindArchive(const nstl::wstring& path) override;

  class CFileEntry;
  class ZipFileEntry;
  class CWinFileEntry;
  // The names, entries and archives, with their lock. Entries handed out keep it alive.
  class Core;

 private:
  std::shared_ptr<Core> core_;
};

CWinVFS* CreateWinVFS(const nstl::string& root, const nstl::string& suffix,
                      const nstl::vector<nstl::string>& listed);
IFileCreator* CreateFileCreator(const nstl::string& root);

// Tells every live file system that the file at `fullPath` changed on disk: its next lookup
// compares with the disk again. The file creator calls it for every name it touches.
void NotifyFileChanged(const nstl::string& fullPath);

// `vfs`'s content as a file stream; a stream with the failed flag when `vfs` is null or the
// name cannot be opened.
CFileStream* OpenFileStream(IVFS* vfs, const VfsPath& path);

}  // namespace NVFS

// The process-wide file system (held; null clears it).
void SetGlobalVFS(NVFS::IVFS* vfs);
// Not held for the caller: use it on the thread that sets it, while it is set.
NVFS::IVFS* GetGlobalVFS();
