#pragma once
// Writes game version files of both formats, piece by piece, so tests can build valid files
// and every kind of damaged one. Integers are little-endian.

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

struct VersionEntry {
  std::string name{};
  uint32_t size = 0;
  uint32_t crc = 0;                                 // format 4
  std::string fileDigest = std::string(16, '\0');   // format 5, 16 bytes
  std::string rangeDigest = std::string(16, '\0');  // format 5, 16 bytes
  uint8_t flags = 3;
};

struct VersionFolder {
  std::string name{};
  std::vector<VersionEntry> entries{};
  uint32_t number = 0;
};

std::string U32(uint32_t value);
// u32 length followed by the bytes (a format-4 string, or a format-5 block).
std::string Block(const std::string& bytes);
std::string RawDeflate(const std::string& bytes);
uint32_t Crc32(const std::string& bytes);
std::string Md5(const std::string& bytes);
std::string Sha1(const std::string& bytes);

// Format 4: the inflated folder list, the body ("ver4", version, packed list), and the file
// (CRC | body | hash | trailer). The trailer's low byte is the hash's length unless
// `trailerByte` (0-255) is given.
std::string FolderList4(const std::vector<VersionFolder>& folders);
std::string Body4(const std::string& version, const std::string& packedList);
std::string File4(const std::string& body, const std::string& hash, int trailerByte = -1);
// A valid file: SHA-1 body hash, deflated list.
std::string MakeVersion4(const std::string& version, const std::vector<VersionFolder>& folders);

// Format 5: the inflated folder list, the body ("ver5", version block, packed list block), the
// RSA-PSS signature of a body (MD5, salt 8) with a DER private key, and the file.
std::string FolderList5(const std::vector<VersionFolder>& folders);
std::string Body5(const std::string& version, const std::string& packedList);
std::string Sign5(const std::string& body, const std::string& privateKeyDer);
std::string File5(const std::string& body, const std::string& signature);
std::string MakeVersion5(const std::string& version, const std::vector<VersionFolder>& folders,
                         const std::string& privateKeyDer);

// Entries that match the file at `path` (size and checksums as the checkers compute them).
VersionEntry Entry4(const std::string& name, const std::string& path, uint8_t flags = 3);
VersionEntry Entry5(const std::string& name, const std::string& path, uint8_t flags = 3);

}  // namespace TestSupport
