/*
 * Tests the format-4 and format-5 content checkers against files written to a temporary folder,
 * comparing each Check result code with what the entry describes. Make4 builds an entry that
 * records a size and a CRC-32. Make5 records a size, an MD5 of the whole file and a 16-byte sample
 * digest. MakeZip builds a stored ZIP and records where its central directory and records lie, so
 * the tests can compute the pack sample themselves. The cases fix the sample rule for ordinary
 * files and for packs, the order in which mismatches are reported, name handling, and the run-bit
 * check.
 */
#include "gamebase/crc_checker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/game_version_writer.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using namespace TestSupport;

// Fills size bytes from a linear congruential sequence started from the seed, keeping bits 16 to
// 23 of each state. Equal arguments give equal contents, and different seeds give different
// contents.
std::string Pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return out;
}

Strong<Game::Content4> Make4(const std::string& name, const std::string& content,
                             uint8_t flags = 3) {
  Strong<Game::Content4> entry(new Game::Content4);
  entry->name = name.c_str();
  entry->size = uint32_t(content.size());
  entry->crc = Crc32(content);
  entry->flags = flags;
  return entry;
}

// The whole-file digest comes from the file argument, which may differ from what is on disk. The
// sample is copied raw, so it must already be a 16-byte digest such as the result of Md5.
Strong<Game::Content5> Make5(const std::string& name, uint32_t size, const std::string& file,
                             const std::string& sample, uint8_t flags = 3) {
  Strong<Game::Content5> entry(new Game::Content5);
  entry->name = name.c_str();
  entry->size = size;
  std::memcpy(entry->fileDigest, Md5(file).data(), 16);
  std::memcpy(entry->rangeDigest, sample.data(), 16);
  entry->flags = flags;
  return entry;
}

// A ZIP pack with stored entries, and where its directory and each central record lie.
struct Zip {
  std::string bytes;
  uint32_t directoryOffset = 0;
  uint32_t directorySize = 0;
  std::vector<uint32_t> headerStarts;  // within the directory
};

// Reads the directory size and offset from the end record, then steps through the central records
// by their own lengths until one start per file is known.
Zip MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<ZipItem> items;
  for (const auto& [name, data] : files) items.push_back({name, data});
  Zip zip;
  zip.bytes = BuildZip(items);
  zip.directoryOffset = Get32(zip.bytes, EndRecord(zip.bytes) + NVFS::Zip::kEndDirectoryOffset);
  zip.directorySize = Get32(zip.bytes, EndRecord(zip.bytes) + NVFS::Zip::kEndDirectorySize);
  const auto* directory = reinterpret_cast<const uint8_t*>(zip.bytes.data()) + zip.directoryOffset;
  for (uint64_t at = 0; zip.headerStarts.size() < files.size();
       at += NVFS::Zip::CentralRecordLength(directory + at)) {
    zip.headerStarts.push_back(uint32_t(at));
  }
  return zip;
}

class CRCCheckerTest : public ::testing::Test {
 protected:
  std::string Folder() const { return dir_.Path() + "/"; }
  // Builds a format-5 entry and checks it under the folder. Flags 3 include bit 0, which turns on
  // the whole-file comparison. A zipFlag of 1 makes ZIP packs use the pack sample rule, while 0
  // treats them as ordinary files.
  int Check5(const std::string& name, uint32_t size, const std::string& file,
             const std::string& sample, uint8_t flags = 3, uint8_t zipFlag = 1) {
    Strong<Game::CRCChecker5> checker(new Game::CRCChecker5);
    checker->SetFlag(zipFlag);
    Strong<Game::Content5> entry = Make5(name, size, file, sample, flags);
    return checker->Check(Folder().c_str(), entry.Get());
  }
  TempDir dir_;
};

