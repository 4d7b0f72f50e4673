/*
 * Builds format-4 and format-5 game version files from folder lists, plus the entry records and
 * the signing key they need. Both formats follow the same path: the folder list is serialized with
 * U32 and Block, raw-deflated, and wrapped in a body holding a four-byte tag and the version
 * string. Format 4 then adds a leading CRC-32, a SHA-1 hash and a trailer; format 5 adds an
 * RSA-PSS signature block instead. Entry4 and Entry5 read a file on disk to fill an Entry.
 * PrivateKeyDer turns a DER or PEM key file into DER and refuses keys that do not import, are too
 * short or cannot sign.
 */
#include "gamebase/game_version_writer.h"

#include <zlib.h>

#include <cstdio>

#include "basic/refcount.h"
#include "gamebase/crc_checker.h"
#include "gamebase/crypto.h"
#include "gamebase/rsa_sign.h"

namespace Game::VersionWriter {

namespace {

// Larger key files are not keys; reading stops there.
constexpr size_t kMaxKeyFileSize = 64u << 10;

// Reads the file in 64 KiB chunks into out. It returns false when the file cannot be opened, a
// read error occurs, or the content would reach 4 GiB. After a failure, out may still hold the
// bytes read so far.
bool ReadWholeFile(const std::string& path, std::string* out) {
  out->clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[1 << 16];
  size_t got = 0;
  bool ok = true;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
    // The check comes before the append, so out never holds 2^32 bytes or more; the largest
    // accepted size is 2^32 - 1.
    if (out->size() + got >= (uint64_t(1) << 32)) {
      ok = false;
      break;
    }
    out->append(buffer, got);
  }
  // A zero return from fread ends the loop both at end of file and on error; ferror tells the two
  // apart.
  if (std::ferror(file)) ok = false;
  std::fclose(file);
  return ok;
}

// Maps a character of the standard base64 alphabet to its 6-bit value, so 'a' gives 26 and '/'
// gives 63. Anything else, '=' included, gives -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Line breaks and blanks are skipped; any other character outside the alphabet fails.
bool Base64Decode(const std::string& text, std::string* out) {
  out->clear();
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  // Each character adds 6 bits, and a byte is emitted whenever 8 or more are pending. For example,
  // "TWE=" adds 18 bits in three steps: the second and third characters each complete a byte, and
  // the 2 bits left over are dropped.
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int value = Base64Value(c);
    // An alphabet character after any '=' fails, so padding is accepted only at the end.
    if (value < 0 || padding) return false;
    // Older bits shift out of the 32-bit word without harm, because at most 12 pending bits are
    // ever needed.
    bits = (bits << 6) | uint32_t(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back(char((bits >> count) & 0xFF));
    }
  }
  // More than two '=' or an empty result counts as failure.
  return padding <= 2 && !out->empty();
}

}  // namespace

// Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
std::string U32(uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = char(value >> (8 * i));
  return out;
}

// A u32 length prefix followed by the bytes, so "abc" becomes 03 00 00 00 'a' 'b' 'c'.
std::string Block(const std::string& bytes) {
  std::string out = U32(uint32_t(bytes.size()));
  out.append(bytes);
  return out;
}

