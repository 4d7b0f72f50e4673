/*
 * Carries out the file creator's writes below a root on disk. Each operation joins a relative path
 * to the root with FullPath and turns the result into the disk's spelling with DiskName. It acts
 * on that disk name, then passes the joined path, not the disk name, to NotifyFileChanged so that
 * file systems compare with the disk again.
 */
#include <stdio.h>
#include <unistd.h>

#include <memory>

#include "basic/path_util.h"
#include "io/streams/memory_mapped_file.h"
#include "io/vfs/vfs.h"
#include "io/zip/zip_packer.h"

namespace NVFS {

namespace {

class CWinFileCreator : public IFileCreator {
 public:
  explicit CWinFileCreator(const nstl::string& root) : root_(root) {}

  CDataStream* CreateForWrite(const VfsPath& path) override {
    const nstl::string full = FullPath(path.path);
    const nstl::string disk = DiskName(full);
    // The folders are made before the open, so that a file below a folder that does not exist yet
    // can still be created.
    PathUtil::CreateDirectories(PathUtil::GetDirectory(disk));
    std::unique_ptr<CMemoryMappedFile> file(new CMemoryMappedFile(disk.c_str(), kFileReadWrite));
    if (file->IsFailed()) return nullptr;
    // Truncating at the position of a fresh open drops any old content, so the stream starts empty
    // even when the file already existed.
    file->TruncateAtPosition();
    // The notice goes out only after the open succeeded; a failed open returns null before
    // anything is announced.
    NotifyFileChanged(full);
    return file.release();
  }

  IFileWriter* CreatePacker(const VfsPath& path) override {
    const nstl::string full = FullPath(path.path);
    const nstl::string disk = DiskName(full);
    PathUtil::CreateDirectories(PathUtil::GetDirectory(disk));
    // Notice is given only when a packer came back; a null packer returns null with nothing
    // announced.
    ZipPacker* packer = ::CreatePacker(disk.c_str());
    if (packer) NotifyFileChanged(full);
    return packer;
  }

  bool Delete(const VfsPath& path) override {
    const nstl::string full = FullPath(path.path);
    // The notice goes out before the unlink and whatever its result, so the name is looked up on
    // disk again either way.
    NotifyFileChanged(full);
    return unlink(DiskName(full).c_str()) == 0;
  }

  bool Move(const VfsPath& from, const VfsPath& to) override {
    const nstl::string source = FullPath(from.path);
    const nstl::string target = FullPath(to.path);
    // Both names are announced: the source name goes away and the target name, if it existed, is
    // replaced.
    NotifyFileChanged(source);
    NotifyFileChanged(target);
    return rename(DiskName(source).c_str(), DiskName(target).c_str()) == 0;
  }

  void ResolvePath(nstl::string* out, const VfsPath& path) override {
    if (out) *out = FullPath(path.path);
  }

 private:
  nstl::string FullPath(const nstl::string& path) const {
    // An empty root or an absolute path leaves the path as it is; with root "Resources" and path
    // "ui/a.htm" the result is "Resources/ui/a.htm", with one separator between.
    if (root_.empty() || !PathUtil::IsRelative(path)) return path;
    nstl::string full(root_);
    PathUtil::AppendSeparatorA(&full, '/');
    return full + path;
  }

  nstl::string root_;
};

}  // namespace

IFileCreator* CreateFileCreator(const nstl::string& root) { return new CWinFileCreator(root); }

}  // namespace NVFS
