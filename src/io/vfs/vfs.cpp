#include "io/vfs/vfs.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "basic/path_util.h"
#include "basic/str_proc.h"
#include "io/vfs/file_notifier.h"
#include "io/zip/zip_format.h"
#include "nstl/diag.h"
#include "nstl/hash_map.h"
#include "nstl/tree.h"

namespace NVFS {

namespace {

struct PathOrder {
  bool operator()(const nstl::string& a, const nstl::string& b) const {
    return PathUtil::PathLess(a, b);
  }
};
// Ordered without regard to case, so a name is in it once however it is spelled.
using NameIndex = nstl::tree<nstl::string, PathOrder>;

struct Mount {
  nstl::wstring path;
  Strong<ZipArchive> archive;
};

// The cores of the live file systems, for the file creators' change notices. Never destroyed:
// a file system may still go away during the program's exit.
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
nstl::vector<CWinVFS::Core*>& Registry() {
  static auto* cores = new nstl::vector<CWinVFS::Core*>();
  return *cores;
}

// The disk path of a name below the root. The name's ".." are resolved as text first, as the
// names' origin expects ("sub/../a" is "a" even when "sub" does not exist); callers make sure
// that the name stays below the root.
nstl::string BelowRoot(const nstl::string& root, const nstl::string& name) {
  nstl::string relative(name);
  PathUtil::NormalizeDots(&relative);
  return root + relative;
}

// A folder for the listings: ".." resolved as text, '/' at the end unless it is the root.
nstl::string ListingFolder(const nstl::string& folder) {
  nstl::string out(folder);
  PathUtil::NormalizeDots(&out);
  PathUtil::AppendSeparatorA(&out, '/');
  return out;
}

// Lower-case with '/' separators: the spelling in which pack names are compared with the
// listed packs.
nstl::string PackKey(const nstl::string& name) {
  nstl::string key;
  key.assign_lower(name);
  PathUtil::ReplaceChar(&key, '\\', '/');
  return key;
}

}  // namespace

// Entries -----------------------------------------------------------------------------------

class CWinVFS::CFileEntry : public IDataFileWrap {
 public:
  CFileEntry(uint32_t entryPriority, uint32_t entryTime)
      : priority(entryPriority), dosTime(entryTime) {}

  bool IsListed() override { return (priority & kListed) != 0; }
  virtual CWinFileEntry* AsDisk() { return nullptr; }

  const uint32_t priority;
  const uint32_t dosTime;
  // The disk was looked at since the name last changed; under the core's lock.
  bool compared = false;
};

class CWinVFS::ZipFileEntry : public CFileEntry {
 public:
  ZipFileEntry(Core* owner, uint32_t entryPriority, uint32_t entryTime,
               const Strong<ZipArchive>& archive, uint32_t index)
      : CFileEntry(entryPriority, entryTime), owner_(owner), archive_(archive), index_(index) {
    // Only an ordinary pack entry can be beaten by a loose file.
    compared = priority != 0;
  }

  void GetArchiveEntry(uint32_t* index, Strong<ZipArchive>** archive) override {
    if (index) *index = index_;
    if (archive) *archive = &archive_;
  }
  IFileReader* OpenReader(Strong<MappedStream>* cache) override {
    return archive_->OpenPackedReader(int32_t(index_), cache);
  }
  bool GetContainer(nstl::wstring* packPath, uint32_t* index) override;
  CDataStream* OpenFile(const nstl::string&) override {
    return archive_->OpenEntry(int32_t(index_));
  }
  IRawFileReader* OpenRawReader(const nstl::string&) override {
    return archive_->OpenRawReader(int32_t(index_), false);
  }
  ILockedFile* GetLocalFile(const nstl::string& fullPath) override;
  bool GetInfo(FileInfo* info, const nstl::string&) override {
    if (!info) return false;
    const uint32_t time = archive_->GetDosTime(int32_t(index_));
    *info = FileInfo();
    info->size = archive_->GetFileSize(int32_t(index_));
    info->creationTime = info->lastWriteTime = info->lastAccessTime = time;
    return true;
  }

