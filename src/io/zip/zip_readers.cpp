/*
 * Implements windowed reading of a file or a memory range and the readers built on it.
 * MappedStream keeps one aligned window of at most 64 KiB, either pointing into a memory range or
 * copied from the file with pread. ZipReader inflates a slice of a MappedStream or of a
 * CDataStream's content through a 2 KiB output window, and RawReader copies a slice unchanged.
 * BinaryArchive gives readers a window over its file, and InflateRange inflates a slice in one
 * pass.
 */
#include "io/zip/zip_readers.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

// MappedStream ------------------------------------------------------------------------------

MappedStream::MappedStream(SharedFile file) : file_(std::move(file)) {
  if (file_ && file_->IsValid()) size_ = file_->GetSize();
}

MappedStream::~MappedStream() = default;

const uint8_t* MappedStream::MoveTo(uint64_t position, uint32_t* available) {
  *available = 0;
  if (position >= size_) return nullptr;
  // The current window is kept when it holds the position with at least kStep bytes after it, or
  // when it already reaches the end of the source.
  const bool covered = view_ && position >= windowStart_ &&
                       (position + kStep <= windowEnd_ || windowEnd_ == size_) &&
                       position < windowEnd_;
  if (!covered) {
    // The start is aligned down to 4096, so at least 61440 bytes follow the position unless the
    // source ends first. With size_ 200000 and position 64000, the window [0, 65536) leaves too
    // few bytes, so the new window is [61440, 126976) with 62976 bytes available.
    const uint64_t start = position / kWindowAlign * kWindowAlign;
    const uint64_t end = std::min<uint64_t>(start + kWindowSize, size_);
    if (file_->HasRange()) {
      view_ = file_->Range().begin + start;
    } else {
      if (!buffer_) buffer_.reset(new uint8_t[kWindowSize]);
      // Read into the buffer the current window lives in: on failure it is no longer valid.
      view_ = nullptr;
      size_t done = 0;
      const size_t want = size_t(end - start);
      while (done < want) {
        const ssize_t n =
            pread(file_->Fd(), buffer_.get() + done, want - done, off_t(start + done));
        if (n < 0 && errno == EINTR) continue;
        // A short read leaves view_ null, so HasView turns false and every reader of this stream
        // reports not ok.
        if (n <= 0) return nullptr;
        done += size_t(n);
      }
      view_ = buffer_.get();
    }
    windowStart_ = start;
    windowEnd_ = end;
  }
  *available = uint32_t(windowEnd_ - position);
  return view_ + (position - windowStart_);
}

// ZipMemoryStream ---------------------------------------------------------------------------

const uint8_t* ZipMemoryStream::MoveTo(uint64_t position, uint32_t* available) {
  *available = 0;
  if (!stream_) return nullptr;
  // Asked afresh each time: the stream may have been written to (and moved) since.
  const uint8_t* begin = stream_->GetReadBuffer();
  const uint32_t used = stream_->GetSize();
  if (!begin || position >= used) return nullptr;
  *available = uint32_t(used - position);
  return begin + position;
}

// ZipReader ---------------------------------------------------------------------------------

namespace {

// These overloads let ZipReader::IsOk check either kind of source.
bool SourceReady(MappedStream* source) { return source && source->HasView(); }
bool SourceReady(ZipMemoryStream* source) { return source && source->HasData(); }

}  // namespace

template <class Source>
ZipReader<Source>::ZipReader(Source* source, uint64_t offset, uint32_t compressedSize, bool raw)
    : source_(source), offset_(offset), compressedSize_(compressedSize), raw_(raw) {
  if (source_) {
    uint32_t available;
    // For a file window, moving to the start right away lets IsOk report unreadable data before
    // any Read.
    source_->MoveTo(offset_, &available);
  }
  // Negative window bits read raw deflate data; MAX_WBITS expects the zlib header and checks the
  // trailing Adler-32.
  ready_ = inflateInit2(&stream_, raw_ ? -MAX_WBITS : MAX_WBITS) == Z_OK;
  ok_ = ready_;
}

