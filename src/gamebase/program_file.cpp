/*
 * Decides from a file's first bytes whether the system starts it directly. That holds for a "#!"
 * script, an ELF of type EXEC, and an ELF of type DYN whose program header table contains an
 * interpreter entry. The header is parsed through a read-at callback, so the logic works on any
 * byte source; the descriptor overload supplies one built on pread. Field decodes the ELF's
 * integers in either byte order.
 */
#include "gamebase/program_file.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace Game {

namespace {

constexpr uint8_t kElfMagic[4] = {0x7f, 'E', 'L', 'F'};
constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kLittleEndian = 1;
constexpr uint8_t kBigEndian = 2;
constexpr uint16_t kTypeExec = 2;
constexpr uint16_t kTypeDyn = 3;
constexpr uint32_t kProgramInterpreter = 3;  // PT_INTERP
// 0xffff means the real count lies elsewhere; no executable needs that many headers.
constexpr uint32_t kMaxProgramHeaders = 0xfffe;
constexpr size_t kMaxHeaderTable = 1u << 20;

// Reads a size-byte integer stored in either byte order. For little-endian it walks from the last
// byte down, so 34 12 with size 2 gives 0x1234.
uint64_t Field(const uint8_t* at, size_t size, bool bigEndian) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    size_t index = bigEndian ? i : size - 1 - i;
    value = (value << 8) | at[index];
  }
  return value;
}

}  // namespace

bool IsStartableProgram(const ReadAtFunction& read) {
  uint8_t header[64] = {};
  // 64 bytes hold a whole 64-bit ELF header; a shorter read is caught by the size checks that
  // follow.
  size_t got = read(0, header, sizeof header);
  if (got >= 2 && header[0] == '#' && header[1] == '!') return true;
  // 20 bytes reach past the type field at offset 16, which is the last field read before the
  // length check for the table fields.
  if (got < 20 || std::memcmp(header, kElfMagic, sizeof kElfMagic) != 0) return false;
  const uint8_t elfClass = header[4];
  const uint8_t data = header[5];
  if ((elfClass != kClass32 && elfClass != kClass64) ||
      (data != kLittleEndian && data != kBigEndian)) {
    return false;
  }
  const bool big = data == kBigEndian;
  const bool wide = elfClass == kClass64;
  const uint64_t type = Field(header + 16, 2, big);
  if (type == kTypeExec) return true;
  if (type != kTypeDyn) return false;
  // A shared library and a position-independent program are both of type DYN; only the
  // program asks for an interpreter.
  if (got < (wide ? 64u : 52u)) return false;
  // The table offset sits at 28 or 32, the entry size at 42 or 54, and the entry count at 44 or
  // 56, for 32-bit or 64-bit files.
  const uint64_t tableOffset = wide ? Field(header + 32, 8, big) : Field(header + 28, 4, big);
  const uint64_t entrySize = Field(header + (wide ? 54 : 42), 2, big);
  const uint64_t count = Field(header + (wide ? 56 : 44), 2, big);
  // An entry size of at least 4 lets each entry's type word be read. The cap keeps the table
  // buffer at 1 MiB or less, so 56-byte entries allow up to 18724 of them.
  if (entrySize < 4 || count == 0 || count > kMaxProgramHeaders ||
      entrySize * count > kMaxHeaderTable) {
    return false;
  }
  std::vector<uint8_t> table(size_t(entrySize * count));
  if (read(tableOffset, table.data(), table.size()) != table.size()) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (Field(table.data() + i * entrySize, 4, big) == kProgramInterpreter) return true;
  }
  return false;
}

bool IsStartableProgram(int fd) {
  // Loops because pread may return fewer bytes than asked. A call interrupted by a signal is
  // retried, and end of file or an error stops the loop with the count so far.
  return IsStartableProgram([fd](uint64_t offset, void* out, size_t size) {
    size_t done = 0;
    while (done < size) {
      ssize_t n = pread(fd, static_cast<uint8_t*>(out) + done, size - done, off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    return done;
  });
}

}  // namespace Game