 private:
  Core* owner_;
  Strong<ZipArchive> archive_;
  uint32_t index_;
};

class CWinVFS::CWinFileEntry : public CFileEntry {
 public:
  // `hidden` is the pack entry this newer loose file stands in front of; it comes back when the
  // file goes away or turns older.
  CWinFileEntry(const nstl::string& root, const nstl::string& name, uint32_t entryTime,
                const Strong<CFileEntry>& hidden)
      : CFileEntry(0, entryTime), path_(BelowRoot(root, name)), hidden_(hidden) {}

  CWinFileEntry* AsDisk() override { return this; }
  const Strong<CFileEntry>& Hidden() const { return hidden_; }

  void GetArchiveEntry(uint32_t* index, Strong<ZipArchive>** archive) override {
    if (index) *index = 0;
    if (archive) *archive = nullptr;
  }
  IFileReader* OpenReader(Strong<MappedStream>*) override {
    return CreateZipFileReader(DiskName(path_).c_str());
  }
  bool GetContainer(nstl::wstring*, uint32_t* index) override {
    if (index) *index = kNoIndex;
    return false;
  }
  CDataStream* OpenFile(const nstl::string&) override {
    std::unique_ptr<CMemoryMappedFile> file(
        new CMemoryMappedFile(DiskName(path_).c_str(), kFileRead));
    if (file->IsFailed()) return nullptr;
    return file.release();
  }
  IRawFileReader* OpenRawReader(const nstl::string&) override {
    return CreateRawFileReader(DiskName(path_).c_str());
  }
  ILockedFile* GetLocalFile(const nstl::string& fullPath) override {
    return new LockedFile(DiskName(fullPath));
  }
  bool GetInfo(FileInfo* info, const nstl::string&) override {
    DiskInfo disk;
    if (!info || !ReadDiskInfo(DiskName(path_), &disk)) return false;
    *info = FileInfo();
    info->size = uint32_t(disk.size);
    info->creationTime = FileTimeToDosTime(disk.creationTime);
    info->lastWriteTime = FileTimeToDosTime(disk.lastWriteTime);
    info->lastAccessTime = FileTimeToDosTime(disk.lastAccessTime);
    return true;
  }