TEST_F(CRCCheckerTest, Format4Codes) {
  std::string content = Pattern(100000, 1);
  dir_.Write("f.bin", content);
  Strong<Game::ICRCChecker> checker(new Game::CRCChecker4(4096));  // many pieces
  nstl::string folder = Folder().c_str();
  EXPECT_EQ(checker->Check(folder, Make4("f.bin", content).Get()), Game::kCheckOk);

  Strong<Game::Content4> wrongCrc = Make4("f.bin", content);
  wrongCrc->crc ^= 1;
  EXPECT_EQ(checker->Check(folder, wrongCrc.Get()), Game::kCheckChecksumMismatch);
  // Without bit 0 the checksum is never compared.
  wrongCrc->flags = 2;
  EXPECT_EQ(checker->Check(folder, wrongCrc.Get()), Game::kCheckOk);

  Strong<Game::Content4> wrongSize = Make4("f.bin", content);
  wrongSize->size += 1;
  EXPECT_EQ(checker->Check(folder, wrongSize.Get()), Game::kCheckSizeMismatch);
  EXPECT_EQ(checker->Check(folder, Make4("missing.bin", content).Get()), Game::kCheckCannotOpen);

  // A folder under the entry's name cannot be opened as a file.
  dir_.Write("sub/x", "");
  EXPECT_EQ(checker->Check(folder, Make4("sub", "").Get()), Game::kCheckCannotOpen);
  // An entry of the other format.
  EXPECT_EQ(checker->Check(folder, Make5("f.bin", 100000, content, Md5(content)).Get()),
            Game::kCheckChecksumMismatch);
}

TEST_F(CRCCheckerTest, Format4EmptyFile) {
  dir_.Write("empty", "");
  Strong<Game::ICRCChecker> checker(new Game::CRCChecker4(Game::GameVersion4::kCheckBufferSize));
  EXPECT_EQ(checker->Check(Folder().c_str(), Make4("empty", "").Get()), Game::kCheckOk);
}

// Up to 32768 bytes the sample is the MD5 of the whole file. From 32769 bytes it is the MD5 of the
// first 16384 bytes followed by the last 16384. Flags 2 leave out the whole-file comparison, so
// only size and sample decide, and a non-ZIP file passes with the pack flag on or off.
TEST_F(CRCCheckerTest, SampleOfOrdinaryFiles) {
  struct Case {
    size_t size;
    bool whole;
  } cases[] = {{0, true}, {21, true}, {22, true}, {32768, true}, {32769, false}, {100000, false}};
  for (const Case& c : cases) {
    std::string content = Pattern(c.size, unsigned(c.size));
    dir_.Write("f", content);
    std::string headTail =
        c.size >= 16384 ? Md5(content.substr(0, 16384) + content.substr(c.size - 16384)) : "";
    std::string sample = c.whole ? Md5(content) : headTail;
    EXPECT_EQ(Check5("f", uint32_t(c.size), content, sample, 2), Game::kCheckOk) << c.size;
    EXPECT_EQ(Check5("f", uint32_t(c.size), content, sample, 2, 0), Game::kCheckOk) << c.size;
    // (At 32768 bytes head and tail are the whole file.)
    std::string other = c.whole ? Md5(content + "x") : Md5(content);
    // A wrong sample is reported as a size mismatch, not as a checksum mismatch.
    EXPECT_EQ(Check5("f", uint32_t(c.size), content, other, 2), Game::kCheckSizeMismatch) << c.size;
  }
}

TEST_F(CRCCheckerTest, Format5CodesInOrder) {
  std::string content = Pattern(50000, 3);
  dir_.Write("f", content);
  // 50000 bytes is more than 32768, so the sample is the head-and-tail digest of bytes 0 to 16383
  // and 33616 to 49999.
  std::string sample = Md5(content.substr(0, 16384) + content.substr(50000 - 16384));
  EXPECT_EQ(Check5("f", 50000, content, sample), Game::kCheckOk);
  // A recorded size one byte off from the file is enough for a size mismatch.
  EXPECT_EQ(Check5("f", 50001, content, sample), Game::kCheckSizeMismatch);
  EXPECT_EQ(Check5("missing", 50000, content, sample), Game::kCheckCannotOpen);
  EXPECT_EQ(Check5("f", 50000, "other", sample), Game::kCheckChecksumMismatch);
  // The whole digest is only compared with bit 0 set.
  EXPECT_EQ(Check5("f", 50000, "other", sample, 2), Game::kCheckOk);
  // The sample is compared first.
  EXPECT_EQ(Check5("f", 50000, "other", Md5("x")), Game::kCheckSizeMismatch);

  // A format-5 checker given a format-4 entry reports a checksum mismatch.
  Strong<Game::ICRCChecker> checker(new Game::CRCChecker5);
  EXPECT_EQ(checker->Check(Folder().c_str(), Make4("f", content).Get()),
            Game::kCheckChecksumMismatch);
}

