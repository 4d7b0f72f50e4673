#pragma once
// Digests shared by the version file reader and its checkers, and the one-time set-up of
// LibTomCrypt's process-wide tables.

#include <cstddef>
#include <cstdint>

namespace Game {

// Sets LibTomCrypt's math provider and registers MD5 and "sprng". Safe to call from any thread
// any number of times; the work is done once.
void InitCrypto();

// Incremental MD5. OpenSSL's: its assembly reads a large file about a tenth faster than
// LibTomCrypt's C, and the full check is bound by it. Plain state, so one per thread.
class Md5 {
 public:
  static constexpr size_t kSize = 16;
  Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(const void* data, size_t size);
  void Final(uint8_t digest[kSize]);

 private:
  alignas(16) unsigned char state_[512];
};

void Md5Digest(const void* data, size_t size, uint8_t digest[Md5::kSize]);

inline constexpr size_t kSha1Size = 20;
void Sha1Digest(const void* data, size_t size, uint8_t digest[kSha1Size]);

}  // namespace Game