 private:
  nstl::string path_;  // root + name
  Strong<CFileEntry> hidden_;
};

// The core ----------------------------------------------------------------------------------

class CWinVFS::Core {
 public:
  Core() {
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry().push_back(this);
  }
  ~Core() {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& cores = Registry();
    for (auto* it = cores.begin(); it != cores.end(); ++it) {
      if (*it == this) {
        cores.erase(it);
        break;
      }
    }
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Everything below is under `lock`, except the fields fixed at construction.
  Strong<CFileEntry> FindEntry(const nstl::string& name, bool recheck);
  void Forget(const nstl::string& fullPath);
  void ScanDisk(const nstl::string& folder, const nstl::string& mask, bool recursive,
                FILETIME since);
  void BuildFolders();
  void AddFolder(const nstl::string& name);
  void Index(const nstl::string& name) {
    if (indexEnabled) index.insert_unique(name);
  }
  bool Relative(const VfsPath& path, nstl::string* name) const {
    bool relative = false;
    ResolveName(name, &relative, path.path, root);
    return relative;
  }

  // Fixed at construction.
  nstl::string root;
  bool rootIsFile = false;

  std::mutex lock;
  nstl::list<Mount> archives;  // in mounting order; they live as long as the core
  nstl::hash_map<nstl::string, Strong<CFileEntry>, NoCaseHash, NoCaseEqual> names{10};
  NameIndex index;
  bool indexEnabled = false;
  NameIndex folders;
  bool foldersBuilt = false;
  bool diskScanned = false;
};

Strong<CWinVFS::CFileEntry> CWinVFS::Core::FindEntry(const nstl::string& name, bool recheck) {
  auto it = names.find(name);
  if (it != names.end() && it->second->compared && !recheck) return it->second;
  // Only names that stay below the root are ever looked for on disk, and only when a disk file
  // could stand for them: never in front of a suffix or listed pack's entry.
  const bool diskName =
      StaysInside(name) && (it == names.end() || it->second->AsDisk() || it->second->priority == 0);
  DiskInfo info;
  const bool onDisk = diskName && ReadDiskInfo(DiskName(BelowRoot(root, name)), &info);
  const uint32_t diskTime = onDisk ? FileTimeToDosTime(info.lastWriteTime) : 0;

  if (it == names.end()) {
    if (!onDisk) return nullptr;
    Strong<CFileEntry> entry(new CWinFileEntry(root, name, diskTime, nullptr));
    entry->compared = true;
    names.insert(name, entry);
    Index(name);
    return entry;
  }
  if (diskName) {
    CFileEntry* current = it->second.Get();
    // The entry a disk file would stand in front of: the pack entry, also when a disk entry
    // already hides it.
    Strong<CFileEntry> base = current->AsDisk() ? current->AsDisk()->Hidden() : it->second;
    if (onDisk && (!base || (base->priority == 0 && base->dosTime < diskTime))) {
      if (!current->AsDisk() || current->dosTime != diskTime) {
        it->second = new CWinFileEntry(root, it->first, diskTime, base);
      }
    } else if (base) {
      if (base.Get() != current) it->second = base;
    } else {
      // A name that only the disk had, and the disk no longer has.
      if (indexEnabled) index.erase(it->first);
      names.erase(it);
      return nullptr;
    }
  }
  it->second->compared = true;
  return it->second;
}

void CWinVFS::Core::Forget(const nstl::string& fullPath) {
  nstl::string name;
  bool relative = false;
  ResolveName(&name, &relative, fullPath, root);
  if (!relative) return;
  std::lock_guard<std::mutex> guard(lock);
  // A file written through a creator may be new: later listings look at the disk again.
  diskScanned = false;
  auto it = names.find(name);
  if (it != names.end()) it->second->compared = false;
}

void CWinVFS::Core::ScanDisk(const nstl::string& folder, const nstl::string& mask, bool recursive,
                             FILETIME since) {
  FindFile find;
  for (bool more = find.First(root + folder + mask); more; more = find.Next()) {
    const DiskInfo& info = find.Info();
    // Sizes are 64-bit here: a file of 2 GiB or more is listed like any other.
    if (find.IsFolder() || info.size == 0 || info.lastWriteTime < since) continue;
    const nstl::string name = folder + find.Name();
    const uint32_t time = FileTimeToDosTime(info.lastWriteTime);
    auto it = names.find(name);
    if (it == names.end()) {
      names.insert(name, new CWinFileEntry(root, name, time, nullptr));
      Index(name);
    } else if (it->second->priority == 0 && it->second->dosTime < time) {
      CFileEntry* current = it->second.Get();
      Strong<CFileEntry> base = current->AsDisk() ? current->AsDisk()->Hidden() : it->second;
      it->second = new CWinFileEntry(root, it->first, time, base);
      it->second->compared = true;
    }
  }
  if (!recursive) return;
  for (bool more = find.First(root + folder + "*"); more; more = find.Next()) {
    const uint32_t skip = FindFile::kHidden | FindFile::kLink;
    if (!find.IsFolder() || (find.Attributes() & skip)) continue;
    ScanDisk(folder + find.Name() + '/', mask, recursive, since);
  }
}

void CWinVFS::Core::AddFolder(const nstl::string& name) {
  nstl::string folder = PathUtil::ToForwardSlashes(name);
  while (!folder.empty() && folder.back() == '/') folder.resize(folder.size() - 1);
  for (size_t i = 1; i < folder.size(); ++i) {
    if (folder[i] == '/' && folder[i - 1] != '/') folders.insert_unique(folder.substr(0, i));
  }
  if (!folder.empty()) folders.insert_unique(folder);
}

void CWinVFS::Core::BuildFolders() {
  for (const Mount& mount : archives) {
    ZipArchive* archive = mount.archive.Get();
    for (int32_t i = 0; i < archive->GetCount(); ++i) {
      nstl::string raw, name;
      archive->GetFileName(i, &raw);
      bool relative = false;
      ResolveName(&name, &relative, raw, root);
      if (!relative) DIAG_WARN("Zip must hold only relative pathes");
      if (archive->GetAttributes(i) & Zip::kFolderAttribute) {
        AddFolder(name);
      } else {
        AddFolder(PathUtil::GetDirectory(name));
      }
    }
  }
  foldersBuilt = true;
}

bool CWinVFS::ZipFileEntry::GetContainer(nstl::wstring* packPath, uint32_t* index) {
  if (packPath) {
    packPath->clear();
    for (const Mount& mount : owner_->archives) {
      if (mount.archive == archive_) {
        *packPath = mount.path;
        break;
      }
    }
  }
  if (index) *index = index_;
  return true;
}

ILockedFile* CWinVFS::ZipFileEntry::GetLocalFile(const nstl::string&) {
  Strong<CDataStream> content(archive_->OpenEntry(int32_t(index_)));
  nstl::string path = PathUtil::GetTempDir() + "gamXXXXXX";
  // mkstemp makes a new file that only this user can read, under a name nobody can guess.
  const int fd = mkstemp(path.begin());
  if (fd < 0) return nullptr;
  bool ok = content && !content->IsFailed();
  const uint8_t* bytes = ok ? content->GetReadBuffer() : nullptr;
  size_t left = ok && bytes ? content->GetSize() : 0;
  while (ok && left > 0) {
    const ssize_t wrote = write(fd, bytes, left);
    if (wrote <= 0) {
      DIAG_WARN("Can't write to temporary file");
      ok = false;
      break;
    }
    bytes += wrote;
    left -= size_t(wrote);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) {
    // Never a file that claims to be the entry but holds less.
    unlink(path.c_str());
    return nullptr;
  }
  return new TemporaryFile(path);
}

namespace {

// An entry handed to a caller: it keeps the core alive and lets go of the entry under the
// core's lock, like every other use of an entry.
class EntryHandle : public IDataFileWrap {
 public:
  EntryHandle(const std::shared_ptr<CWinVFS::Core>& core, const Strong<CWinVFS::CFileEntry>& entry)
      : core_(core), entry_(entry) {}
  ~EntryHandle() override {
    std::lock_guard<std::mutex> guard(core_->lock);
    entry_.Reset();
  }

