/*
 * Tests ZipWriter, which gathers entries through Add and builds a whole ZIP archive as a string in
 * Finish. The first test reads the archive back through NVFS::ZipArchive over a memory range,
 * checking each entry's name, content, time and attributes, then reads the made-by, method and
 * flag fields of its central directory record directly. The second test probes the plain format's
 * limits on name length and entry count, and that Finish leaves the writer ready for a new
 * archive.
 */
#include "io/zip/zip_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "io/zip/zip_archive.h"
#include "support/zip_builder.h"

namespace {

using NVFS::ZipWriter;
namespace Zip = NVFS::Zip;

std::string Random(size_t size) {
  std::mt19937 random(7);
  std::string out(size, '\0');
  for (char& c : out) c = char(random());
  return out;
}

// An entry that cannot be opened or has no read buffer gives an empty string, so it compares equal
// to empty content.
std::string Content(NVFS::ZipArchive* archive, int index) {
  Strong<CDataStream> entry(archive->OpenEntry(index));
  if (!entry || !entry->GetReadBuffer()) return "";
  return std::string(reinterpret_cast<const char*>(entry->GetReadBuffer()), entry->GetSize());
}

struct EntryCase {
  const char* what;
  ZipWriter::Entry entry;
  std::string data;
  uint16_t method;  // as written
  uint16_t flags;
};

// Every entry reads back through the archive reader with its facts; the method is the one asked
// for, or for kSmaller whichever is shorter; only names that are not ASCII are marked UTF-8.
TEST(ZipWriter, EntriesReadBackAsWritten) {
  const std::string text(3000, 'a');
  const EntryCase cases[] = {
      {"smaller: text deflates", {.name = "a.txt"}, text, Zip::kDeflated, 0},
      {"smaller: noise is stored", {.name = "noise.bin"}, Random(3000), Zip::kStored, 0},
      {"smaller: empty is stored", {.name = "empty"}, "", Zip::kStored, 0},
      {"forced deflate of empty data",
       {.name = "empty.z", .method = ZipWriter::Method::kDeflate},
       "",
       Zip::kDeflated,
       0},
      {"forced store",
       {.name = "s.txt", .method = ZipWriter::Method::kStore},
       text,
       Zip::kStored,
       0},
      {"UTF-8 name", {.name = "d\xC3\xA9j\xC3\xA0.txt"}, "x", Zip::kStored, Zip::kUtf8NameFlag},
      {"descriptor",
       {.name = "late.txt", .descriptor = true},
       text,
       Zip::kDeflated,
       Zip::kDataDescriptorFlag},
      {"Unix mode and time",
       {.name = "bin/run",
        .dosTime = Zip::DosTime(2025, 3, 4, 5, 6, 8),
        .madeBy = Zip::kMadeByUnix,
        .attributes = 0100755u << 16},
       "#!",
       Zip::kStored,
       0},
      {"folder", {.name = "dir/", .attributes = Zip::kFolderAttribute}, "", Zip::kStored, 0},
  };
  // Entries go in table order, so archive index i matches cases[i] below.
  ZipWriter writer;
  for (const EntryCase& c : cases) ASSERT_TRUE(writer.Add(c.entry, c.data)) << c.what;
  const std::string zip = writer.Finish();

  const auto* begin = reinterpret_cast<const uint8_t*>(zip.data());
  // The reader works straight from the bytes Finish returned, given to it as a memory range.
  MemoryRange range{begin, begin + zip.size()};
  Strong<NVFS::ZipArchive> archive(new NVFS::ZipArchive("written.zip", &range));
  ASSERT_EQ(archive->GetCount(), int(std::size(cases)));
  for (int i = 0; i < archive->GetCount(); ++i) {
    const EntryCase& c = cases[i];
    nstl::string name;
    archive->GetFileName(i, &name);
    EXPECT_EQ(std::string(name.c_str()), c.entry.name) << c.what;
    EXPECT_EQ(Content(archive.Get(), i), c.data) << c.what;
    EXPECT_EQ(archive->GetDosTime(i), c.entry.dosTime) << c.what;
    EXPECT_EQ(archive->GetAttributes(i), c.entry.attributes) << c.what;
    // In the ZIP central directory record, offset 4 holds the version made by and offset 8 the
    // general purpose flags; the method offset comes from Zip::kCentralMethod.
    const size_t record = TestSupport::CentralRecord(zip, i);
    EXPECT_EQ(TestSupport::Get16(zip, record + 4), c.entry.madeBy) << c.what;
    EXPECT_EQ(TestSupport::Get16(zip, record + Zip::kCentralMethod), c.method) << c.what;
    EXPECT_EQ(TestSupport::Get16(zip, record + 8), c.flags) << c.what;
  }
}

// The end record's entry count cannot say 65,535 without meaning ZIP64; the writer stops short
// of it and keeps what it has.
TEST(ZipWriter, RefusesWhatThePlainFormatCannotHold) {
  ZipWriter writer;
  // A 65536-byte name does not fit the 16-bit name length field, so Add refuses it and keeps no
  // entry.
  EXPECT_FALSE(writer.Add({.name = std::string(0x10000, 'n')}, "x"));
  uint32_t added = 0;
  while (writer.Add({.name = "e", .method = ZipWriter::Method::kStore}, "")) ++added;
  // The loop stops at the first refused Add, after 65534 entries.
  EXPECT_EQ(added, 0xFFFEu);
  const std::string zip = writer.Finish();
  // Offset 10 of the end of central directory record holds the total number of entries.
  EXPECT_EQ(TestSupport::Get16(zip, TestSupport::EndRecord(zip) + 10), 0xFFFEu);

  // Finish leaves the writer empty for the next archive.
  ASSERT_TRUE(writer.Add({.name = "one"}, "1"));
  const std::string next = writer.Finish();
  EXPECT_EQ(TestSupport::Get16(next, TestSupport::EndRecord(next) + 10), 1u);
}

}  // namespace