template <class Source>
ZipReader<Source>::~ZipReader() {
  if (ready_) inflateEnd(&stream_);
}

template <class Source>
bool ZipReader<Source>::IsOk() {
  return ok_ && SourceReady(source_.Get());
}

template <class Source>
uint32_t ZipReader<Source>::Read(void* dst, uint32_t size) {
  if (!IsOk()) return 0;
  auto* out = static_cast<uint8_t*>(dst);
  uint32_t done = 0;
  while (done < size) {
    if (consumed_ == available_) {
      if (ended_) break;
      // A failed refill drops the bytes already copied in this call, so the result is 0.
      if (!Fill()) {
        ok_ = false;
        return 0;
      }
      if (consumed_ == available_) break;
    }
    const uint32_t n = std::min(available_ - consumed_, size - done);
    if (out) std::memcpy(out + done, window_ + consumed_, n);
    consumed_ += n;
    done += n;
  }
  return done;
}

template <class Source>
bool ZipReader<Source>::Fill() {
  available_ = consumed_ = 0;
  for (;;) {
    // The input pointer is fetched for every call: a shared source may have moved its window
    // since the last one.
    uint32_t have = 0;
    const uint8_t* in = nullptr;
    // Once all compressed bytes have been fed, inflate is still called with no input so that it
    // can emit what it holds.
    const uint32_t left = compressedSize_ - fed_;
    if (left) {
      in = source_->MoveTo(offset_ + fed_, &have);
      // The input is clamped so that inflate never reads past this entry into the bytes after it.
      have = std::min(have, left);
    }
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = have;
    stream_.next_out = window_;
    stream_.avail_out = kWindowSize;
    const int result = inflate(&stream_, Z_NO_FLUSH);
    // fed_ advances by what inflate took, which may be less than was offered.
    fed_ += have - stream_.avail_in;
    available_ = kWindowSize - stream_.avail_out;
    if (result == Z_STREAM_END) {
      ended_ = true;
      return true;
    }
    // Z_BUF_ERROR here means no progress was possible: the data ended before the stream did.
    if (result != Z_OK) return false;
    // Input that only carried block headers produces nothing yet; keep feeding.
    if (available_) return true;
  }
}

// These instantiations compile the members once for each source that the header declares extern.
template class ZipReader<MappedStream>;
template class ZipReader<ZipMemoryStream>;

// RawReader ---------------------------------------------------------------------------------

RawReader::RawReader(MappedStream* source, uint64_t offset, uint32_t size)
    : source_(source), offset_(offset), size_(size) {
  if (source_) {
    uint32_t available;
    source_->MoveTo(offset_, &available);
  }
}

bool RawReader::IsOk() { return source_ && source_->HasView(); }

uint32_t RawReader::Read(void* dst, uint32_t size) {
  if (!IsOk()) return 0;
  auto* out = static_cast<uint8_t*>(dst);
  // The read position never passes size_, so this cannot wrap: with size_ 100 and position_ 90, a
  // request for 50 bytes delivers 10.
  const uint32_t n = std::min(size, size_ - position_);
  uint32_t done = 0;
  while (done < n) {
    uint32_t have;
    // The window is asked for again at each step, since a shared source may have moved it.
    const uint8_t* from = source_->MoveTo(offset_ + position_, &have);
    if (!from) break;  // the source is shorter than the range
    const uint32_t step = std::min(have, n - done);
    if (out) std::memcpy(out + done, from, step);
    done += step;
    position_ += step;
  }
  return done;
}

uint32_t RawReader::Seek(uint32_t position) {
  // A position equal to size_ is refused, so Seek cannot move to the end.
  if (IsOk() && position < size_) position_ = position;
  return position;
}

// BinaryArchive -----------------------------------------------------------------------------

