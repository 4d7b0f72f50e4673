#pragma once
// Writes game version files of both formats, piece by piece: the operator's publishing tool
// makes real files with it, and tests also build every kind of damaged one from the pieces.
// Integers are little-endian. Runs on the caller's thread; nothing here is shared.

#include <cstdint>
#include <string>
#include <vector>

namespace Game::VersionWriter {

struct Entry {
  std::string name{};
  uint32_t size = 0;
  uint32_t crc = 0;                                 // format 4
  std::string fileDigest = std::string(16, '\0');   // format 5, 16 bytes
  std::string rangeDigest = std::string(16, '\0');  // format 5, 16 bytes
  uint8_t flags = 3;
};

struct Folder {
  std::string name{};  // relative to the game root, ends with "/" ("" is the root itself)
  std::vector<Entry> entries{};
  uint32_t number = 0;
};

std::string U32(uint32_t value);
// u32 length followed by the bytes (a format-4 string, or a format-5 block).
std::string Block(const std::string& bytes);
// Raw deflate (no zlib header); false only when zlib fails.
bool RawDeflate(const std::string& bytes, std::string* out);
uint32_t Crc32(const std::string& bytes);
std::string Md5(const std::string& bytes);
std::string Sha1(const std::string& bytes);

// Format 4: the inflated folder list, the body ("ver4", version, packed list), and the file
// (CRC | body | hash | trailer). The trailer's low byte is the hash's length unless
// `trailerByte` (0-255) is given.
std::string FolderList4(const std::vector<Folder>& folders);
std::string Body4(const std::string& version, const std::string& packedList);
std::string File4(const std::string& body, const std::string& hash, int trailerByte = -1);
// A valid file: SHA-1 body hash, deflated list.
bool MakeVersion4(const std::string& version, const std::vector<Folder>& folders, std::string* out);

// Format 5: the inflated folder list, the body ("ver5", version block, packed list block), the
// RSA-PSS signature of a body (MD5, salt 8) with a DER private key, and the file.
std::string FolderList5(const std::vector<Folder>& folders);
std::string Body5(const std::string& version, const std::string& packedList);
// False when the key does not import or cannot sign.
bool Sign5(const std::string& body, const std::string& privateKeyDer, std::string* signature);
std::string File5(const std::string& body, const std::string& signature);
bool MakeVersion5(const std::string& version, const std::vector<Folder>& folders,
                  const std::string& privateKeyDer, std::string* out);

// Entries that match the file at `path` (size and checksums as the checkers compute them);
// false when the file cannot be read or is 4 GiB or larger (the formats hold 32-bit sizes).
bool Entry4(const std::string& name, const std::string& path, uint8_t flags, Entry* out);
bool Entry5(const std::string& name, const std::string& path, uint8_t flags, Entry* out);

// The smallest RSA key the publisher signs with.
constexpr uint32_t kMinKeyBits = 2048;

// The DER form of a private key file as OpenSSL writes it: DER or PEM, PKCS #8
// ("PRIVATE KEY", OpenSSL 3's default) or the traditional PKCS #1 ("RSA PRIVATE KEY").
// Encrypted keys and keys below kMinKeyBits are refused. On failure `error` says why.
bool PrivateKeyDer(const std::string& fileBytes, std::string* der, std::string* error);

}  // namespace Game::VersionWriter