// With the pack flag, a ZIP whose central directory is at most 4096 bytes is sampled as the MD5 of
// that directory. The head-and-tail digest that an ordinary file of this size would have is
// therefore rejected.
TEST_F(CRCCheckerTest, ZipWithSmallDirectoryTakesTheDirectoryDigest) {
  Zip zip = MakeZip({{"a.txt", Pattern(40000, 1)}, {"b/c.dat", Pattern(3000, 2)}});
  ASSERT_LE(zip.directorySize, 4096u);
  dir_.Write("pack.zip", zip.bytes);
  uint32_t size = uint32_t(zip.bytes.size());
  std::string directory = zip.bytes.substr(zip.directoryOffset, zip.directorySize);
  EXPECT_EQ(Check5("pack.zip", size, zip.bytes, Md5(directory)), Game::kCheckOk);
  std::string headTail = Md5(zip.bytes.substr(0, 16384) + zip.bytes.substr(size - 16384));
  EXPECT_EQ(Check5("pack.zip", size, zip.bytes, headTail), Game::kCheckSizeMismatch);
  // Without the flag a pack is an ordinary file.
  EXPECT_EQ(Check5("pack.zip", size, zip.bytes, headTail, 3, 0), Game::kCheckOk);
}

// 300 long names push the directory past 4096 bytes. The sample then hashes the four bytes at
// offset 42 of each central record that starts before the directory's last 4096 bytes, followed by
// those last 4096 bytes. In the ZIP format, offset 42 holds the local header offset. The two
// ASSERTs make sure that some, but not all, records fall before that tail.
TEST_F(CRCCheckerTest, ZipWithLargeDirectorySamplesHeaderOffsetsAndTheTail) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 300; ++i) files.push_back({"file" + std::to_string(i) + "_padded.bin", "x"});
  Zip zip = MakeZip(files);
  ASSERT_GT(zip.directorySize, 4096u);
  std::string directory = zip.bytes.substr(zip.directoryOffset, zip.directorySize);
  std::string offsets;
  for (uint32_t start : zip.headerStarts) {
    if (start >= zip.directorySize - 4096) break;
    offsets += directory.substr(start + 42, 4);
  }
  ASSERT_GT(offsets.size(), 4u);
  ASSERT_LT(offsets.size(), 4 * files.size());
  std::string expected = Md5(offsets + directory.substr(zip.directorySize - 4096));
  dir_.Write("pack.zip", zip.bytes);
  EXPECT_EQ(Check5("pack.zip", uint32_t(zip.bytes.size()), zip.bytes, expected), Game::kCheckOk);
  EXPECT_EQ(Check5("pack.zip", uint32_t(zip.bytes.size()), zip.bytes, Md5(directory)),
            Game::kCheckSizeMismatch);
}

// 17000 records with names of about 255 bytes give a directory of over 4 MiB. Only the first 16384
// records contribute their local header offsets. The ASSERT below makes sure that record 16384
// still starts before the tail, so the cap, not the tail, decides where the offsets stop.
TEST_F(CRCCheckerTest, ZipWithManyHeadersSamplesTheFirst16384) {
  std::vector<std::pair<std::string, std::string>> files;
  // Long names make a directory of more than one window.
  for (int i = 0; i < 17000; ++i) files.push_back({std::to_string(i) + std::string(250, 'e'), ""});
  Zip zip = MakeZip(files);
  ASSERT_GT(zip.directorySize, 4u << 20);  // walked through more than one window
  std::string directory = zip.bytes.substr(zip.directoryOffset, zip.directorySize);
  std::string offsets;
  for (size_t i = 0; i < 16384; ++i) offsets += directory.substr(zip.headerStarts[i] + 42, 4);
  ASSERT_LT(zip.headerStarts[16384], zip.directorySize - 4096);
  std::string expected = Md5(offsets + directory.substr(zip.directorySize - 4096));
  dir_.Write("pack.zip", zip.bytes);
  EXPECT_EQ(Check5("pack.zip", uint32_t(zip.bytes.size()), zip.bytes, expected, 2), Game::kCheckOk);
}