// A one-shot deflate at level 9. The negative window size makes zlib write raw deflate with no
// header. The output buffer is sized by deflateBound, so a single Z_FINISH call must finish the
// stream, and on failure out ends empty.
bool RawDeflate(const std::string& bytes, std::string* out) {
  out->clear();
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  out->resize(deflateBound(&stream, uLong(bytes.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = uInt(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out->data());
  stream.avail_out = uInt(out->size());
  bool ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  // total_out trims the bound-sized buffer to the bytes actually written.
  out->resize(ok ? stream.total_out : 0);
  deflateEnd(&stream);
  return ok;
}

// The zlib CRC-32 of the whole string. Entry4 records it for file contents and File4 prefixes it
// to the body.
uint32_t Crc32(const std::string& bytes) {
  return uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                        uInt(bytes.size())));
}

std::string Md5(const std::string& bytes) {
  std::string out(16, '\0');
  Md5Digest(bytes.data(), bytes.size(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

std::string Sha1(const std::string& bytes) {
  std::string out(kSha1Size, '\0');
  Sha1Digest(bytes.data(), bytes.size(), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// Writes the folder count. Each folder then gets its number, a name block and an entry count, and
// each entry gets a name block, its size, its CRC and one flags byte. Folders and entries keep
// vector order, with no sorting or duplicate check.
std::string FolderList4(const std::vector<Folder>& folders) {
  std::string out = U32(uint32_t(folders.size()));
  for (const Folder& folder : folders) {
    out.append(U32(folder.number)).append(Block(folder.name));
    out.append(U32(uint32_t(folder.entries.size())));
    for (const Entry& e : folder.entries) {
      out.append(Block(e.name)).append(U32(e.size)).append(U32(e.crc));
      out.push_back(char(e.flags));
    }
  }
  return out;
}

std::string Body4(const std::string& version, const std::string& packedList) {
  std::string out = "ver4";
  out.append(Block(version)).append(Block(packedList));
  return out;
}

// The CRC-32 covers only the body, not the hash or the trailer. The trailer is a full u32 holding
// low & 0xFF, so its upper three bytes are zero. With the default -1 and a 20-byte SHA-1 it is 14
// 00 00 00.
std::string File4(const std::string& body, const std::string& hash, int trailerByte) {
  int low = trailerByte >= 0 ? trailerByte : int(hash.size());
  std::string out = U32(Crc32(body));
  out.append(body).append(hash).append(U32(uint32_t(low & 0xFF)));
  return out;
}

// Only a deflate failure returns false, and then out is left untouched. Folder names and entries
// are written exactly as given.
bool MakeVersion4(const std::string& version, const std::vector<Folder>& folders,
                  std::string* out) {
  std::string packed;
  if (!RawDeflate(FolderList4(folders), &packed)) return false;
  std::string body = Body4(version, packed);
  *out = File4(body, Sha1(body));
  return true;
}

std::string FolderList5(const std::vector<Folder>& folders) {
  std::string out = U32(uint32_t(folders.size()));
  for (const Folder& folder : folders) {
    out.append(U32(folder.number)).append(Block(folder.name));
    out.append(U32(uint32_t(folder.entries.size())));
    for (const Entry& e : folder.entries) {
      out.append(Block(e.name)).append(U32(e.size));
      // Each digest is cut to 16 bytes. A shorter string writes fewer bytes, which shifts every
      // later field; the Entry defaults and Entry5 both supply exactly 16.
      out.append(e.fileDigest.substr(0, 16)).append(e.rangeDigest.substr(0, 16));
      out.push_back(char(e.flags));
    }
  }
  return out;
}

std::string Body5(const std::string& version, const std::string& packedList) {
  std::string out = "ver5";
  out.append(Block(version)).append(Block(packedList));
  return out;
}

// Imports the DER key on every call and signs the whole body. signature stays empty when the key
// does not import or signing fails.
bool Sign5(const std::string& body, const std::string& privateKeyDer, std::string* signature) {
  signature->clear();
  Strong<RsaSign> key(RsaSign::Create(reinterpret_cast<const uint8_t*>(privateKeyDer.data()),
                                      uint32_t(privateKeyDer.size())));
  if (!key) return false;
  nstl::vector<uint8_t> bytes;
  if (!key->Sign(reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()), &bytes)) {
    return false;
  }
  signature->assign(bytes.begin(), bytes.end());
  return true;
}

// The body's own length prefix tells a reader where the signature block begins.
std::string File5(const std::string& body, const std::string& signature) {
  std::string out = Block(body);
  out.append(Block(signature));
  return out;
}

// The signature covers exactly the body bytes that File5 stores, tag and both blocks included.
bool MakeVersion5(const std::string& version, const std::vector<Folder>& folders,
                  const std::string& privateKeyDer, std::string* out) {
  std::string packed;
  if (!RawDeflate(FolderList5(folders), &packed)) return false;
  std::string body = Body5(version, packed);
  std::string signature;
  if (!Sign5(body, privateKeyDer, &signature)) return false;
  *out = File5(body, signature);
  return true;
}

// The whole file is read into memory before its CRC is taken. Files of 4 GiB or more fail inside
// ReadWholeFile, and out is written only on success.
bool Entry4(const std::string& name, const std::string& path, uint8_t flags, Entry* out) {
  std::string content;
  if (!ReadWholeFile(path, &content)) return false;
  *out = Entry{};
  out->name = name;
  out->size = uint32_t(content.size());
  out->crc = Crc32(content);
  out->flags = flags;
  return true;
}

// The size and both digests come from CRCChecker5::Digests, so the entry matches what that checker
// computes. Sizes of 2^32 or more are refused before out is touched.
bool Entry5(const std::string& name, const std::string& path, uint8_t flags, Entry* out) {
  Strong<CRCChecker5> checker(new CRCChecker5);
  uint64_t size = 0;
  uint8_t fileDigest[16], rangeDigest[16];
  if (!checker->Digests(path.c_str(), &size, fileDigest, rangeDigest)) return false;
  if (size >= (uint64_t(1) << 32)) return false;
  *out = Entry{};
  out->name = name;
  out->size = uint32_t(size);
  out->fileDigest.assign(reinterpret_cast<char*>(fileDigest), 16);
  out->rangeDigest.assign(reinterpret_cast<char*>(rangeDigest), 16);
  out->flags = flags;
  return true;
}

// Bytes containing "-----BEGIN " anywhere are treated as PEM; anything else is taken as raw DER.
// The result is then imported, its modulus is measured and a test signature is made. On every
// failure der is cleared and error is set; on success error is left as it was.
bool PrivateKeyDer(const std::string& fileBytes, std::string* der, std::string* error) {
  der->clear();
  if (fileBytes.empty()) {
    *error = "the private key file is empty";
    return false;
  }
  if (fileBytes.size() > kMaxKeyFileSize) {
    *error = "the private key file is too large to be a key";
    return false;
  }
  const size_t begin = fileBytes.find("-----BEGIN ");
  if (begin != std::string::npos) {
    // begin + 11 skips the 11 characters of "-----BEGIN ". The label runs up to the next five
    // dashes, for example "RSA PRIVATE KEY".
    const size_t labelEnd = fileBytes.find("-----", begin + 11);
    if (labelEnd == std::string::npos) {
      *error = "the PEM key has no complete BEGIN line";
      return false;
    }
    const std::string label = fileBytes.substr(begin + 11, labelEnd - begin - 11);
    if (label != "PRIVATE KEY" && label != "RSA PRIVATE KEY") {
      *error = "the PEM block is \"" + label.substr(0, 40) +
               "\", not an unencrypted RSA private key (\"PRIVATE KEY\" or \"RSA PRIVATE KEY\")";
      return false;
    }
    std::string endLine = "-----END ";
    endLine.append(label).append("-----");
    // The body starts right after the dashes that close the BEGIN line, and the END line must
    // repeat the same label.
    const size_t bodyBegin = labelEnd + 5;
    const size_t end = fileBytes.find(endLine, bodyBegin);
    if (end == std::string::npos) {
      *error = "the PEM key has no END line";
      return false;
    }
    const std::string body = fileBytes.substr(bodyBegin, end - bodyBegin);
    // Encrypted traditional PEM carries header lines such as "Proc-Type:" that contain a colon;
    // base64 text never does.
    if (body.find(':') != std::string::npos) {
      *error = "the PEM key is encrypted; write it without a pass phrase";
      return false;
    }
    if (!Base64Decode(body, der)) {
      der->clear();
      *error = "the PEM key's base64 text does not decode";
      return false;
    }
  } else {
    *der = fileBytes;
  }
  // Raw DER and decoded PEM go through the same checks from here on.
  Strong<RsaSign> key(
      RsaSign::Create(reinterpret_cast<const uint8_t*>(der->data()), uint32_t(der->size())));
  if (!key) {
    *error =
        "the private key does not import (expected an unencrypted RSA private key, PKCS #8 or "
        "PKCS #1, DER or PEM)";
    der->clear();
    return false;
  }
  // Every signature of the key stands for the game's files as long as the key is in use; a
  // short modulus can be factored with ordinary means.
  if (key->Bits() < kMinKeyBits) {
    *error = "the key has " + std::to_string(key->Bits()) +
             " bits; version files are signed "
             "with keys of at least " +
             std::to_string(kMinKeyBits) + " bits";
    der->clear();
    return false;
  }
  // A public key imports as well but cannot sign.
  nstl::vector<uint8_t> signature;
  // Signing a fixed five-byte probe shows that the key holds private material.
  if (!key->Sign(reinterpret_cast<const uint8_t*>("probe"), 5, &signature)) {
    *error = "the key does not sign: it is a public key, publishing needs the private one";
    der->clear();
    return false;
  }
  return true;
}

}  // namespace Game::VersionWriter
