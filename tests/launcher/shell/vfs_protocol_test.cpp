#include "launcher/shell/vfs_protocol.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "io/zip/zip_archive.h"
#include "launcher/shell/embedded_resource.h"
#include "support/temp_dir.h"
#include "support/warning_capture.h"

namespace {

// Gives the checked-in copy of a UI file, which is the content that a served page must match byte
// for byte.
std::string SourceFile(const std::string& relative) {
  return TestSupport::TempDir::Read(std::string(LAUNCHER_SOURCE_DIR) + "/" + relative);
}

// Turns a served GBytes into a string and drops the caller's reference, so each result is released
// once. A null result becomes "<null>", so a failed request shows up as a readable mismatch rather
// than a crash. An empty GBytes may give a null data pointer with size 0, which is why data is
// guarded.
std::string Take(GBytes* bytes) {
  if (!bytes) return "<null>";
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// The program's own archive, mounted as start-up mounts it, in a scratch working folder (the
// file system's root "Resources/" is relative to it).
class ShellVfsProtocol : public testing::Test {
 protected:
  // The working folder changes before registering, so files that dir_ writes under "Resources/"
  // sit below the mounted root. archive_ is a fixture member, so it lives for the whole test
  // whatever the registration keeps of it.
  void SetUp() override {
    ASSERT_TRUE(getcwd(previous_, sizeof previous_));
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    ASSERT_TRUE(LoadEmbeddedResource(kUiArchiveResourceId, &archive_));
    ASSERT_TRUE(RegisterVfsProtocol("Resources/", "LauncherResources.pak", archive_));
  }
  // Undoes SetUp in reverse order. The unregister call is harmless when a test has already
  // unregistered.
  void TearDown() override {
    UnregisterVfsProtocol();
    EXPECT_EQ(chdir(previous_), 0);
  }

  TestSupport::TempDir dir_;
  // getcwd fills this buffer. A longer working path makes getcwd fail, and SetUp's first assertion
  // then stops the test.
  char previous_[4096] = {};
  nstl::vector<uint8_t> archive_;
};

TEST_F(ShellVfsProtocol, ServesThePageFromTheEmbeddedArchiveEveryTime) {
  std::string page = SourceFile("ui/Launcher/res/launcher.htm");
  ASSERT_FALSE(page.empty());
  GBytes* first = ServeVfsRequest("vfs://Launcher/res/launcher.htm");
  GBytes* second = ServeVfsRequest("vfs://Launcher/res/launcher.htm");
  ASSERT_TRUE(first && second);
  // Each request owns its copy: nothing one request does can touch the next one's bytes.
  EXPECT_NE(first, second);
  // Different data pointers show that the two results share no buffer, not just that they are two
  // GBytes objects.
  EXPECT_NE(g_bytes_get_data(first, nullptr), g_bytes_get_data(second, nullptr));
  EXPECT_EQ(Take(first), page);
  EXPECT_EQ(Take(second), page);
  // Names ignore letter case and the fragment.
  EXPECT_EQ(Take(ServeVfsRequest("vfs://launcher/RES/Launcher.js#top")),
            SourceFile("ui/Launcher/res/launcher.js"));
}

TEST_F(ShellVfsProtocol, ArchiveIsPlainAndReproducible) {
  MemoryRange range{archive_.begin(), archive_.end()};
  Strong<NVFS::ZipArchive> zip(new NVFS::ZipArchive("ui", &range));
  ASSERT_GE(zip->GetCount(), 2);
  nstl::string previous;
  for (int32_t i = 0; i < zip->GetCount(); ++i) {
    nstl::string name;
    zip->GetFileName(i, &name);
    EXPECT_EQ(zip->GetDosTime(i), 0x00210000u) << name.c_str();  // 1980-01-01 00:00
    // previous starts empty, and the empty string compares below any non-empty name, so the first
    // entry always passes.
    EXPECT_LT(previous.compare(name), 0) << name.c_str();        // sorted, no duplicates
    previous = name;
  }
  // No archive comment: the end record closes the bytes.
  ASSERT_GE(archive_.size(), 22u);
  // An end record with no comment is 22 bytes long, so it starts exactly 22 bytes from the end
  // only when the archive has no comment. The four bytes checked are its signature.
  const uint8_t* end = archive_.end() - 22;
  EXPECT_EQ(end[0], 0x50);
  EXPECT_EQ(end[1], 0x4b);
  EXPECT_EQ(end[2], 0x05);
  EXPECT_EQ(end[3], 0x06);
}

TEST_F(ShellVfsProtocol, FailedLookupsStayFailed) {
  // A loose file below the root is served like a pack entry...
  dir_.Write("Resources/Launcher/res/loose.htm", "loose");
  EXPECT_EQ(Take(ServeVfsRequest("vfs://Launcher/res/loose.htm")), "loose");
  // ...but a name that was missing once stays missing, even after the file appears.
  std::string out = TestSupport::Captured(
      [] { EXPECT_EQ(ServeVfsRequest("vfs://Launcher/res/late.htm"), nullptr); });
  dir_.Write("Resources/Launcher/res/late.htm", "late");
  // This second miss comes after the file exists on disk, so null proves that the earlier miss was
  // remembered rather than looked up again.
  EXPECT_EQ(ServeVfsRequest("vfs://Launcher/res/late.htm"), nullptr);
}

TEST_F(ShellVfsProtocol, RefusesPathsThatLeaveTheRoot) {
  // Each of these would reach this file through the disk fall-back if it were looked up.
  dir_.Write("x", "outside");
  dir_.Write("Resources/x", "inside");
  const char* refused[] = {
      "vfs://../x",   "vfs://Launcher/../../x",
      "vfs://./../x", "vfs://%2e%2e/x",
      "vfs://..%2fx", "vfs://a/..\\..\\x",
      "vfs:///x",     "vfs://\\x",
      "vfs://%2Fx",   "vfs://C:/x",
      "vfs://c:x",    "vfs://x%00.png",
      "vfs://.",      "vfs://",
      "vfs:x",        "vfs://#x",
  };
  for (const char* uri : refused) {
    std::string out =
        TestSupport::Captured([&] { EXPECT_EQ(ServeVfsRequest(uri), nullptr) << uri; });
    // Every refusal must log a warning from vfs_protocol.cpp that quotes the exact address, not
    // just return null.
    EXPECT_TRUE(
        TestSupport::IsWarning(out, "vfs_protocol.cpp", std::string("vfs address refused: ") + uri))
        << out;
  }
  // After the refusals a plain name still resolves below "Resources/" and never to the x in the
  // working folder. The fragment is cut off before the path is judged, so the "../" inside it has
  // no effect.
  EXPECT_EQ(Take(ServeVfsRequest("vfs://x")), "inside");
  EXPECT_EQ(Take(ServeVfsRequest("vfs://x#../../x")), "inside");
}

TEST_F(ShellVfsProtocol, PathComesFromTheWholeAddress) {
  struct Case {
    const char* uri;
    const char* path;
  } cases[] = {
      {"vfs://Launcher/res/launcher.htm", "Launcher/res/launcher.htm"},
      {"vfs://Launcher/res/a%20b.png#frag", "Launcher/res/a b.png"},
      {"vfs://Launcher/res/%D1%8F.png", "Launcher/res/\xD1\x8F.png"},
      {"vfs://Launcher/res/100%.png", "Launcher/res/100%.png"},
      {"vfs://Launcher/res/x.css?v=2", "Launcher/res/x.css?v=2"},
      {"vfs://a..b/c", "a..b/c"},
  };
  // The cases show the decoding rules. %20 becomes a space and the fragment is dropped.
  // Percent-encoded UTF-8 bytes pass through as raw bytes. A '%' with no two hex digits after it
  // stays as it is. A query stays part of the path. ".." inside a longer segment is no parent
  // step.
  for (const Case& c : cases) {
    nstl::string path;
    EXPECT_TRUE(VfsPathFromUri(c.uri, &path)) << c.uri;
    EXPECT_STREQ(path.c_str(), c.path) << c.uri;
  }
  // The content type follows the extension regardless of letter case, and an unknown extension
  // gives nullptr.
  EXPECT_STREQ(VfsContentType("Launcher/res/launcher.HTM"), "text/html");
  EXPECT_STREQ(VfsContentType("a/b.css"), "text/css");
  EXPECT_EQ(VfsContentType("a/b.unknown"), nullptr);
}

TEST_F(ShellVfsProtocol, NothingIsServedAfterUnregister) {
  EXPECT_TRUE(IsVfsProtocolRegistered());
  UnregisterVfsProtocol();
  EXPECT_FALSE(IsVfsProtocolRegistered());
  EXPECT_EQ(ServeVfsRequest("vfs://Launcher/res/launcher.htm"), nullptr);
  dir_.Write("Resources/x", "inside");
  EXPECT_EQ(ServeVfsRequest("vfs://x"), nullptr);
  // Calling unregister after an unregister changes nothing and must not fail; TearDown relies on
  // this when it runs again.
  UnregisterVfsProtocol();  // a second time does nothing
}

TEST(ShellEmbeddedResource, OnlyTheArchiveIsKnown) {
  nstl::vector<uint8_t> bytes;
  EXPECT_FALSE(LoadEmbeddedResource(104, &bytes));
  EXPECT_TRUE(bytes.empty());
  // Only kUiArchiveResourceId loads. Another id fails and leaves the vector empty, and a null
  // output pointer fails even for the known id.
  EXPECT_FALSE(LoadEmbeddedResource(kUiArchiveResourceId, nullptr));
}

}  // namespace
