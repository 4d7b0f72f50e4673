/*
 * Compares a stored body hash with the SHA-1 that Sha1Digest computes over the body bytes, and
 * accepts only a 20-byte hash.
 */
#include "gamebase/encryption_checker.h"

#include <cstring>

#include "gamebase/crypto.h"

namespace Game {

static_assert(EncryptionChecker::kHashSize == kSha1Size);

bool EncryptionChecker::CheckHash(const uint8_t* body, uint32_t bodySize, const uint8_t* hash,
                                  uint32_t hashSize) const {
  // A null body passes only when its size is 0, and is then hashed as empty.
  if (hashSize != kHashSize || !hash || (!body && bodySize)) return false;
  uint8_t digest[kSha1Size];
  Sha1Digest(body, bodySize, digest);
  return std::memcmp(digest, hash, kHashSize) == 0;
}

}  // namespace Game
