// Lookups from several threads while a file creator writes and a pack is mounted. Run it in
// the ThreadSanitizer build too: any unguarded access to the names, the entries or their
// reference counts shows up there.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "io/vfs/vfs.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using TestSupport::Dos;
using TestSupport::ZipItem;

// The base pack has kPages pages and the extra pack replaces only the even ones, so each page
// keeps one expected text before the mount and, for even pages, another after it.
constexpr int kPages = 12;
// The creator thread writes kWritten files, and the lookup threads query their names in turn
// whether or not they exist yet.
constexpr int kWritten = 40;

std::string Page(int i) { return "ui/page" + std::to_string(i) + ".htm"; }
std::string Generated(int i) { return "gen/file" + std::to_string(i) + ".txt"; }

// The returned stream is put in a Strong holder for the length of the call. A null stream or a
// missing read buffer gives the "<null>" marker, so a failed open can be told apart from real
// content in the comparisons.
std::string Bytes(CDataStream* stream) {
  Strong<CDataStream> hold(stream);
  if (!stream || !stream->GetReadBuffer()) return "<null>";
  return std::string(reinterpret_cast<const char*>(stream->GetReadBuffer()), stream->GetSize());
}

TEST(VfsThreads, LookupsWhileACreatorWritesAndAPackIsMounted) {
  TestSupport::TempDir dir;
  std::vector<ZipItem> base, extra;
  // Deflated entries inflate into a stream of the caller's own; stored ones (every odd page,
  // none of which the extra pack hides) are windows and raw readers that share the pack's open
  // file, taken and dropped on both lookup threads.
  for (int i = 0; i < kPages; ++i)
    base.push_back({Page(i), "base " + std::to_string(i), Dos(2010, 1, 1), i % 2 == 0});
  // The extra pack holds only even pages, all deflated. After the mount, page 2 reads "extra 2"
  // while page 3 still reads "base 3".
  for (int i = 0; i < kPages; i += 2) {
    extra.push_back({Page(i), "extra " + std::to_string(i), Dos(2011, 1, 1), true});
  }
  // This name exists only in the extra pack, so it can be found only after AddArchive has run.
  extra.push_back({"mods/only.txt", "only in extra", Dos(2011, 1, 1), true});
  dir.Write("packs/base.pak", TestSupport::BuildZip(base));
  dir.Write("loose/readme.txt", "loose");
  const std::string extraBytes = TestSupport::BuildZip(extra);
  // The range points into extraBytes, which stays alive to the end of the test, past the join of
  // the mounting thread.
  MemoryRange range;
  range.begin = reinterpret_cast<const uint8_t*>(extraBytes.data());
  range.end = range.begin + extraBytes.size();

  const std::string root = dir.Path() + "/";
  Strong<NVFS::CWinVFS> vfs(NVFS::CreateWinVFS(root.c_str(), "", {}));
  NVFS::CWinVFS* shared = vfs.Get();

  // The seed shifts the page order, so the two lookup threads hit different pages at the same
  // moment. Failures are counted and returned rather than asserted on the worker thread.
  auto lookups = [shared](int seed) {
    int failures = 0;
    for (int round = 0; round < 60; ++round) {
      for (int i = 0; i < kPages; ++i) {
        const std::string page = Page((i + seed) % kPages);
        if (!shared->Exists(page.c_str())) ++failures;
        NVFS::FileInfo info;
        if (!shared->GetFileInfo(&info, page.c_str())) ++failures;
        const std::string content = Bytes(shared->OpenFile(page.c_str()));
        // The mount can land before or after any single read, so either prefix is accepted. rfind
        // with position 0 is a prefix test.
        if (content.rfind("base ", 0) != 0 && content.rfind("extra ", 0) != 0) ++failures;
        Strong<NVFS::IDataFileWrap> entry(shared->GetFileEntry(page.c_str()));
        if (!entry || Bytes(entry->OpenFile(page.c_str())) == "<null>") ++failures;
        Strong<IRawFileReader> raw(shared->OpenRawReader(page.c_str()));
        // Base pages with an odd index are stored, and the extra pack replaces only even ones, so
        // raw and plain readers are required just for odd pages. For example, seed 5 with i 0
        // reads page 5.
        const bool stored = (i + seed) % 2 == 1;
        if (stored && (!raw || !raw->IsOk())) ++failures;
        Strong<IFileReader> reader(shared->OpenReader(page.c_str(), nullptr));
        if (stored && !reader) ++failures;
      }
      // The upper-case folder name checks that a loose file is found regardless of case.
      if (Bytes(shared->OpenFile("LOOSE/readme.txt")) != "loose") ++failures;
      const std::string written = Generated((round + seed) % kWritten);
      NVFS::FileInfo info;
      // The generated file may not exist yet, so these results are ignored; the calls only race
      // with the creator thread.
      shared->Exists(written.c_str());
      shared->GetFileInfo(&info, written.c_str());
      nstl::vector<nstl::string> names;
      shared->FindFiles(&names, "ui", "*.htm", false, 0);
      // The mount adds no new name under ui, so the .htm count stays kPages throughout.
      if (names.size() != size_t(kPages)) ++failures;
      shared->FindFiles(&names, "", "*.*", true, 0);
      shared->ListFolder(&names, "");
      nstl::string resolved;
      shared->ResolvePath(&resolved, "UI/PAGE1.HTM", false);
    }
    return failures;
  };

  // These counts are written on the worker threads and read only after the joins.
  int failuresA = 0, failuresB = 0;
  std::thread a([&] { failuresA = lookups(0); });
  std::thread b([&] { failuresB = lookups(5); });
  std::thread creator([&root] {
    Strong<NVFS::IFileCreator> files(NVFS::CreateFileCreator(root.c_str()));
    for (int i = 0; i < kWritten; ++i) {
      const std::string text = "written " + std::to_string(i);
      Strong<CDataStream> file(files->CreateForWrite(Generated(i).c_str()));
      if (file) file->Write(text.data(), uint32_t(text.size()));
    }
  });
  std::thread mounter([&] { EXPECT_TRUE(shared->AddArchive(L"extra.pak", 0, &range)); });
  a.join();
  b.join();
  creator.join();
  mounter.join();

  EXPECT_EQ(failuresA, 0);
  EXPECT_EQ(failuresB, 0);
  for (int i = 0; i < kWritten; ++i) {
    EXPECT_EQ(Bytes(vfs->OpenFile(Generated(i).c_str())), "written " + std::to_string(i));
  }
  // Page 2 comes from the extra pack, page 3 from the base pack.
  EXPECT_EQ(Bytes(vfs->OpenFile(Page(2).c_str())), "extra 2");
  EXPECT_EQ(Bytes(vfs->OpenFile(Page(3).c_str())), "base 3");
  EXPECT_EQ(Bytes(vfs->OpenFile("mods/only.txt")), "only in extra");
}

}  // namespace
