/*
 * Wraps a libtomcrypt RSA key for RSA-PSS signatures over the MD5 of the data, with an 8-byte
 * salt. Create imports a DER key and hands it to the object, whose destructor frees it. Sign and
 * Verify both hash with Game::Md5Digest and pass the same hash and salt length to the PSS
 * routines.
 */
#include "gamebase/rsa_sign.h"

#include <tomcrypt.h>

#include "gamebase/crypto.h"

namespace {
constexpr unsigned long kSaltLength = 8;
// Room for a signature of up to 8192 bits; Sign trims the buffer to the bytes actually produced.
constexpr unsigned long kSignatureCapacity = 1024;
}  // namespace

struct RsaSign::Key {
  rsa_key key;
};

RsaSign::RsaSign(Key* key) : key_(key) {}

RsaSign* RsaSign::Create(const uint8_t* der, uint32_t length) {
  // InitCrypto runs before any import, even for input that is then refused.
  Game::InitCrypto();
  if (!der || !length) return nullptr;
  std::unique_ptr<Key> key(new Key);
  // OpenSSL 3 writes private keys as PKCS #8 by default; the traditional PKCS #1 form and the
  // public forms are what rsa_import reads.
  if (rsa_import(der, length, &key->key) != CRYPT_OK &&
      rsa_import_pkcs8(der, length, nullptr, 0, &key->key) != CRYPT_OK) {
    return nullptr;
  }
  return new RsaSign(key.release());
}

RsaSign::~RsaSign() { rsa_free(&key_->key); }

bool RsaSign::Sign(const uint8_t* data, uint32_t length, nstl::vector<uint8_t>* signature) {
  if (!signature || (!data && length)) return false;
  signature->clear();
  prng_state prng;
  int prngIndex = find_prng("sprng");
  // The system PRNG supplies the random salt, so two signatures of the same data differ.
  if (prngIndex < 0 || sprng_start(&prng) != CRYPT_OK) return false;
  uint8_t digest[Game::Md5::kSize];
  Game::Md5Digest(data, length, digest);
  signature->resize(kSignatureCapacity);
  unsigned long produced = kSignatureCapacity;
  int err = rsa_sign_hash_ex(digest, sizeof(digest), signature->data(), &produced, LTC_PKCS_1_PSS,
                             &prng, prngIndex, find_hash("md5"), kSaltLength, &key_->key);
  // On failure signature is emptied rather than left at its full capacity.
  signature->resize(err == CRYPT_OK ? produced : 0);
  return err == CRYPT_OK;
}

uint32_t RsaSign::Bits() const {
  // A key without a modulus reports 0 bits, which PrivateKeyDer's minimum then refuses.
  const int bits = key_->key.N ? ltc_mp.count_bits(key_->key.N) : 0;
  return bits > 0 ? uint32_t(bits) : 0;
}

bool RsaSign::Verify(const uint8_t* data, uint32_t length, const uint8_t* signature,
                     uint32_t signatureLength) {
  if ((!data && length) || !signature || !signatureLength) return false;
  uint8_t digest[Game::Md5::kSize];
  Game::Md5Digest(data, length, digest);
  int valid = 0;
  int err = rsa_verify_hash_ex(signature, signatureLength, digest, sizeof(digest), LTC_PKCS_1_PSS,
                               find_hash("md5"), kSaltLength, &valid, &key_->key);
  // Success of the call alone is not enough; valid must also be 1.
  return err == CRYPT_OK && valid == 1;
}
