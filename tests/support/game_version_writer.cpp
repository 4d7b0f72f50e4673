#include "support/game_version_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "gamebase/crc_checker.h"
#include "gamebase/crypto.h"
#include "gamebase/rsa_sign.h"
#include "support/temp_dir.h"

namespace TestSupport {

std::string U32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = char(value >> (8 * i));
  return out;
}

std::string Block(const std::string& bytes) { return U32(uint32_t(bytes.size())) + bytes; }

std::string RawDeflate(const std::string& bytes) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = uInt(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

uint32_t Crc32(const std::string& bytes) {
  return uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                        uInt(bytes.size())));
}

std::string Md5(const std::string& bytes) {
  std::string out(16, '\0');
  Game::Md5Digest(bytes.data(), bytes.size(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string Sha1(const std::string& bytes) {
  std::string out(Game::kSha1Size, '\0');
  Game::Sha1Digest(bytes.data(), bytes.size(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string FolderList4(const std::vector<VersionFolder>& folders) {
  std::string out = U32(uint32_t(folders.size()));
  for (const VersionFolder& folder : folders) {
    out += U32(folder.number) + Block(folder.name) + U32(uint32_t(folder.entries.size()));
    for (const VersionEntry& e : folder.entries) {
      out += Block(e.name) + U32(e.size) + U32(e.crc) + char(e.flags);
    }
  }
  return out;
}

std::string Body4(const std::string& version, const std::string& packedList) {
  return "ver4" + Block(version) + Block(packedList);
}

std::string File4(const std::string& body, const std::string& hash, int trailerByte) {
  int low = trailerByte >= 0 ? trailerByte : int(hash.size());
  return U32(Crc32(body)) + body + hash + U32(uint32_t(low & 0xFF));
}

std::string MakeVersion4(const std::string& version, const std::vector<VersionFolder>& folders) {
  std::string body = Body4(version, RawDeflate(FolderList4(folders)));
  return File4(body, Sha1(body));
}

std::string FolderList5(const std::vector<VersionFolder>& folders) {
  std::string out = U32(uint32_t(folders.size()));
  for (const VersionFolder& folder : folders) {
    out += U32(folder.number) + Block(folder.name) + U32(uint32_t(folder.entries.size()));
    for (const VersionEntry& e : folder.entries) {
      out += Block(e.name) + U32(e.size) + e.fileDigest.substr(0, 16) +
             e.rangeDigest.substr(0, 16) + char(e.flags);
    }
  }
  return out;
}

std::string Body5(const std::string& version, const std::string& packedList) {
  return "ver5" + Block(version) + Block(packedList);
}

std::string Sign5(const std::string& body, const std::string& privateKeyDer) {
  Strong<RsaSign> key(RsaSign::Create(reinterpret_cast<const uint8_t*>(privateKeyDer.data()),
                                      uint32_t(privateKeyDer.size())));
  EXPECT_TRUE(key) << "the private key does not import";
  if (!key) return std::string();
  nstl::vector<uint8_t> signature;
  EXPECT_TRUE(
      key->Sign(reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()), &signature));
  return std::string(signature.begin(), signature.end());
}

std::string File5(const std::string& body, const std::string& signature) {
  return Block(body) + Block(signature);
}

std::string MakeVersion5(const std::string& version, const std::vector<VersionFolder>& folders,
                         const std::string& privateKeyDer) {
  std::string body = Body5(version, RawDeflate(FolderList5(folders)));
  return File5(body, Sign5(body, privateKeyDer));
}

VersionEntry Entry4(const std::string& name, const std::string& path, uint8_t flags) {
  std::string content = TempDir::Read(path);
  VersionEntry entry;
  entry.name = name;
  entry.size = uint32_t(content.size());
  entry.crc = Crc32(content);
  entry.flags = flags;
  return entry;
}

VersionEntry Entry5(const std::string& name, const std::string& path, uint8_t flags) {
  Strong<Game::CRCChecker5> checker(new Game::CRCChecker5);
  uint64_t size = 0;
  uint8_t fileDigest[16], rangeDigest[16];
  EXPECT_TRUE(checker->Digests(path.c_str(), &size, fileDigest, rangeDigest)) << path;
  VersionEntry entry;
  entry.name = name;
  entry.size = uint32_t(size);
  entry.fileDigest.assign(reinterpret_cast<char*>(fileDigest), 16);
  entry.rangeDigest.assign(reinterpret_cast<char*>(rangeDigest), 16);
  entry.flags = flags;
  return entry;
}

}  // namespace TestSupport
