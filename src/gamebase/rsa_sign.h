#pragma once
// RSA-PSS signatures over the MD5 of a byte range (salt length 8), as format-5 game version
// files are signed.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "basic/refcount.h"
#include "nstl/vector.h"

class IRsaSign : public RefCounter {
 public:
  // Signs [data, data + length) into `signature` (resized to the signature's length).
  virtual bool Sign(const uint8_t* data, uint32_t length, nstl::vector<uint8_t>* signature) = 0;
  // True only for a valid signature of the bytes under this key.
  virtual bool Verify(const uint8_t* data, uint32_t length, const uint8_t* signature,
                      uint32_t signatureLength) = 0;
};

class RsaSign : public IRsaSign {
 public:
  // A key in DER: PKCS #1 public or private key, SubjectPublicKeyInfo, or an unencrypted
  // PKCS #8 private key; null when it does not import. Signing needs a private key.
  static RsaSign* Create(const uint8_t* der, uint32_t length);

  bool Sign(const uint8_t* data, uint32_t length, nstl::vector<uint8_t>* signature) override;
  bool Verify(const uint8_t* data, uint32_t length, const uint8_t* signature,
              uint32_t signatureLength) override;
  // The size of the key's modulus in bits.
  uint32_t Bits() const;

 protected:
  ~RsaSign() override;

 private:
  struct Key;
  explicit RsaSign(Key* key);
  std::unique_ptr<Key> key_;
};