MappedStream* BinaryArchive::SourceFor(MappedStream* source) {
  // The caller's window is shared only when it reads this same file handle; otherwise the reader
  // gets a fresh one.
  if (source && source->File() == file_.get()) return source;
  return new MappedStream(file_);
}

const uint8_t* BinaryArchive::GetRegion(Strong<MappedStream>& cache, uint32_t offset,
                                        uint32_t* available) {
  if (!cache || cache->File() != file_.get()) cache = new MappedStream(file_);
  uint32_t have;
  const uint8_t* region = cache->MoveTo(offset, &have);
  if (available) *available = have;
  return region;
}

ZipReader<MappedStream>* BinaryArchive::CreateZipReader(uint32_t offset, uint32_t size, bool raw,
                                                        MappedStream* source) {
  return new ZipReader<MappedStream>(SourceFor(source), offset, size, raw);
}

RawReader* BinaryArchive::CreateRawReader(uint32_t offset, uint32_t size, MappedStream* source) {
  return new RawReader(SourceFor(source), offset, size);
}

BinaryArchive* CreateBinaryArchive(SharedFile file) { return new BinaryArchive(std::move(file)); }

// Factories ---------------------------------------------------------------------------------

ZipReader<ZipMemoryStream>* CreateZipMemoryReader(CDataStream* stream, bool raw) {
  // The compressed size is the stream's size at the moment the reader is made.
  return new ZipReader<ZipMemoryStream>(new ZipMemoryStream(stream), 0,
                                        stream ? stream->GetSize() : 0, raw);
}

namespace {

// A window over the whole file at `path`, or null when the file cannot be read in 32 bits.
MappedStream* OpenWholeFile(const char* path, uint32_t* size) {
  SharedFile file = WinHandle::Open(path, kFileRead);
  *size = 0;
  const uint64_t length = file->IsValid() ? file->GetSize() : 0;
  // A length above UINT32_MAX would not fit the readers' 32-bit sizes; the null source then leaves
  // the reader never ok.
  if (!file->IsValid() || length > UINT32_MAX) return nullptr;
  *size = uint32_t(length);
  return new MappedStream(file);
}

}  // namespace

ZipReader<MappedStream>* CreateZipFileReader(const char* path) {
  uint32_t size;
  MappedStream* source = OpenWholeFile(path, &size);
  return new ZipReader<MappedStream>(source, 0, size, false);
}

RawReader* CreateRawFileReader(const char* path) {
  uint32_t size;
  MappedStream* source = OpenWholeFile(path, &size);
  return new RawReader(source, 0, size);
}

bool InflateRange(MappedStream* source, uint64_t offset, uint32_t compressedSize, uint8_t* dst,
                  uint32_t size) {
  if (!source || !dst) return false;
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  stream.next_out = dst;
  stream.avail_out = size;
  uint32_t fed = 0;
  bool failed = false;
  // The loop runs until the destination is full; a stream end or an error stops it sooner.
  while (stream.avail_out > 0) {
    uint32_t have = 0;
    const uint8_t* in = nullptr;
    const uint32_t left = compressedSize - fed;
    if (left) {
      in = source->MoveTo(offset + fed, &have);
      have = std::min(have, left);
    }
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = have;
    // With all the input in hand, Z_FINISH lets inflate skip its own sliding window.
    const int result = inflate(&stream, have && have == left ? Z_FINISH : Z_NO_FLUSH);
    fed += have - stream.avail_in;
    if (result == Z_STREAM_END) break;
    if (result == Z_OK) continue;
    // Z_BUF_ERROR with the destination full: the data goes on past the declared size, which is
    // all that was asked for. Anything else is damaged or short data.
    failed = !(result == Z_BUF_ERROR && stream.avail_out == 0);
    break;
  }
  inflateEnd(&stream);
  // A stream that ends before the destination is full fails here: with size 100 and data that ends
  // after 80 bytes, 20 bytes stay unfilled and the result is false.
  return !failed && stream.avail_out == 0;
}
