/*
 * Checks the RSA signing wrapper from end to end. Keys imported from the demo DER files sign and
 * verify each other. Broken input imports as a null handle, and the build's configured
 * verification key imports. Signatures agree with the openssl command line in both directions
 * under PSS with MD5 and salt length 8. Bytes and Import turn test strings into the
 * pointer-and-length form that RsaSign::Create, Sign and Verify take, and Import wraps the result
 * in Strong so that a refused import tests false. Further cases race key creation on eight threads
 * and check the encryption checker's SHA-1 comparison.
 */
#include "gamebase/rsa_sign.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gamebase/crypto.h"
#include "gamebase/encryption_checker.h"
#include "support/game_version_writer.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace {

using TestSupport::TempDir;

// Views the string's own storage as bytes without copying, so the pointer is only usable while s
// lives and is not modified.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A Strong that tests false is the only sign that RsaSign::Create refused the bytes; the import
// tests rely on that rather than on an error code.
Strong<RsaSign> Import(const std::string& der) {
  return Strong<RsaSign>(RsaSign::Create(Bytes(der), uint32_t(der.size())));
}

TEST(RsaSignTest, SignedBytesVerifyWithThePublicKeyAndNothingElseDoes) {
  Strong<RsaSign> priv = Import(GameTest::DemoPrivateKey());
  Strong<RsaSign> pub = Import(GameTest::DemoPublicKey());
  ASSERT_TRUE(priv);
  ASSERT_TRUE(pub);
  std::string data = "the body of a version file";
  nstl::vector<uint8_t> signature;
  ASSERT_TRUE(priv->Sign(Bytes(data), uint32_t(data.size()), &signature));
  EXPECT_EQ(signature.size(), 256u);  // a 2048-bit key
  EXPECT_TRUE(pub->Verify(Bytes(data), uint32_t(data.size()), signature.data(),
                          uint32_t(signature.size())));

  // Flipping the lowest bit of one data byte must fail the unchanged signature, so verification
  // covers the content and not only the length.
  std::string other = data;
  other[3] ^= 1;
  EXPECT_FALSE(pub->Verify(Bytes(other), uint32_t(other.size()), signature.data(),
                           uint32_t(signature.size())));
  // The data is back to the original here, and only one signature byte is changed; this must fail
  // as well.
  signature[10] ^= 0x40;
  EXPECT_FALSE(pub->Verify(Bytes(data), uint32_t(data.size()), signature.data(),
                           uint32_t(signature.size())));
  // Signature lengths of 0 and 100, both shorter than the key's 256 bytes, must be refused.
  EXPECT_FALSE(pub->Verify(Bytes(data), uint32_t(data.size()), signature.data(), 0));
  EXPECT_FALSE(pub->Verify(Bytes(data), uint32_t(data.size()), signature.data(), 100));
}

TEST(RsaSignTest, KeysThatDoNotImportGiveNull) {
  std::string pub = GameTest::DemoPublicKey();
  // An empty buffer, plain text, and the public key cut by its last byte must all fail to import.
  EXPECT_FALSE(Import(""));
  EXPECT_FALSE(Import("not a key"));
  EXPECT_FALSE(Import(pub.substr(0, pub.size() - 1)));
}

TEST(RsaSignTest, BuildKeepsTheDemoKeyUnlessAnotherWasChosen) {
  Strong<RsaSign> key(
      RsaSign::Create(Game::VersionPublicKey(), uint32_t(Game::VersionPublicKeySize())));
  EXPECT_TRUE(key) << "the configured verification key does not import";
  // The configured key must import in any build. The test then reports a skip when the build
  // carries a key other than the demo one, so the output shows which key is in use.
  if (!GameTest::BuiltInKeyIsDemo()) GTEST_SKIP() << "built with another verification key";
}

// The signatures must be the standard RSA-PSS ones (MD5, salt length 8) in both directions.
class RsaSignOpenSslTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both directions run this fixed path; without it the fixture skips instead of failing.
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/openssl";
  }
  // The pkeyutl options make openssl use the same padding, salt length and digest as RsaSign. The
  // redirection silences its output, so only the exit status counts.
  static std::string Options() {
    return " -pkeyopt rsa_padding_mode:pss -pkeyopt rsa_pss_saltlen:8 -pkeyopt digest:md5"
           " >/dev/null 2>&1";
  }
  TempDir dir_;
};

