/*
 * Tests CMemoryMappedFile, a stream whose buffer is a mapping of a file, and the FileMapping and
 * CMemoryMappedFileFragment pair that expose a window of a file. A writable mapped file keeps the
 * disk file at its capacity while open and trims it to the written length when destroyed. A file
 * that is shortened under it, or cannot grow, fails the stream instead of faulting. Fragments are
 * checked with and without a whole-file mapping through the bool test parameter, and over a plain
 * memory range, where the window is copied into its own block.
 */
#include "io/streams/memory_mapped_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "nstl/alloc.h"
#include "support/temp_dir.h"
#include "support/warnings.h"

namespace {

std::string Content(CDataStream& s) {
  const uint8_t* p = s.Begin();
  return p ? std::string(reinterpret_cast<const char*>(p), s.GetSize()) : std::string();
}

off_t DiskSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return bytes;
}

// Runs body with warnings captured and returns their text, keeping expected warnings out of the
// test output.
std::string Quiet(const std::function<void()>& body) { return TestSupport::CaptureWarnings(body); }

TEST(DiskPathTest, BackslashesBecomeSlashes) {
  EXPECT_STREQ(DiskPath("a\\b/c\\d.txt").c_str(), "a/b/c/d.txt");
  EXPECT_STREQ(DiskPath(L"x\\\u00e9.bin").c_str(), "x/\xc3\xa9.bin");  // wide text as UTF-8
  // A null path gives an empty string instead of failing.
  EXPECT_STREQ(DiskPath(static_cast<const char*>(nullptr)).c_str(), "");
}

TEST(MemoryMappedFileTest, ReadWriteOnAMissingPathCreatesTheFile) {
  TestSupport::TempDir dir;
  const std::string path = dir / "new.bin";
  {
    CMemoryMappedFile f(path.c_str(), kFileReadWrite);
    EXPECT_EQ(f.GetFlags(), 6u);
    EXPECT_EQ(f.Begin(), nullptr);
    EXPECT_EQ(f.GetCapacity(), 0u);
    // Read-write on a missing path creates a zero-length file and maps nothing until the first
    // write.
    EXPECT_EQ(DiskSize(path), 0);
  }
  EXPECT_EQ(DiskSize(path), 0);
}

TEST(MemoryMappedFileTest, ReadOnlyOnAMissingPathFails) {
  TestSupport::TempDir dir;
  CMemoryMappedFile f((dir / "missing.bin").c_str(), kFileRead);
  EXPECT_EQ(f.GetFlags(), 1u);
  EXPECT_EQ(f.Begin(), nullptr);
  EXPECT_EQ(DiskSize(dir / "missing.bin"), -1);
}

TEST(MemoryMappedFileTest, WritingGrowsTheFileAndDestructionTrimsIt) {
  TestSupport::TempDir dir;
  const std::string path = dir.Write("data.bin", "head");
  const std::string more = Pattern(10000);
  {
    CMemoryMappedFile f(path.c_str(), kFileReadWrite);
    ASSERT_EQ(Content(f), "head");
    // Writing at offset 4 extends the 4-byte content to 5, and the first growth makes the capacity
    // one 4096-byte page, which is also the file's size on disk.
    ASSERT_TRUE(f.SeekTo(4));
    ASSERT_TRUE(f.Write("!", 1));
    EXPECT_EQ(f.GetCapacity(), 4096u);
    EXPECT_EQ(DiskSize(path), 4096);  // the file has the capacity while it is written
    ASSERT_TRUE(f.Write(more.data(), uint32_t(more.size())));
    // 5 plus 10000 bytes need 10005, so the capacity grows to 16384, four pages, and the file
    // grows with it.
    EXPECT_EQ(f.GetCapacity(), 16384u);
    EXPECT_EQ(DiskSize(path), 16384);
  }
  EXPECT_EQ(TestSupport::TempDir::Read(path), "head!" + more);
}

