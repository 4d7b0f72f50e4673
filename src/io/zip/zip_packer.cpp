/*
 * Compresses the bytes written to a ZipPacker with zlib's deflate and hands the compressed output
 * to an IWriter; FileWriter is one that writes to a newly created file. Write collects input in a
 * 64 KiB block, Flush or Finish compresses what remains, and Deflate passes zlib's output to the
 * target. After any failure every later call fails.
 */
#include "io/zip/zip_packer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nstl/diag.h"

FileWriter::FileWriter(const char* path) : file_(WinHandle::Open(path, kFileCreateWrite)) {}

bool FileWriter::Write(const void* data, uint32_t size, uint32_t* written) {
  uint32_t done = 0;
  if (size > 0 && IsOpen()) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (done < size) {
      // The loop is needed because write may store fewer bytes than asked; a zero return ends it
      // so that it cannot spin.
      const ssize_t n = write(file_->Fd(), bytes + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<uint32_t>(n);
    }
  }
  if (written) *written = done;
  return done == size;
}

ZipPacker::ZipPacker(IWriter* target, bool raw) : target_(target) {
  std::memset(&stream_, 0, sizeof(stream_));
  // A window-bits value of -15 asks for raw deflate, with no header or checksum.
  const int result = raw ? deflateInit2(&stream_, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY)
                         : deflateInit(&stream_, Z_DEFAULT_COMPRESSION);
  ready_ = result == Z_OK;
  if (!ready_) {
    DIAG_WARNF("deflate init failed: %d", result);
    ok_ = false;
  }
}

ZipPacker::~ZipPacker() {
  // Finish runs first so that the last output reaches the target before the compressor is freed.
  Finish();
  if (ready_) deflateEnd(&stream_);
}

bool ZipPacker::Write(const void* data, uint32_t size) {
  if (finished_) {
    DIAG_WARN("write after the final flush");
    return false;
  }
  if (!ok_) return false;
  const auto* src = static_cast<const uint8_t*>(data);
  // Input is deflated only when it would overflow the block. With fill_ at 60000 and size 10000,
  // 5536 bytes complete the block, the block is compressed, and the other 4464 bytes start the
  // next one.
  while (uint64_t(fill_) + size > kBlock) {
    const uint32_t n = kBlock - fill_;
    std::memcpy(in_ + fill_, src, n);
    src += n;
    size -= n;
    fill_ = kBlock;
    if (!Deflate(Z_NO_FLUSH)) return false;
  }
  if (size) std::memcpy(in_ + fill_, src, size);
  fill_ += size;
  return true;
}

bool ZipPacker::Flush(bool final) {
  // Finishing twice would append nothing; the answer of the first finish stands.
  if (finished_) return ok_;
  if (final) finished_ = true;
  if (!ok_) return false;
  return Deflate(final ? Z_FINISH : Z_NO_FLUSH);
}

bool ZipPacker::Finish() { return Flush(true); }

bool ZipPacker::Deflate(int mode) {
  stream_.next_in = in_;
  stream_.avail_in = fill_;
  // The buffer can be reused at once because the loop below keeps calling deflate while the output
  // buffer comes back full, which means zlib may have more output pending, and it stops only once
  // zlib has taken all the input.
  fill_ = 0;
  do {
    stream_.next_out = out_;
    stream_.avail_out = kBlock;
    const int result = deflate(&stream_, mode);
    if (result == Z_STREAM_ERROR) {
      DIAG_WARN("deflate failed");
      ok_ = false;
      return false;
    }
    const uint32_t produced = kBlock - stream_.avail_out;
    if (produced) {
      uint32_t written = 0;
      if (!target_ || !target_->Write(out_, produced, &written) || written != produced) {
        ok_ = false;
        return false;
      }
    }
  } while (stream_.avail_out == 0);
  if (stream_.avail_in != 0) DIAG_WARN("zStrm.avail_in == 0");
  return true;
}

ZipPacker* CreatePacker(const char* path) {
  Strong<FileWriter> writer(new FileWriter(path));
  if (!writer->IsOpen()) {
    DIAG_WARNF("Can't create file %s", path ? path : "");
    return nullptr;
  }
  return new ZipPacker(writer.Get(), false);
}
