/*
 * Wraps each Game::VersionWriter call that reports success through its return value. When the call
 * returns false, the wrapper records an EXPECT_TRUE failure and still hands back whatever the
 * output argument holds, so the test keeps running with that value. The streamed message names the
 * likely cause: the private key for signing, or the path for entries.
 */
#include "support/game_version_writer.h"

#include <gtest/gtest.h>

namespace TestSupport {

namespace Writer = Game::VersionWriter;

std::string RawDeflate(const std::string& bytes) {
  std::string out;
  EXPECT_TRUE(Writer::RawDeflate(bytes, &out));
  return out;
}

std::string Sign5(const std::string& body, const std::string& privateKeyDer) {
  std::string signature;
  EXPECT_TRUE(Writer::Sign5(body, privateKeyDer, &signature)) << "the private key does not import";
  return signature;
}

std::string MakeVersion4(const std::string& version, const std::vector<VersionFolder>& folders) {
  std::string out;
  EXPECT_TRUE(Writer::MakeVersion4(version, folders, &out));
  return out;
}

std::string MakeVersion5(const std::string& version, const std::vector<VersionFolder>& folders,
                         const std::string& privateKeyDer) {
  std::string out;
  EXPECT_TRUE(Writer::MakeVersion5(version, folders, privateKeyDer, &out))
      << "the private key does not import";
  return out;
}

VersionEntry Entry4(const std::string& name, const std::string& path, uint8_t flags) {
  VersionEntry entry;
  // Entry4 and Entry5 differ only in which writer function fills the entry.
  EXPECT_TRUE(Writer::Entry4(name, path, flags, &entry)) << path;
  return entry;
}

VersionEntry Entry5(const std::string& name, const std::string& path, uint8_t flags) {
  VersionEntry entry;
  EXPECT_TRUE(Writer::Entry5(name, path, flags, &entry)) << path;
  return entry;
}

}  // namespace TestSupport
