/*
 * Reads format-4 version files. The whole-file parser checks the layout, the CRC-32 of the body
 * and its SHA-1 hash, then ParseBody reads the magic, the version text and the deflated folder
 * list, whose strings and entries come from ReadString and ReadContent4. Layout faults warn; a
 * mismatched magic, CRC or hash fails without a warning.
 */
#include <zlib.h>

#include <cstring>

#include "basic/str_proc.h"
#include "gamebase/encryption_checker.h"
#include "gamebase/game_version.h"
#include "gamebase/version_reader.h"
#include "io/streams/data_stream.h"
#include "nstl/diag.h"

namespace Game {

namespace {

constexpr uint32_t kMaxString = 4096;  // lengths 1 to 4095
constexpr char kMagic[] = "ver4";

void WarnInvalid() { DIAG_WARN("Invalid game.version format"); }

// A string of the folder list: u32 length N (1 to 4095) and N bytes; the text ends at the
// first zero byte.
bool ReadString(InflateReader* in, nstl::string* out) {
  uint32_t length;
  // Length 0, or 4096 and over, fails; the zeroed 4096-byte buffer always leaves a terminator
  // after at most 4095 bytes.
  if (!in->ReadU32(&length) || length == 0 || length >= kMaxString) return false;
  char text[kMaxString] = {};
  if (!in->Read(text, length)) return false;
  *out = text;
  return true;
}

Strong<GameFolder::Content> ReadContent4(InflateReader* in) {
  Strong<Content4> entry(new Content4);
  // Entry layout is string, size, CRC, flags; a one-byte name takes 4+1+4+4+1 = 14 bytes.
  if (!ReadString(in, &entry->name) || !in->ReadU32(&entry->size) || !in->ReadU32(&entry->crc) ||
      !in->ReadU8(&entry->flags)) {
    return nullptr;
  }
  return Strong<GameFolder::Content>(entry);
}

}  // namespace

bool GameVersion4::Parse(CDataStream* stream) {
  if (!stream->IsOk()) {
    DIAG_WARN("Can't read from stream");
    // An unreadable stream still goes through Parse, so its format warning is given too.
    return Parse(nullptr, 0);
  }
  return Parse(stream->GetReadBuffer(), stream->GetSize());
}

bool GameVersion4::Parse(const uint8_t* data, uint32_t size) {
  static const uint8_t kNothing = 0;
  if (!data) size = 0;
  // kNothing gives the cursor a real address of zero length, so null input fails at the first
  // read.
  ByteCursor file(data ? data : &kNothing, size);
  uint32_t storedCrc;
  if (!file.ReadU32(&storedCrc)) {
    WarnInvalid();
    return false;
  }
  // The trailer's low byte is the hash length L: the file must hold CRC, hash and trailer.
  int hashLength = size >= 8 ? int(int8_t(data[size - 4])) : -1;
  if (hashLength < 0 || size - 8 < uint32_t(hashLength)) {
    WarnInvalid();
    return false;
  }
  uint32_t bodySize = size - 8 - uint32_t(hashLength);
  const uint8_t* body = data + 4;
  const uint8_t* hash = body + bodySize;
  if (crc32(crc32(0, nullptr, 0), body, bodySize) != storedCrc) return false;
  Strong<EncryptionChecker> checker(new EncryptionChecker);
  if (!checker->CheckHash(body, bodySize, hash, uint32_t(hashLength))) return false;
  return ParseBody(body, bodySize);
}

bool GameVersion4::ParseBody(const uint8_t* body, uint32_t size) {
  static const uint8_t kNothing = 0;
  ByteCursor in(body ? body : &kNothing, body ? size : 0);
  const uint8_t* magic;
  uint32_t length;
  const uint8_t* text;
  if (!in.Take(4, &magic)) {
    WarnInvalid();
    return false;
  }
  if (std::memcmp(magic, kMagic, 4) != 0) return false;
  if (!in.ReadU32(&length)) {
    WarnInvalid();
    return false;
  }
  if (length == 0 || length >= kMaxString) return false;
  if (!in.Take(length, &text)) {
    WarnInvalid();
    return false;
  }
  nstl::string versionText(reinterpret_cast<const char*>(text),
                           strnlen(reinterpret_cast<const char*>(text), length));
  StrProc::MultiByteToWide(&version_, versionText);

  uint32_t packedSize;
  const uint8_t* packed;
  if (!in.ReadU32(&packedSize) || !in.Take(packedSize, &packed)) {
    WarnInvalid();
    return false;
  }
  return ReadFolderList(packed, packedSize, ReadString, ReadContent4, kMaxVersionEntries);
}

}  // namespace Game
