#pragma once
// The body hash of format-4 game version files: the SHA-1 of the body bytes, computed in
// memory.

#include <cstdint>

#include "basic/refcount.h"

namespace Game {

class EncryptionChecker : public RefCounter {
 public:
  static constexpr uint32_t kHashSize = 20;

  // True when `hash` holds exactly the kHashSize bytes of the SHA-1 of the body; a stored
  // hash of any other length never matches.
  bool CheckHash(const uint8_t* body, uint32_t bodySize, const uint8_t* hash,
                 uint32_t hashSize) const;

 protected:
  ~EncryptionChecker() override = default;
};

}  // namespace Game