// Another program cuts the file short while it is written: what the stream writes or reads in
// the pages that went away does not fault the process, and the stream fails.
TEST(MemoryMappedFileTest, AFileShortenedWhileItIsWrittenFailsTheStream) {
  TestSupport::TempDir dir;
  const std::string path = dir / "out.bin";
  const std::string block = Pattern(10000);
  // Runs once ending with an explicit Flush and once with only the destructor; both must report
  // the shortening.
  for (bool flush : {true, false}) {
    SCOPED_TRACE(flush ? "flushed" : "released");
    std::string out = Quiet([&] {
      CMemoryMappedFile f(path.c_str(), kFileReadWrite);
      ASSERT_TRUE(f.Write(block.data(), uint32_t(block.size())));  // capacity 16384
      ASSERT_EQ(truncate(path.c_str(), 100), 0);
      // Inside the capacity, past the new end of the file.
      EXPECT_TRUE(f.Write(block.data(), 5000));
      ASSERT_TRUE(f.SeekTo(200));
      char c;
      // Byte 200 also lies past the new end, and the read still delivers one byte without
      // faulting.
      EXPECT_EQ(f.Read(&c, 1), 1u);
      if (flush) {
        f.Flush();
        // Flush notices that the file was shortened and fails the stream.
        EXPECT_TRUE(f.IsFailed());
      }
    });
    EXPECT_NE(out.find("shortened by another program"), std::string::npos) << out;
    // Left as the other program left it: not trimmed to, nor grown back to, the written length.
    EXPECT_EQ(DiskSize(path), 100);
    // Removed so that the next round creates the file afresh.
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

TEST(MemoryMappedFileTest, AnEmptyFileMapsNothing) {
  TestSupport::TempDir dir;
  const std::string path = dir.Write("empty.bin", "");
  CMemoryMappedFile f(path.c_str(), kFileRead);
  EXPECT_EQ(f.Begin(), nullptr);
  EXPECT_EQ(f.GetCapacity(), 0u);
  EXPECT_FALSE(f.IsFailed());
  char c = 'x';
  // With nothing mapped, a one-byte read returns 0, zeroes the byte and fails the stream, as a
  // memory stream does when read past its end.
  EXPECT_EQ(f.Read(&c, 1), 0u);
  EXPECT_EQ(c, '\0');
  EXPECT_TRUE(f.IsFailed());
}

TEST(MemoryMappedFileTest, AReadOnlyMappingRefusesWrites) {
  TestSupport::TempDir dir;
  const std::string path = dir.Write("ro.bin", "read only");
  {
    CMemoryMappedFile f(path.c_str(), kFileRead);
    EXPECT_EQ(f.GetFlags(), 2u);
    Quiet([&] {
      EXPECT_FALSE(f.Write("X", 1));  // the view is read-only memory
      // Seeking within the existing content is allowed; only writing bytes or changing the size is
      // refused.
      ASSERT_TRUE(f.SeekTo(0));
      EXPECT_FALSE(f.Write("X", 1));
      EXPECT_FALSE(f.SetSize(2));
    });
    EXPECT_EQ(Content(f), "read only");
  }
  EXPECT_EQ(TestSupport::TempDir::Read(path), "read only");
}

// A file-size limit makes growing the file fail the way a full disk does.
class FileSizeLimitTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    // Ignoring SIGXFSZ turns growth past the limit into an error return instead of a signal that
    // kills the process.
    old_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // 64 KiB: the 57344-byte capacity after the first write fits, but the growth needed for a
    // second 30000 bytes goes past it.
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }
  rlimit saved_{};
  sighandler_t old_ = SIG_DFL;
};

TEST_F(FileSizeLimitTest, AFileThatCannotGrowFailsTheWrite) {
  TestSupport::TempDir dir;
  const std::string path = dir / "limited.bin";
  const std::string block = Pattern(30000);
  {
    CMemoryMappedFile f(path.c_str(), kFileReadWrite);
    ASSERT_TRUE(f.Write(block.data(), uint32_t(block.size())));  // capacity 57344
    std::string out = Quiet([&] { EXPECT_FALSE(f.Write(block.data(), uint32_t(block.size()))); });
    EXPECT_NE(out.find("Can't grow file"), std::string::npos) << out;
    EXPECT_TRUE(f.IsFailed());
    // Once the stream has failed, even a one-byte write is refused.
    EXPECT_FALSE(f.Write("x", 1));
  }
  // What was written before the failed growth is on disk, at its length.
  EXPECT_EQ(TestSupport::TempDir::Read(path), block);
}

class FragmentTest : public testing::TestWithParam<bool> {
 protected:
  // 200000 pattern bytes leave room for windows at unaligned offsets well inside the file.
  void SetUp() override { path_ = dir_.Write("source.bin", bytes_); }
  TestSupport::TempDir dir_;
  std::string bytes_ = Pattern(200000);
  std::string path_;
};