  void GetArchiveEntry(uint32_t* index, Strong<ZipArchive>** archive) override {
    std::lock_guard<std::mutex> guard(core_->lock);
    entry_->GetArchiveEntry(index, archive);
  }
  IFileReader* OpenReader(Strong<MappedStream>* cache) override {
    std::lock_guard<std::mutex> guard(core_->lock);
    return entry_->OpenReader(cache);
  }
  bool IsListed() override { return entry_->IsListed(); }
  bool GetContainer(nstl::wstring* packPath, uint32_t* index) override {
    std::lock_guard<std::mutex> guard(core_->lock);
    return entry_->GetContainer(packPath, index);
  }
  CDataStream* OpenFile(const nstl::string& name) override {
    std::lock_guard<std::mutex> guard(core_->lock);
    return entry_->OpenFile(name);
  }
  IRawFileReader* OpenRawReader(const nstl::string& name) override {
    std::lock_guard<std::mutex> guard(core_->lock);
    return entry_->OpenRawReader(name);
  }
  ILockedFile* GetLocalFile(const nstl::string& fullPath) override {
    std::lock_guard<std::mutex> guard(core_->lock);
    return entry_->GetLocalFile(fullPath);
  }
  bool GetInfo(FileInfo* info, const nstl::string& name) override {
    std::lock_guard<std::mutex> guard(core_->lock);
    return entry_->GetInfo(info, name);
  }