TEST_F(CRCCheckerTest, ZipDirectoryOutsideTheFileGivesAZeroSample) {
  Zip zip = MakeZip({{"a", Pattern(1000, 1)}});
  std::string zero(16, '\0');
  // A ZIP end record without a comment is the file's last 22 bytes. It holds the directory size at
  // its offset 12 and the directory offset at offset 16, and each case rewrites those two fields.
  size_t end = zip.bytes.size() - 22;
  struct Case {
    const char* what;
    uint32_t size, offset;
  } cases[] = {
      {"directory past the end", zip.directorySize, zip.directoryOffset + 23},
      {"huge directory", 0xFFFFFFFF, 0},
      {"huge offset", zip.directorySize, 0xFFFFFFF0},
      {"large directory past the end", 100000, 0},
  };
  // Whether the directory runs past the end, its size and offset sum past 32 bits, or it is too
  // large for the file, the sample is taken as 16 zero bytes and the check passes.
  for (const Case& c : cases) {
    std::string bytes = zip.bytes;
    bytes.replace(end + 12, 4, U32(c.size));
    bytes.replace(end + 16, 4, U32(c.offset));
    dir_.Write("bad.zip", bytes);
    EXPECT_EQ(Check5("bad.zip", uint32_t(bytes.size()), bytes, zero), Game::kCheckOk) << c.what;
  }
}

// Names match case-insensitively at every level, and backslashes in both the folder and the entry
// name act as separators. For example, "data\\" plus "SUB\\file.BIN" finds Data/Sub/File.bin.
TEST_F(CRCCheckerTest, EntryNameIsFoundWhateverItsCaseOnDisk) {
  std::string content = Pattern(5000, 9);
  dir_.Write("Data/Sub/File.bin", content);
  Strong<Game::ICRCChecker> checker(new Game::CRCChecker4(1 << 20));
  EXPECT_EQ(checker->Check((Folder() + "data\\").c_str(), Make4("SUB\\file.BIN", content).Get()),
            Game::kCheckOk);
  EXPECT_EQ(Check5("DATA/sub\\FILE.bin", 5000, content, Md5(content)), Game::kCheckOk);
}

TEST_F(CRCCheckerTest, NamesThatLeaveTheFolderAreNeverOpened) {
  // A file that would match sits next to the checked folder.
  std::string content = Pattern(1000, 4);
  dir_.Write("outside.bin", content);
  dir_.Write("game/sub/inside.bin", content);
  nstl::string folder = (dir_.Path() + "/game/").c_str();
  Strong<Game::ICRCChecker> checker(new Game::CRCChecker4(1 << 20));
  // These names are all reported as cannot-open, even though outside.bin would match the entry.
  // They include parent steps with either separator, a drive-letter prefix, and names that end at
  // or above the folder.
  for (const char* name : {"../outside.bin", "..\\outside.bin", "sub/../../outside.bin",
                           "sub\\..\\..\\outside.bin", "C:\\outside.bin", "..", "sub/.."}) {
    EXPECT_EQ(checker->Check(folder, Make4(name, content).Get()), Game::kCheckCannotOpen) << name;
  }
  EXPECT_EQ(checker->Check(folder, Make4("sub/inside.bin", content).Get()), Game::kCheckOk);
  // A leading "./" stays inside the folder and is accepted.
  EXPECT_EQ(checker->Check(folder, Make4("./sub/inside.bin", content).Get()), Game::kCheckOk);
  // No file of this name exists inside the folder, so this also gives cannot-open.
  EXPECT_EQ(checker->Check(folder, Make4("..inside", content).Get()), Game::kCheckCannotOpen);
}

