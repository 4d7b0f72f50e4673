/*
 * Reads format-5 version files. Parse splits the file into a body block and a signature block,
 * verifies the signature with the built-in public key, and hands the body to ParseBody, which
 * reads the magic, the version text block and the deflated folder list. Every block length is
 * capped at kMaxBlock before its bytes are taken, and the folder list uses ReadNameBlock and
 * ReadContent5 under the kMaxEntries cap.
 */
#include <cstdio>
#include <cstring>

#include "basic/str_proc.h"
#include "gamebase/crypto.h"
#include "gamebase/game_version.h"
#include "gamebase/rsa_sign.h"
#include "gamebase/version_key.h"
#include "gamebase/version_reader.h"
#include "io/streams/data_stream.h"
#include "nstl/diag.h"

namespace Game {

// Names the built-in key in warnings: the first 8 bytes of its SHA-1 as 16 hex digits, each
// snprintf writing two digits and a terminator into the 17-byte buffer.
std::string VersionKeyId() {
  uint8_t digest[kSha1Size];
  Sha1Digest(VersionPublicKey(), VersionPublicKeySize(), digest);
  char text[17];
  for (size_t i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

namespace {

constexpr char kMagic[] = "ver5";
constexpr uint32_t kNamePiece = 65536;

// A block in memory: u32 length (at most kMaxBlock) and that many bytes, pointed to in place.
bool BlockFits(uint32_t size) {
  // kMaxBlock is 10 MiB: a length of 10485760 passes, while 10485761 fails with a warning.
  if (size <= GameVersion5::kMaxBlock) return true;
  DIAG_WARNF("the version file holds a block of %u bytes; a block holds at most %u", size,
             GameVersion5::kMaxBlock);
  return false;
}

bool TakeBlock(ByteCursor* in, const uint8_t** data, uint32_t* size) {
  return in->ReadU32(size) && BlockFits(*size) && in->Take(*size, data);
}

// Text up to the first zero byte of [data, data + size).
nstl::string TextOf(const uint8_t* data, uint32_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  return nstl::string(text, size ? strnlen(text, size) : 0);
}

// A name block of the inflated folder list. The buffer grows only with bytes that actually
// arrive, so a length that lies costs no more than the data behind it.
bool ReadNameBlock(InflateReader* in, nstl::string* name) {
  uint32_t size;
  if (!in->ReadU32(&size) || !BlockFits(size)) return false;
  nstl::string bytes;
  char piece[kNamePiece];
  while (size) {
    // Example: a claimed 10 MiB name with 100 bytes behind it fails on the first 64 KiB piece,
    // leaving the string unchanged.
    uint32_t n = size < kNamePiece ? size : kNamePiece;
    if (!in->Read(piece, n)) return false;
    bytes.append(piece, n);
    size -= n;
  }
  *name = bytes.c_str();  // ends at the first zero byte
  return true;
}

Strong<GameFolder::Content> ReadContent5(InflateReader* in) {
  Strong<Content5> entry(new Content5);
  // Entry layout is name block, size, two 16-byte digests, flags; a one-byte name takes 4+1+4+32+1
  // = 42 bytes.
  if (!ReadNameBlock(in, &entry->name) || !in->ReadU32(&entry->size) ||
      !in->Read(entry->fileDigest, sizeof entry->fileDigest) ||
      !in->Read(entry->rangeDigest, sizeof entry->rangeDigest) || !in->ReadU8(&entry->flags)) {
    return nullptr;
  }
  return Strong<GameFolder::Content>(entry);
}

}  // namespace

bool GameVersion5::Parse(CDataStream* stream) {
  if (!stream->IsOk()) return false;
  return Parse(stream->GetReadBuffer(), stream->GetSize());
}

bool GameVersion5::Parse(const uint8_t* data, uint32_t size) {
  static const uint8_t kNothing = 0;
  ByteCursor file(data ? data : &kNothing, data ? size : 0);
  const uint8_t *body, *signature;
  uint32_t bodySize, signatureSize;
  // Both blocks must be non-empty, so a file holding two zero lengths fails too.
  if (!TakeBlock(&file, &body, &bodySize) || !TakeBlock(&file, &signature, &signatureSize) ||
      bodySize == 0 || signatureSize == 0) {
    return false;
  }
  Strong<RsaSign> key(RsaSign::Create(VersionPublicKey(), uint32_t(VersionPublicKeySize())));
  // Create may yield null, which counts as a failed verification.
  if (!key || !key->Verify(body, bodySize, signature, signatureSize)) {
    DIAG_WARNF("the version file's signature does not verify with the built-in key %s",
               VersionKeyId().c_str());
    return false;
  }
  return ParseBody(body, bodySize);
}

bool GameVersion5::ParseBody(const uint8_t* body, uint32_t size) {
  static const uint8_t kNothing = 0;
  ByteCursor in(body ? body : &kNothing, body ? size : 0);
  const uint8_t *magic, *text, *packed;
  uint32_t textSize, packedSize;
  if (!in.Take(4, &magic) || std::memcmp(magic, kMagic, 4) != 0 ||
      !TakeBlock(&in, &text, &textSize)) {
    return false;
  }
  StrProc::MultiByteToWide(&version_, TextOf(text, textSize));
  if (!TakeBlock(&in, &packed, &packedSize)) return false;
  return ReadFolderList(packed, packedSize, ReadNameBlock, ReadContent5, kMaxEntries);
}

}  // namespace Game
