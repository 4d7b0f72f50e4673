#include "gamebase/program_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr uint16_t kExec = 2;
constexpr uint16_t kDyn = 3;
constexpr uint32_t kLoad = 1;
constexpr uint32_t kInterp = 3;

void Put(std::string* bytes, size_t at, uint64_t value, size_t size, bool big) {
  if (bytes->size() < at + size) bytes->resize(at + size, '\0');
  for (size_t i = 0; i < size; ++i) {
    size_t shift = 8 * (big ? size - 1 - i : i);
    (*bytes)[at + i] = char((value >> shift) & 0xff);
  }
}

// An ELF file of the class (64 or 32 bits) and byte order, with one program header per entry
// of `headers` right after the file header.
std::string Elf(bool wide, bool big, uint16_t type, std::initializer_list<uint32_t> headers) {
  std::string bytes(
      "\x7f"
      "ELF",
      4);
  bytes.push_back(char(wide ? 2 : 1));
  bytes.push_back(char(big ? 2 : 1));
  bytes.push_back(1);  // version
  const size_t headerSize = wide ? 64 : 52;
  const size_t entrySize = wide ? 56 : 32;
  Put(&bytes, 16, type, 2, big);
  Put(&bytes, wide ? 32 : 28, headerSize, wide ? 8 : 4, big);
  Put(&bytes, wide ? 54 : 42, entrySize, 2, big);
  Put(&bytes, wide ? 56 : 44, headers.size(), 2, big);
  size_t at = headerSize;
  for (uint32_t header : headers) {
    Put(&bytes, at, header, 4, big);
    Put(&bytes, at + entrySize - 1, 0, 1, big);
    at += entrySize;
  }
  return bytes;
}

bool FromBytes(const std::string& bytes) {
  return Game::IsStartableProgram([&](uint64_t offset, void* out, size_t size) -> size_t {
    if (offset >= bytes.size()) return 0;
    size_t n = std::min<size_t>(size, bytes.size() - size_t(offset));
    std::memcpy(out, bytes.data() + offset, n);
    return n;
  });
}

TEST(ProgramFileTest, OnlyWhatTheSystemStartsNeedsARunBit) {
  std::string pie = Elf(true, false, kDyn, {kLoad, kInterp, kLoad});
  std::string tableOutside = pie;
  Put(&tableOutside, 32, 1u << 30, 8, false);
  struct Case {
    const char* what;
    std::string bytes;
    bool program;
  } cases[] = {
      {"a script naming its interpreter", "#!/bin/sh\necho\n", true},
      {"a bare \"#!\"", "#!", true},
      {"an executable, 64-bit little-endian", Elf(true, false, kExec, {kLoad}), true},
      {"an executable, 32-bit big-endian", Elf(false, true, kExec, {}), true},
      {"a position-independent executable", pie, true},
      {"a 32-bit big-endian one", Elf(false, true, kDyn, {kInterp}), true},
      {"a shared library", Elf(true, false, kDyn, {kLoad, kLoad}), false},
      {"an object file", Elf(true, false, 1, {}), false},
      {"program headers past the end", tableOutside, false},
      {"a header cut short", pie.substr(0, 40), false},
      {"an unknown class",
       [] {
         std::string b = Elf(true, false, kExec, {});
         b[4] = 7;
         return b;
       }(),
       false},
      {"a Windows program", std::string("MZ\x90\0", 4) + std::string(200, '\0'), false},
      {"text", "plain.map 1 2 3\n", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FromBytes(c.bytes), c.program) << c.what;
}

TEST(ProgramFileTest, TheRunningTestIsAProgram) {
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Game::IsStartableProgram(fd));
  close(fd);
}

TEST(ProgramFileTest, RunBitsFollowTheReadBits) {
  EXPECT_EQ(Game::WithRunBits(0644), mode_t(0755));
  EXPECT_EQ(Game::WithRunBits(0600), mode_t(0700));
  EXPECT_EQ(Game::WithRunBits(0640), mode_t(0750));
  EXPECT_EQ(Game::WithoutRunBits(0755), mode_t(0644));
  EXPECT_TRUE(Game::LacksRunBits(0644));
  EXPECT_FALSE(Game::LacksRunBits(0744));
}

}  // namespace