TEST_P(FragmentTest, AWindowAtAnUnalignedOffsetHasTheRightBytes) {
  FileMapping mapping;
  mapping.Open(path_.c_str(), kFileRead);
  ASSERT_TRUE(mapping.IsValid());
  // When the parameter is true the whole file is mapped first; otherwise there is no mapping,
  // matching the ReadIn instantiation.
  if (GetParam()) {
    ASSERT_TRUE(mapping.CreateMapping(mapping.GetSize(), false));
  }
  {
    // 70000 is not a multiple of 4096, so the window starts in the middle of a page.
    CMemoryMappedFileFragment fragment(&mapping, 70000, 5000);
    EXPECT_EQ(fragment.GetFlags(), 2u);
    EXPECT_EQ(fragment.GetSize(), 5000u);
    EXPECT_EQ(fragment.GetCapacity(), 5000u);
    EXPECT_EQ(Content(fragment), bytes_.substr(70000, 5000));
    Quiet([&] { EXPECT_FALSE(fragment.Write("x", 1)); });
  }
  mapping.CloseMapping();
}

TEST_P(FragmentTest, AWindowOutsideTheFileIsRefused) {
  FileMapping mapping;
  mapping.Open(path_.c_str(), kFileRead);
  if (GetParam()) {
    ASSERT_TRUE(mapping.CreateMapping(mapping.GetSize(), false));
  }
  // The first window runs 4000 bytes past the end, the second starts exactly at the end, and the
  // third's offset plus length passes 2^32; each must be refused.
  const uint32_t cases[][2] = {{199000, 5000}, {200000, 1}, {0xFFFFFFF0u, 0x20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    std::string out;
    out = Quiet([&] {
      CMemoryMappedFileFragment fragment(&mapping, c[0], c[1]);
      EXPECT_TRUE(fragment.IsFailed());
      EXPECT_EQ(fragment.Begin(), nullptr);
    });
    EXPECT_NE(out.find("File has been corrupted or map size is invalid "), std::string::npos);
  }
  mapping.CloseMapping();
}

TEST_P(FragmentTest, AFragmentKeepsItsFileAlive) {
  auto* mapping = new FileMapping;
  mapping->Open(path_.c_str(), kFileRead);
  if (GetParam()) {
    ASSERT_TRUE(mapping->CreateMapping(mapping->GetSize(), false));
  }
  std::weak_ptr<WinHandle> file = mapping->File();
  CMemoryMappedFileFragment fragment(mapping, 4096, 100);
  // The fragment shares ownership of the file handle, so the count is 2 and the handle can outlive
  // the mapping object.
  EXPECT_EQ(file.use_count(), 2);
  mapping->CloseMapping();
  delete mapping;
  EXPECT_EQ(file.use_count(), 1);
  // With the mapping closed and deleted, the fragment still reads its 100 bytes from offset 4096.
  EXPECT_EQ(Content(fragment), bytes_.substr(4096, 100));
}

INSTANTIATE_TEST_SUITE_P(MappedAndReadIn, FragmentTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& mode) {
                           // Names the two instantiations after their mode instead of 0 and 1.
                           return mode.param ? "Mapped" : "ReadIn";
                         });

TEST(FragmentOverMemoryTest, CopiesTheWindowIntoABlockOfItsOwn) {
  const std::string bytes = Pattern(1000);
  MemoryRange range{reinterpret_cast<const uint8_t*>(bytes.data()),
                    reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size()};
  FileMapping mapping;
  // With no path but a memory range, the mapping serves bytes straight from the range.
  mapping.Open(static_cast<const char*>(nullptr), kFileRead, &range);
  ASSERT_TRUE(mapping.IsValid());
  EXPECT_EQ(mapping.GetSize(), 1000u);
  EXPECT_FALSE(mapping.CreateMapping(1000, false));  // a memory range has no mapping
  // Counts live allocator blocks to show that the fragment takes exactly one block and frees it
  // when destroyed.
  const uint32_t before = Mem::LiveBlocks();
  {
    CMemoryMappedFileFragment fragment(&mapping, 300, 200);
    EXPECT_EQ(Content(fragment), bytes.substr(300, 200));
    // The window is a copy in the fragment's own block, not a pointer into the range.
    EXPECT_NE(fragment.Begin(), range.begin + 300);
    EXPECT_EQ(Mem::LiveBlocks(), before + 1);
  }
  EXPECT_EQ(Mem::LiveBlocks(), before);
}

TEST(FileMappingTest, OpeningWithoutAPathStaysInvalid) {
  FileMapping mapping;
  std::string out = Quiet([&] { mapping.Open(static_cast<const char*>(nullptr), kFileRead); });
  EXPECT_NE(out.find("Invalid file name"), std::string::npos);
  // Without a path or range the mapping stays invalid with size 0, and a fragment over it fails.
  EXPECT_FALSE(mapping.IsValid());
  EXPECT_EQ(mapping.GetSize(), 0u);
  Quiet([&] {
    CMemoryMappedFileFragment fragment(&mapping, 0, 10);
    EXPECT_TRUE(fragment.IsFailed());
  });
}

}  // namespace
