#include "gamebase/game_version_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "gamebase/rsa_sign.h"
#include "support/test_keys.h"

namespace {

namespace Writer = Game::VersionWriter;

std::string DerLength(size_t length) {
  if (length < 0x80) return std::string(1, char(length));
  std::string bytes;
  for (size_t rest = length; rest; rest >>= 8) bytes.insert(bytes.begin(), char(rest & 0xFF));
  return std::string(1, char(0x80 | bytes.size())) + bytes;
}

std::string Der(uint8_t tag, const std::string& content) {
  std::string out(1, char(tag));
  out.append(DerLength(content.size())).append(content);
  return out;
}

// The PKCS #8 wrapping OpenSSL 3 writes around a traditional RSA key.
std::string Pkcs8(const std::string& pkcs1) {
  const std::string rsaEncryption("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 13);
  return Der(0x30, std::string("\x02\x01\x00", 3) + Der(0x30, rsaEncryption) + Der(0x04, pkcs1));
}

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    if ((i / 3 + 1) % 16 == 0) out += '\n';
  }
  return out;
}

std::string Pem(const std::string& label, const std::string& der) {
  std::string out = "-----BEGIN ";
  out.append(label).append("-----\n").append(Base64(der)).append("\n-----END ");
  return out.append(label).append("-----\n");
}

bool VerifiesWithDemoKey(const std::string& body, const std::string& signature) {
  std::string pub = GameTest::DemoPublicKey();
  Strong<RsaSign> key(
      RsaSign::Create(reinterpret_cast<const uint8_t*>(pub.data()), uint32_t(pub.size())));
  return key && key->Verify(reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()),
                            reinterpret_cast<const uint8_t*>(signature.data()),
                            uint32_t(signature.size()));
}

TEST(VersionWriterKeyTest, EveryFormOpenSslWritesSigns) {
  const std::string pkcs1 = GameTest::DemoPrivateKey();
  ASSERT_FALSE(pkcs1.empty());
  struct Case {
    const char* form;
    std::string file;
  } cases[] = {
      {"traditional DER", pkcs1},
      {"PKCS #8 DER (OpenSSL 3's default)", Pkcs8(pkcs1)},
      {"traditional PEM", Pem("RSA PRIVATE KEY", pkcs1)},
      {"PKCS #8 PEM (OpenSSL 3's default)", Pem("PRIVATE KEY", Pkcs8(pkcs1))},
      {"PEM with text before it and CRLF lines",
       std::string("a comment\r\n").append(Pem("PRIVATE KEY", Pkcs8(pkcs1)))},
  };
  const std::string body = Writer::Body5("1.0.0.2", "list");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    std::string der, error, signature;
    ASSERT_TRUE(Writer::PrivateKeyDer(c.file, &der, &error)) << error;
    ASSERT_TRUE(Writer::Sign5(body, der, &signature));
    EXPECT_TRUE(VerifiesWithDemoKey(body, signature));
  }
}

TEST(VersionWriterKeyTest, KeysThatCannotSignAreRefusedWithTheReason) {
  const std::string pkcs1 = GameTest::DemoPrivateKey();
  std::string badLetter = Pem("PRIVATE KEY", Pkcs8(pkcs1));
  badLetter[40] = '*';  // inside the base64 text
  struct Case {
    const char* what;
    std::string file;
    const char* reason;
  } cases[] = {
      {"empty file", "", "empty"},
      {"public key", GameTest::DemoPublicKey(), "public key"},
      {"truncated key", pkcs1.substr(0, pkcs1.size() / 2), "does not import"},
      {"encrypted PKCS #8", Pem("ENCRYPTED PRIVATE KEY", "x"), "not an unencrypted"},
      {"encrypted traditional PEM",
       std::string("-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                   "DEK-Info: AES-128-CBC,00\n\n")
           .append(Base64(pkcs1))
           .append("\n-----END RSA PRIVATE KEY-----\n"),
       "encrypted"},
      {"certificate", Pem("CERTIFICATE", pkcs1), "not an unencrypted"},
      {"PEM without END", std::string("-----BEGIN PRIVATE KEY-----\n").append(Base64(Pkcs8(pkcs1))),
       "END"},
      {"PEM with a bad letter", badLetter, "base64"},
      {"512-bit key", GameTest::ShortPrivateKey(), "the key has 512 bits"},
      {"512-bit key as PEM", Pem("PRIVATE KEY", GameTest::ShortPrivateKey()), "at least 2048"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string der = "left over", error;
    EXPECT_FALSE(Writer::PrivateKeyDer(c.file, &der, &error));
    EXPECT_TRUE(der.empty());
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