 private:
  std::shared_ptr<CWinVFS::Core> core_;
  Strong<CWinVFS::CFileEntry> entry_;
};

}  // namespace

// CWinVFS -----------------------------------------------------------------------------------

CWinVFS::CWinVFS(const nstl::string& root, const nstl::string& suffix,
                 const nstl::vector<nstl::string>& listed)
    : core_(std::make_shared<Core>()) {
  if (root.empty()) return;
  core_->rootIsFile = PathUtil::FileExistsA(root);
  // The root's last component is the pack mask unless the root ends with a separator; a root
  // without any separator is a folder name.
  nstl::string mask("*.pak");
  const int slash = [&] {
    int last = -1;
    for (int at = 0; (at = PathUtil::FindSeparator(root, size_t(at))) >= 0; ++at) last = at;
    return last;
  }();
  if (slash < 0) {
    core_->root = root + '/';
  } else {
    core_->root = root.substr(0, size_t(slash) + 1);
    if (size_t(slash) + 1 < root.size()) mask = root.substr(size_t(slash) + 1);
  }

  nstl::vector<nstl::string> listedKeys;
  for (const nstl::string& name : listed) listedKeys.push_back(PackKey(name));
  auto scan = [&](const char* folder, const nstl::string& packMask, uint32_t priority) {
    // At equal priority and time the first pack mounted keeps a name, so packs are mounted in
    // name order (letter case aside), never in the order the disk happens to list them.
    struct Found {
      nstl::string name, path;
    };
    std::vector<Found> found;
    FindFile find;
    for (bool more = find.First(core_->root + folder + packMask); more; more = find.Next()) {
      if (!find.IsFolder()) found.push_back({find.Name(), find.Path()});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      if (PathUtil::PathLess(a.name, b.name)) return true;
      return !PathUtil::PathLess(b.name, a.name) && strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    for (const Found& pack : found) {
      const nstl::string key = PackKey(folder + pack.name);
      uint32_t itemPriority = priority;
      for (const nstl::string& name : listedKeys) {
        if (name == key) itemPriority |= kListed;
      }
      nstl::wstring path;
      StrProc::MultiByteToWide(&path, pack.path);
      AddArchive(path, itemPriority, nullptr);
    }
  };
  scan("packs/", mask, 0);
  scan("mods/addons/", mask, 0);
  if (!suffix.empty()) {
    scan("packs/", '*' + suffix, kSuffixPriority);
    scan("mods/addons/", '*' + suffix, kSuffixPriority);
  }
}

CWinVFS::~CWinVFS() = default;

bool CWinVFS::AddArchive(const nstl::wstring& path, uint32_t priority, const MemoryRange* memory) {
  // Read outside the lock: lookups go on while a pack is opened.
  Strong<ZipArchive> archive(new ZipArchive(path.c_str(), memory));
  if (archive->GetCount() == 0) return false;

  Core& core = *core_;
  std::lock_guard<std::mutex> guard(core.lock);
  core.archives.push_back(Mount{path, archive});
  core.foldersBuilt = false;  // the next folder listing takes this pack in
  for (int32_t i = 0; i < archive->GetCount(); ++i) {
    if (archive->GetFileSize(i) == 0) continue;
    nstl::string raw, name;
    archive->GetFileName(i, &raw);
    bool relative = false;
    ResolveName(&name, &relative, raw, core.root);
    if (!relative) DIAG_WARN("Zip must hold only relative pathes");
    if (archive->GetAttributes(i) & Zip::kFolderAttribute) continue;
    const uint32_t time = archive->GetDosTime(i);
    auto it = core.names.find(name);
    if (it != core.names.end()) {
      const CFileEntry& present = *it->second;
      if (present.priority > priority ||
          (present.priority == priority && present.dosTime >= time)) {
        continue;
      }
      it->second = new ZipFileEntry(&core, priority, time, archive, uint32_t(i));
    } else {
      core.names.insert(name, new ZipFileEntry(&core, priority, time, archive, uint32_t(i)));
      core.Index(name);
    }
  }
  return true;
}

IFileNotifier* CWinVFS::CreateNotifier(const nstl::string& folder) {
  return new FileNotifier(folder.empty() ? core_->root : folder);
}

CDataStream* CWinVFS::OpenFile(const VfsPath& path) {
  nstl::string name;
  if (!core_->Relative(path, &name)) return nullptr;
  std::lock_guard<std::mutex> guard(core_->lock);
  Strong<CFileEntry> entry = core_->FindEntry(name, false);
  return entry ? entry->OpenFile(name) : nullptr;
}

IFileReader* CWinVFS::OpenReader(const VfsPath& path, Strong<MappedStream>* cache) {
  nstl::string name;
  if (!core_->Relative(path, &name)) return nullptr;
  std::lock_guard<std::mutex> guard(core_->lock);
  Strong<CFileEntry> entry = core_->FindEntry(name, false);
  return entry ? entry->OpenReader(cache) : nullptr;
}

IRawFileReader* CWinVFS::OpenRawReader(const VfsPath& path) {
  nstl::string name;
  if (!core_->Relative(path, &name)) return nullptr;
  std::lock_guard<std::mutex> guard(core_->lock);
  Strong<CFileEntry> entry = core_->FindEntry(name, false);
  return entry ? entry->OpenRawReader(name) : nullptr;
}

IDataFileWrap* CWinVFS::GetFileEntry(const VfsPath& path) {
  nstl::string name;
  if (!core_->Relative(path, &name)) return nullptr;
  std::lock_guard<std::mutex> guard(core_->lock);
  Strong<CFileEntry> entry;
  if (path.archive && path.index != kNoIndex) {
    entry = new ZipFileEntry(core_.get(), 0xFFFFFFFF, 0, path.archive, path.index);
  } else {
    entry = core_->FindEntry(name, false);
  }
  return entry ? new EntryHandle(core_, entry) : nullptr;
}

bool CWinVFS::Exists(const VfsPath& path) {
  nstl::string name;
  if (!core_->Relative(path, &name)) return false;
  std::lock_guard<std::mutex> guard(core_->lock);
  return core_->FindEntry(name, false).Get() != nullptr;
}

bool CWinVFS::GetFileInfo(FileInfo* info, const VfsPath& path) {
  nstl::string name;
  if (!info || !core_->Relative(path, &name)) return false;
  std::lock_guard<std::mutex> guard(core_->lock);
  Strong<CFileEntry> entry = core_->FindEntry(name, true);
  return entry && entry->GetInfo(info, name);
}

void CWinVFS::FindFiles(nstl::vector<nstl::string>* out, const VfsPath& folderPath,
                        const nstl::string& mask, bool recursive, FILETIME since) {
  if (!out) return;
  Core& core = *core_;
  const nstl::string folder = ListingFolder(folderPath.path);
  const bool all = mask == "*.*";
  std::lock_guard<std::mutex> guard(core.lock);
  if (!core.rootIsFile && !core.diskScanned && StaysInside(folder)) {
    core.ScanDisk(folder, mask, recursive, since);
    // That scan took every file there is; later listings need not walk the disk again until a
    // creator changes something.
    if (folder.empty() && recursive && all && since == 0) core.diskScanned = true;
  }
  out->clear();
  auto take = [&](const nstl::string& name) {
    if (all || WildcardMatch(mask.c_str(), PathUtil::GetFileName(name).c_str(), false)) {
      out->push_back(name);
    }
  };
  if (folder.empty() && recursive) {
    for (auto& node : core.names) take(node.first);
    return;
  }
  if (!core.indexEnabled) {
    for (auto& node : core.names) core.index.insert_unique(node.first);
    core.indexEnabled = true;
  }
  for (auto it = core.index.lower_bound(folder); it != core.index.end(); ++it) {
    if (IsInFolder(*it, folder, recursive)) {
      take(*it);
    } else if (!recursive) {
      break;  // the files of a folder come before everything in its subfolders
    }
  }
}

ILockedFile* CWinVFS::GetLocalFile(const VfsPath& path) {
  nstl::string name;
  if (!core_->Relative(path, &name)) return nullptr;
  std::lock_guard<std::mutex> guard(core_->lock);
  Strong<CFileEntry> entry = core_->FindEntry(name, false);
  return entry ? entry->GetLocalFile(BelowRoot(core_->root, name)) : nullptr;
}

void CWinVFS::GetRoot(nstl::string* out) {
  if (out) *out = core_->root;
}

void CWinVFS::ResolvePath(nstl::string* out, const VfsPath& path, bool shortOnly) {
  if (!out) return;
  nstl::string name;
  if (!core_->Relative(path, &name)) {
    *out = PathUtil::MakeAbsolute(path.path);
    return;
  }
  if (name.empty()) {
    *out = name;
    return;
  }
  const nstl::string normal = PathUtil::Normalize(name, PathUtil::PreferredSeparator(name));
  // The disk is asked only about names below the root.
  *out = shortOnly || !StaysInside(normal) ? normal : PathUtil::GetLongPath(normal, core_->root);
}

void CWinVFS::ListFolder(nstl::vector<nstl::string>* out, const VfsPath& folderPath) {
  if (!out) return;
  out->clear();
  Core& core = *core_;
  const nstl::string below = ListingFolder(folderPath.path);
  const nstl::string folder = below.empty() ? below : below.substr(0, below.size() - 1);
  std::lock_guard<std::mutex> guard(core.lock);
  if (!core.foldersBuilt) core.BuildFolders();
  if (StaysInside(below)) {
    FindFile find;
    for (bool more = find.First(core.root + below + "*"); more; more = find.Next()) {
      if (find.IsFolder()) core.AddFolder(below + find.Name());
    }
  }
  for (const nstl::string& name : core.folders) {
    if (IsInFolder(name, folder, false)) out->push_back(name);
  }
}

bool CWinVFS::GetRevision(const VfsPath& path, uint32_t* out) {
  nstl::string name;
  if (!out || !core_->Relative(path, &name)) return false;
  std::lock_guard<std::mutex> guard(core_->lock);
  auto it = core_->names.find(name);
  if (it == core_->names.end() || it->second->AsDisk()) return false;
  Strong<ZipArchive>* archive = nullptr;
  it->second->GetArchiveEntry(nullptr, &archive);
  if (!archive || !*archive) return false;
  *out = uint32_t((*archive)->GetRevision());
  return true;
}

ZipArchive* CWinVFS::FindArchive(const nstl::wstring& path) {
  std::lock_guard<std::mutex> guard(core_->lock);
  for (const Mount& mount : core_->archives) {
    if (mount.path == path) return mount.archive.Get();
  }
  return nullptr;
}

// Free functions ----------------------------------------------------------------------------

TemporaryFile::~TemporaryFile() { unlink(path_.c_str()); }

void NotifyFileChanged(const nstl::string& fullPath) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  for (CWinVFS::Core* core : Registry()) core->Forget(fullPath);
}

CWinVFS* CreateWinVFS(const nstl::string& root, const nstl::string& suffix,
                      const nstl::vector<nstl::string>& listed) {
  return new CWinVFS(root, suffix, listed);
}

CFileStream* OpenFileStream(IVFS* vfs, const VfsPath& path) {
  return new CFileStream(vfs ? vfs->OpenFile(path) : nullptr);
}

}  // namespace NVFS

namespace {

std::mutex& GlobalLock() {
  static std::mutex lock;
  return lock;
}
Strong<NVFS::IVFS>& GlobalHolder() {
  static Strong<NVFS::IVFS> holder;
  return holder;
}

}  // namespace

void SetGlobalVFS(NVFS::IVFS* vfs) {
  std::lock_guard<std::mutex> guard(GlobalLock());
  GlobalHolder() = vfs;
}

NVFS::IVFS* GetGlobalVFS() {
  std::lock_guard<std::mutex> guard(GlobalLock());
  Strong<NVFS::IVFS>& holder = GlobalHolder();
  if (holder && holder->StrongCount() < 0) {
    holder.Reset();
    return nullptr;
  }
  return holder.Get();
}
