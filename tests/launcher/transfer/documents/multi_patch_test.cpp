/*
 * Tests the patch set that the apply step hands over: a command document is written with
 * WriteMultiPatch and read back through LoadMultiPatch, alongside a plain text list of quoted
 * paths and files that must be refused. Describe turns a set into one string per patch so that
 * whole sets compare with EXPECT_EQ, and Patch and Document build the inputs. Each case writes its
 * bytes into a TempDir before loading, since LoadMultiPatch takes a path.
 */
#include "launcher/transfer/documents/multi_patch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic/str_proc.h"
#include "io/streams/data_stream.h"
#include "io/xml/xml_saver.h"
#include "support/temp_dir.h"
#include "support/wide_text.h"

namespace {

using TestSupport::TempDir;
using TestSupport::Utf8;
using TestSupport::Wide;

// "version|gameVersionFile|file,file,..." per patch.
std::vector<std::string> Describe(const MultiPatch* list) {
  std::vector<std::string> out;
  // A null set gives an empty vector, which is how the tests below spell "no set".
  if (!list) return out;
  for (const PatchFileInfo& patch : list->patches) {
    std::string text = Utf8(patch.version) + "|" + Utf8(patch.gameVersionFile) + "|";
    for (size_t i = 0; i < patch.files.size(); ++i) {
      if (i) text += ",";
      text += Utf8(patch.files[i]);
    }
    out.push_back(text);
  }
  return out;
}

PatchFileInfo Patch(const wchar_t* version, const wchar_t* versionFile,
                    std::vector<const wchar_t*> files) {
  PatchFileInfo patch;
  patch.version = version;
  patch.gameVersionFile = versionFile;
  for (const wchar_t* file : files) patch.files.push_back(file);
  return patch;
}

// The command document as the apply step writes it; `format` replaces "multi" when given.
std::string Document(MultiPatch* list, const char* format = nullptr) {
  Strong<CMemoryStream> bytes(new CMemoryStream());
  CObjectRef<IXmlSaver> writer(CreateXmlSaver(bytes.Get(), IXmlSaver::kWrite, ""));
  // With a format given, the format chunk is written by hand ahead of the patches, so the loader
  // sees a well-formed document that is not in the multi format.
  if (format) {
    nstl::string text = format;
    writer->StartChunk("format", 0);
    writer->DataChunkString(&text);
    writer->FinishChunk();
    SerializePatchFileInfos(writer.Get(), &list->patches);
  } else {
    WriteMultiPatch(writer.Get(), list);
  }
  // The bytes are returned even if finishing fails; the expectation marks the test failed instead.
  EXPECT_TRUE(writer->Finish());
  return std::string(reinterpret_cast<const char*>(bytes->Begin()), bytes->GetSize());
}

TEST(MultiPatch, CommandDocumentReadsBack) {
  Strong<MultiPatch> list(new MultiPatch());
  list->AddFile(Patch(L"1.1", L"C:\\p1\\game.version", {L"C:\\p1\\a_b_1.0_1.1_.patch"}));
  list->AddFile(Patch(L"1.2", L"/p2/game.version", {L"/p2/x_1.patch", L"/p2\\x_2.patch"}));
  list->AddFile(Patch(L"1.3", L"/p3/game.version", {}));
  std::string document = Document(list.Get());
  // One file goes alone, several as a list; the document keeps the texts as written.
  EXPECT_NE(document.find("<patchFile>C:\\p1\\a_b_1.0_1.1_.patch</patchFile>"), std::string::npos);
  EXPECT_NE(document.find("<patchFiles>"), std::string::npos);
  // Memory takes '/' for the texts the document carries alone.
  EXPECT_EQ(Describe(list.Get()),
            (std::vector<std::string>{"1.1|C:/p1/game.version|C:/p1/a_b_1.0_1.1_.patch",
                                      "1.2|/p2/game.version|/p2/x_1.patch,/p2\\x_2.patch",
                                      "1.3|/p3/game.version|"}));

  TempDir dir;
  Strong<MultiPatch> read = LoadMultiPatch(Wide(dir.Write("patching.cmd", document)));
  ASSERT_TRUE(read);
  EXPECT_EQ(Describe(read.Get()), Describe(list.Get()));
}

TEST(MultiPatch, TextListTakesQuotedPaths) {
  struct Case {
    std::string bytes;
    std::vector<std::string> patches;  // empty: no set
  } cases[] = {
      {"  \"a/p1.patch\" \"a/game.version\"", {"p1.patch|a/game.version|a/p1.patch"}},
      // Text between the pairs is ignored, and so is a last, unmatched quote.
      {"  x\"a\\p1.patch\"\r\n\"b/p2.patch\" junk \"b/GAME.Version\" \"c/p3.patch",
       {"p2.patch|b/GAME.Version|a/p1.patch,b/p2.patch"}},
      {"  \"only/game.version\"", {"|only/game.version|"}},
      // Two blanks make a list even without a path: one patch with no files.
      {"  no paths", {"||"}},
      {"  ", {"||"}},
      {"  \"unmatched", {"||"}},
      {" \"a/p1.patch\"", {}},  // one blank: a command document, which it is not
      {"\"a/p1.patch\"", {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Strong<MultiPatch> read = LoadMultiPatch(Wide(dir.Write("list", c.bytes)));
    EXPECT_EQ(bool(read), !c.patches.empty());
    EXPECT_EQ(Describe(read.Get()), c.patches);
  }
}

TEST(MultiPatch, UnusableFilesGiveNoSet) {
  TempDir dir;
  Strong<MultiPatch> one(new MultiPatch());
  one->AddFile(Patch(L"1.1", L"/g", {L"/f"}));
  Strong<MultiPatch> none(new MultiPatch());
  // The blanks at the front and the quoted path at offset 2 make this a valid list in every way
  // but its size. The replacement is 9 characters wide, so the length stays one byte over
  // kMaxListFileBytes.
  std::string big(kMaxListFileBytes + 1, ' ');
  big.replace(2, 9, "\"a/p.xx\" ");
  const std::pair<const char*, std::string> files[] = {
      {"other format", Document(one.Get(), "single")},
      {"no patches", Document(none.Get())},
      {"empty", ""},
      {"too large", big},
  };
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(LoadMultiPatch(Wide(dir.Write("f", bytes))));
  }
  EXPECT_FALSE(LoadMultiPatch(Wide(dir / "missing")));
  EXPECT_FALSE(LoadMultiPatch(Wide(dir.Path())));  // a folder
  // The same path with a usable document does load, so the refusals above come from the contents
  // and not from the path.
  EXPECT_TRUE(LoadMultiPatch(Wide(dir.Write("f", Document(one.Get())))));
}

TEST(MultiPatch, TooManyPatchesAreRefused) {
  Strong<MultiPatch> many(new MultiPatch());
  // The loop runs kMaxPatches + 1 times, one patch over the cap; after pop_back exactly
  // kMaxPatches remain, and those are accepted.
  for (int32_t i = 0; i <= MultiPatch::kMaxPatches; ++i) many->AddFile(Patch(L"1", L"/g", {L"/f"}));
  TempDir dir;
  EXPECT_FALSE(LoadMultiPatch(Wide(dir.Write("f", Document(many.Get())))));
  many->patches.pop_back();
  EXPECT_TRUE(LoadMultiPatch(Wide(dir.Write("f", Document(many.Get())))));
}

}  // namespace