TEST_F(RsaSignOpenSslTest, OurSignatureVerifiesWithOpenSsl) {
  std::string data = "signed by LibTomCrypt";
  Strong<RsaSign> priv = Import(GameTest::DemoPrivateKey());
  ASSERT_TRUE(priv);
  nstl::vector<uint8_t> signature;
  ASSERT_TRUE(priv->Sign(Bytes(data), uint32_t(data.size()), &signature));
  // openssl pkeyutl works on a precomputed digest, so the MD5 of the data is written to the file
  // rather than the data itself.
  std::string digest = dir_.Write("digest", TestSupport::Md5(data));
  std::string sig = dir_.Write("sig", std::string(signature.begin(), signature.end()));
  std::string verify = "/usr/bin/openssl pkeyutl -verify -pubin -keyform DER -inkey '" +
                       GameTest::DemoKeyPath("version_public.der") + "' -in '" + digest +
                       "' -sigfile '" + sig + "'" + Options();
  // std::system returns the shell's status; zero means openssl accepted the signature.
  EXPECT_EQ(std::system(verify.c_str()), 0);

  // The digest of slightly different data, checked against the same signature, must make openssl
  // fail, which shows the first check was not passing trivially.
  std::string bad = dir_.Write("bad", TestSupport::Md5(data + "x"));
  std::string refuse = "/usr/bin/openssl pkeyutl -verify -pubin -keyform DER -inkey '" +
                       GameTest::DemoKeyPath("version_public.der") + "' -in '" + bad +
                       "' -sigfile '" + sig + "'" + Options();
  EXPECT_NE(std::system(refuse.c_str()), 0);
}

TEST_F(RsaSignOpenSslTest, OpenSslSignatureVerifiesWithUs) {
  std::string data = "signed by OpenSSL";
  std::string digest = dir_.Write("digest", TestSupport::Md5(data));
  // Only the path is formed here; openssl creates the file.
  std::string sig = dir_ / "sig";
  std::string sign = "/usr/bin/openssl pkeyutl -sign -keyform DER -inkey '" +
                     GameTest::DemoKeyPath("version_private.der") + "' -in '" + digest +
                     "' -out '" + sig + "'" + Options();
  ASSERT_EQ(std::system(sign.c_str()), 0);
  // openssl signed only the digest file, while Verify below takes the data itself and hashes it,
  // so a pass shows both sides agree on MD5.
  std::string signature = TempDir::Read(sig);
  Strong<RsaSign> pub = Import(GameTest::DemoPublicKey());
  ASSERT_TRUE(pub);
  EXPECT_TRUE(pub->Verify(Bytes(data), uint32_t(data.size()), Bytes(signature),
                          uint32_t(signature.size())));
  std::string other = data + ".";
  EXPECT_FALSE(pub->Verify(Bytes(other), uint32_t(other.size()), Bytes(signature),
                           uint32_t(signature.size())));
}

TEST(ThreadsRsaSignTest, KeysMadeOnManyThreadsAtOnceAllWork) {
  // The first use registers LibTomCrypt's tables; racing first uses must all see them.
  std::string pub = GameTest::DemoPublicKey();
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    // Each thread writes only its own slot of ok, so no lock is needed; i is captured by value so
    // each thread keeps its own index.
    threads.emplace_back([&, i] {
      Strong<RsaSign> key = Import(pub);
      // The key's first 4 bytes serve as data and the whole key as the signature, so Verify must
      // say false. A slot therefore holds 1 only when the key imported and rejected that pair.
      ok[i] = key && !key->Verify(Bytes(pub), 4, Bytes(pub), uint32_t(pub.size()));
    });
  }
  // Joining every thread before reading ok makes all their writes visible here.
  for (auto& t : threads) t.join();
  for (int v : ok) EXPECT_EQ(v, 1);
}

TEST(EncryptionCheckerTest, MatchesOnlyTheTwentyByteSha1OfTheBody) {
  Strong<Game::EncryptionChecker> checker(new Game::EncryptionChecker);
  std::string body = "abc";
  std::string hash = TestSupport::Sha1(body);
  // FIPS 180 test vector.
  EXPECT_EQ(hash, std::string("\xa9\x99\x3e\x36\x47\x06\x81\x6a\xba\x3e\x25\x71\x78\x50\xc2\x6c"
                              "\x9c\xd0\xd8\x9d",
                              20));
  EXPECT_TRUE(checker->CheckHash(Bytes(body), 3, Bytes(hash), 20));
  // A shorter body, a 19-byte hash and a 21-byte hash with a trailing zero must all be refused, so
  // only an exact 20-byte match of the whole body passes.
  EXPECT_FALSE(checker->CheckHash(Bytes(body), 2, Bytes(hash), 20));
  EXPECT_FALSE(checker->CheckHash(Bytes(body), 3, Bytes(hash), 19));
  std::string longer = hash + '\0';
  EXPECT_FALSE(checker->CheckHash(Bytes(body), 3, Bytes(longer), 21));
}

}  // namespace
