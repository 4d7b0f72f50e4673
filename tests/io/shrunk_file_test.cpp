// Another program shortens a file while the launcher reads it (a pack replaced with cp, the
// version file rewritten): every reader then delivers what it had or comes up short, and none
// may touch bytes that are gone from the file (a mapped page past the end is a SIGBUS).

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "io/streams/file_stream.h"
#include "io/vfs/vfs.h"
#include "io/zip/zip_archive.h"
#include "io/zip/zip_readers.h"
#include "support/temp_dir.h"
#include "support/warning_capture.h"
#include "support/zip_builder.h"

namespace {

using TestSupport::ZipItem;

// Bytes that no window boundary lines up with, over several read windows.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 7;
  for (char& c : bytes) {
    // Each byte is the top byte of a 32-bit linear congruential state, so the content is
    // reproducible but depends on position, and a window read from the wrong offset shows up as a
    // mismatch.
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return bytes;
}

std::string Zlib(const std::string& bytes) {
  // compressBound gives the worst-case output size; compress writes the real size back into size,
  // which then trims the string.
  uLongf size = compressBound(uLong(bytes.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size())),
            Z_OK);
  out.resize(size);
  return out;
}

std::string Content(CDataStream* stream) {
  // Takes ownership so the stream is released on every return path. A null, failed or bufferless
  // stream yields a marker that no real content equals.
  Strong<CDataStream> hold(stream);
  if (!stream || stream->IsFailed() || !stream->GetReadBuffer()) return "<failed>";
  return std::string(reinterpret_cast<const char*>(stream->GetReadBuffer()), stream->GetSize());
}

// Everything the reader still delivers, in small reads so that its window has to move.
std::string Drain(IFileReader* reader) {
  std::string out;
  char chunk[1000];
  // The loop ends either when the reader stops being ok or when a read returns nothing, so a
  // reader that comes up short ends it either way.
  while (reader->IsOk()) {
    const uint32_t n = reader->Read(chunk, sizeof chunk);
    if (n == 0) break;
    out.append(chunk, n);
  }
  return out;
}

const std::string kBig = Pattern(300000);
const std::string kZlibSource = Pattern(200000);

struct Fixture {
  TestSupport::TempDir dir;
  std::string pack;
  std::string loose;
  Fixture() {
    // Each case gets a fresh pack with three entries in this order, which the cases address by
    // index 0 to 2, plus a loose copy of the 300000-byte pattern.
    pack = dir.Write(
        "packs/data.pak",
        TestSupport::BuildZip({ZipItem{"big.bin", kBig}, ZipItem{"data.z", Zlib(kZlibSource)},
                               ZipItem{"text.txt", "deflated text", 0, true}}));
    loose = dir.Write("loose/game.version", kBig);
  }
  static void Shorten(const std::string& path, off_t size) {
    // An ASSERT inside a static void helper only returns from the helper, but the failure is still
    // recorded against the case.
    ASSERT_EQ(truncate(path.c_str(), size), 0);
  }
};

TEST(ShrunkFile, EveryReaderSurvivesAFileShortenedUnderIt) {
  struct Case {
    const char* reader;
    std::function<void(Fixture&)> run;
  };
  const Case cases[] = {
      {"a file stream",
       [](Fixture& f) {
         Strong<CFileStream> stream(new CFileStream(f.loose.c_str(), false));
         Fixture::Shorten(f.loose, 10);
         // Read whole when it was opened: what was there stays readable.
         EXPECT_EQ(Content(stream.Get()), kBig);
       }},
      {"a loose file of the file system",
       [](Fixture& f) {
         Strong<NVFS::CWinVFS> vfs(NVFS::CreateWinVFS((f.dir.Path() + "/").c_str(), "", {}));
         Strong<CDataStream> file(vfs->OpenFile("loose/game.version"));
         // The file is emptied after opening, yet the file system's stream must still hand back
         // all 300000 bytes.
         Fixture::Shorten(f.loose, 0);
         EXPECT_EQ(Content(file.Get()), kBig);
       }},
      {"a mounted pack's directory",
       [](Fixture& f) {
         Strong<NVFS::ZipArchive> archive(new NVFS::ZipArchive(f.pack.c_str()));
         ASSERT_EQ(archive->GetCount(), 3);
         // The names and sizes read at construction stay available after the pack is emptied, but
         // every entry's content must now fail.
         Fixture::Shorten(f.pack, 0);
         nstl::string name;
         archive->GetFileName(2, &name);
         EXPECT_STREQ(name.c_str(), "text.txt");
         EXPECT_EQ(archive->GetFileSize(0), kBig.size());
         // The entries' data has gone with the file.
         for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Content(archive->OpenEntry(i)), "<failed>");
       }},
      {"a stored entry's window",
       [](Fixture& f) {
         Strong<NVFS::ZipArchive> archive(new NVFS::ZipArchive(f.pack.c_str()));
         Strong<CDataStream> entry(archive->OpenEntry(0));
         // The cut keeps only the first 1000 bytes of the pack, yet the entry opened before it
         // must still give its whole content.
         Fixture::Shorten(f.pack, 1000);
         EXPECT_EQ(Content(entry.Get()), kBig);
       }},
      {"a raw reader",
       [](Fixture& f) {
         Strong<NVFS::ZipArchive> archive(new NVFS::ZipArchive(f.pack.c_str()));
         Strong<IRawFileReader> raw(archive->OpenRawReader(0, false));
         ASSERT_TRUE(raw && raw->IsOk());
         char head[10];
         ASSERT_EQ(raw->Read(head, sizeof head), sizeof head);
         // At 100000 bytes part of entry 0's data is still on disk. The reader must deliver a
         // prefix that matches the pattern from offset 10, then stop short.
         Fixture::Shorten(f.pack, 100000);
         const std::string rest = Drain(raw.Get());
         EXPECT_LT(rest.size(), kBig.size() - sizeof head);
         EXPECT_EQ(rest, kBig.substr(sizeof head, rest.size()));
       }},
      {"a packed reader",
       [](Fixture& f) {
         Strong<NVFS::ZipArchive> archive(new NVFS::ZipArchive(f.pack.c_str()));
         Strong<IFileReader> reader(archive->OpenPackedReader(1, nullptr));
         ASSERT_TRUE(reader && reader->IsOk());
         char head[10];
         ASSERT_EQ(reader->Read(head, sizeof head), sizeof head);
         // The cut falls 2000 bytes past the size of entry 0's data, a little way into the zlib
         // entry, so the packed reader cannot finish and must end not ok.
         Fixture::Shorten(f.pack, off_t(kBig.size() + 2000));
         const std::string rest = Drain(reader.Get());
         EXPECT_LT(rest.size(), kZlibSource.size() - sizeof head);
         EXPECT_FALSE(reader->IsOk());
       }},
      {"a whole-file raw reader",
       [](Fixture& f) {
         Strong<IRawFileReader> raw(CreateRawFileReader(f.loose.c_str()));
         ASSERT_TRUE(raw && raw->IsOk());
         char head[10];
         ASSERT_EQ(raw->Read(head, sizeof head), sizeof head);
         // The loose file drops to 5000 bytes, and the whole-file reader must come up short
         // without touching the missing pages.
         Fixture::Shorten(f.loose, 5000);
         EXPECT_LT(Drain(raw.Get()).size(), kBig.size() - sizeof head);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    // A new Fixture for each case means one case's truncation never reaches the files of the next.
    Fixture fixture;
    TestSupport::Captured([&] { c.run(fixture); });
  }
}

}  // namespace