// A second thread keeps cutting the 8 MiB file to a third of its size and writing it back whole
// while the checker runs twenty times. Each run must end with a result code rather than a fault.
TEST_F(CRCCheckerTest, FileCutShortWhileItIsCheckedNeverFaults) {
  const size_t size = 8u << 20;
  std::string content = Pattern(size, 5);
  std::string path = dir_.Write("moving.bin", content);
  std::string sample = Md5(content.substr(0, 16384) + content.substr(size - 16384));
  std::atomic<bool> done{false};
  std::thread cutter([&] {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 10000 && !done; ++i) {
      EXPECT_EQ(ftruncate(fd, off_t(size / 3)), 0);
      EXPECT_EQ(pwrite(fd, content.data(), size, 0), ssize_t(size));
    }
    close(fd);
  });
  Strong<Game::CRCChecker5> checker(new Game::CRCChecker5);
  Strong<Game::Content5> entry = Make5("moving.bin", uint32_t(size), content, sample);
  for (int i = 0; i < 20; ++i) {
    // A check that met the short file reports it; one that did not passes.
    int code = checker->Check(Folder().c_str(), entry.Get());
    EXPECT_TRUE(code == Game::kCheckOk || code == Game::kCheckSizeMismatch ||
                code == Game::kCheckChecksumMismatch)
        << code;
  }
  done = true;
  cutter.join();
}

// Digests fills in the real size, the whole-file MD5 and the sample, and returns false for a
// missing file. On a fresh checker with no SetFlag call, a small ZIP still gets the directory
// digest as its sample.
TEST_F(CRCCheckerTest, DigestsMatchWhatTheCheckerCompares) {
  Zip zip = MakeZip({{"a", Pattern(70000, 1)}});
  std::string path = dir_.Write("p.zip", zip.bytes);
  Strong<Game::CRCChecker5> checker(new Game::CRCChecker5);
  uint64_t size = 0;
  uint8_t whole[16], sample[16];
  ASSERT_TRUE(checker->Digests(path.c_str(), &size, whole, sample));
  EXPECT_EQ(size, zip.bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(whole), 16), Md5(zip.bytes));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sample), 16),
            Md5(zip.bytes.substr(zip.directoryOffset, zip.directorySize)));
  EXPECT_FALSE(checker->Digests((dir_ / "none").c_str(), &size, whole, sample));
}

}  // namespace

namespace {

// A program the system would start: a script naming its interpreter, followed by enough bytes
// for both formats' samples.
std::string Script(size_t size) {
  // The leading "#!" line is what makes the file a program, and Pattern pads it to the requested
  // size.
  std::string bytes = "#!/bin/sh\nexec true\n";
  return bytes + Pattern(size - bytes.size(), 9);
}

}  // namespace

// A file whose bytes are right but that no one may run is told apart, in both formats, when
// it is a program; a damaged program is damaged first, and a data file never needs the bit.
TEST_F(CRCCheckerTest, AProgramWithoutItsRunBitIsToldApart) {
  struct Case {
    const char* what;
    std::string bytes;
    mode_t mode;
    bool damaged;
    int code;
  } cases[] = {
      {"a program without its run bit", Script(50000), 0644, false, Game::kCheckRunBitMissing},
      {"a program with it", Script(50000), 0755, false, Game::kCheckOk},
      {"a program the group alone may run", Script(50000), 0654, false, Game::kCheckOk},
      {"a damaged program without it", Script(50000), 0644, true, Game::kCheckChecksumMismatch},
      {"a data file without it", Pattern(50000, 4), 0644, false, Game::kCheckOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir_.Write("bin/game", c.bytes);
    // Any single execute bit is enough, as the 0654 case shows. Only a program with no execute bit
    // at all gets the run-bit code.
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    // A damaged case records one extra byte, so its CRC and whole-file MD5 differ from the file.
    // The size, set below from the real bytes, and the sample still match. The checksum mismatch
    // then wins over the run-bit code.
    std::string recorded = c.damaged ? c.bytes + "x" : c.bytes;
    Strong<Game::ICRCChecker> four(new Game::CRCChecker4(4096));
    Strong<Game::Content4> entry4 = Make4("bin/game", recorded);
    entry4->size = uint32_t(c.bytes.size());
    EXPECT_EQ(four->Check(Folder().c_str(), entry4.Get()), c.code);
    // The file is 50000 bytes, so the sample is the head-and-tail digest.
    std::string sample = Md5(c.bytes.substr(0, 16384) + c.bytes.substr(c.bytes.size() - 16384));
    EXPECT_EQ(Check5("bin/game", uint32_t(c.bytes.size()), recorded, sample), c.code);
  }
}
