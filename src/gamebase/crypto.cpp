#include "gamebase/crypto.h"

// The MD5_* calls keep their state in place; OpenSSL 3 marks them deprecated in favour of EVP,
// which would allocate a context for every digest.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>
#include <tomcrypt.h>

#include <cstring>
#include <mutex>

namespace Game {

namespace {
static_assert(sizeof(MD5_CTX) <= 512, "Md5 keeps OpenSSL's hash state in place");
MD5_CTX* State(unsigned char* storage) { return reinterpret_cast<MD5_CTX*>(storage); }

// LibTomCrypt's process functions take unsigned long lengths; feed huge ranges in pieces.
template <typename Process>
void Feed(Process process, hash_state* state, const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size) {
    size_t n = size < (1u << 30) ? size : (1u << 30);
    process(state, p, static_cast<unsigned long>(n));
    p += n;
    size -= n;
  }
}
}  // namespace

void InitCrypto() {
  // The descriptor tables are process-wide and unlocked in LibTomCrypt: register exactly once.
  static std::once_flag once;
  std::call_once(once, [] {
    ltc_mp = ltm_desc;
    register_hash(&md5_desc);
    register_prng(&sprng_desc);
  });
}

Md5::Md5() { MD5_Init(State(state_)); }

void Md5::Update(const void* data, size_t size) { MD5_Update(State(state_), data, size); }

void Md5::Final(uint8_t digest[kSize]) { MD5_Final(digest, State(state_)); }

void Md5Digest(const void* data, size_t size, uint8_t digest[Md5::kSize]) {
  Md5 md5;
  md5.Update(data, size);
  md5.Final(digest);
}

void Sha1Digest(const void* data, size_t size, uint8_t digest[kSha1Size]) {
  hash_state state;
  sha1_init(&state);
  Feed(sha1_process, &state, data, size);
  sha1_done(&state, digest);
}

}  // namespace Game
