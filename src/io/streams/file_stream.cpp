/*
 * Wraps an inner stream, either a mapped file or one handed in, and mirrors its pointers and
 * flags. Push copies this stream's state inward before each forwarded call, and Pull copies the
 * inner state back after it. That way writes through the outer buffer land in the inner stream's
 * memory. Every constructor starts failed until Pull takes over the inner state.
 */
#include "io/streams/file_stream.h"

#include "basic/path_util.h"
#include "io/streams/memory_mapped_file.h"

CFileStream::CFileStream(const char* path, bool write) : CDataStream(kFailed) {
  if (write && path) {
    const nstl::string folder = PathUtil::GetDirectory(nstl::string(path));
    if (!folder.empty()) PathUtil::CreateDirectories(folder);
  }
  Open(new CMemoryMappedFile(path, write ? kFileReadWrite : kFileRead), write);
}

CFileStream::CFileStream(const wchar_t* path, bool write) : CDataStream(kFailed) {
  Open(new CMemoryMappedFile(path, write ? kFileReadWrite : kFileRead), write);
}

CFileStream::CFileStream(CDataStream* inner) : CDataStream(kFailed), inner_(inner) {
  if (inner_) Pull();
}

CFileStream::~CFileStream() {
  // The inner stream trims and closes its file from the final buffer state.
  if (inner_) Push();
}

void CFileStream::Open(CDataStream* inner, bool write) {
  inner_ = inner;
  if (write) {
    // A written file always starts empty and ends at the written length.
    if (inner_->GetFlags() & kWritable) {
      inner_->SeekTo(0);
      inner_->TruncateAtPosition();
    } else {
      AddFlags(inner_.Get(), kFailed);
    }
  } else if (!inner_->IsOk()) {
    AddFlags(inner_.Get(), kFailed);
  }
  // Pull comes after the flag changes so the outer copy sees them.
  Pull();
}

void CFileStream::Reallocate(uint32_t keep, uint32_t newCapacity) {
  if (!inner_) return;
  // The inner stream must resize from the outer's current used size and position, and its new
  // buffer is pulled back.
  Push();
  inner_->Reallocate(keep, newCapacity);
  Pull();
}

void CFileStream::Flush() {
  if (!inner_) return;
  Push();
  inner_->Flush();
  Pull();
}

void CFileStream::Push() { CopyState(inner_.Get(), *this); }

void CFileStream::Pull() { CopyState(this, *inner_); }
