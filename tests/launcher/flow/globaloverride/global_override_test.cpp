/*
 * Checks how GlobalOverride reads an XML document from raw bytes and applies it to registered
 * global variables, with the draw fixed by the seed. Plain settings apply on every Apply and
 * ignore the draw. Hard settings follow the draw and apply only when the document's Adler-32
 * differs from the one stored in override_hash_addler. Soft items apply only when their own hash
 * is missing from the semicolon list in soft_hash_addler. Applied values and hashes are written to
 * the configuration file SetUp loads, and documents that break the version, the bounds or the
 * rules on names, values, types and storage parse to an empty document.
 */
#include "launcher/flow/globaloverride/global_override.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "basic/global_var.h"
#include "launcher/flow/globaloverride/override_test_support.h"
#include "launcher/params/app_params.h"
#include "support/temp_dir.h"

namespace {

using namespace OverrideTest;
using GOverride::GlobalOverride;

GlobalVar g_number("ovt_number", 5, GlobalStorageId());
GlobalVar g_text("ovt_text", "plain", GlobalStorageId());
// Variables kept in launcher storage or in no storage at all; no document may change them.
GlobalVar g_launcherOnly("ovt_launcher_only", 1, LauncherStorageId());
GlobalVar g_processOnly("ovt_process_only", 1, NoStorageId());

GlobalValue Get(const char* name) { return GlobalRegistrator::Instance().GetValueByName(name); }
std::string Text(const char* name) { return Get(name).GetString().c_str(); }

class GlobalOverrideTest : public testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "Global.cfg";
    PersonalConfig().LoadFile(file_.c_str());
    g_number.SetInt(5);
    g_text.SetString("plain");
    g_launcherOnly.SetInt(1);
    g_processOnly.SetInt(1);
    // Resets both stored hashes so each test's documents count as new.
    GlobalRegistrator::Instance().SetValueByName("override_hash_addler", GlobalValue(0x7FFFFFFF));
    GlobalRegistrator::Instance().SetValueByName("soft_hash_addler", GlobalValue(""));
  }

  // Reads `xml` with a generator seeded for `draw` and applies it.
  bool Apply(const std::string& xml, int draw = 0) {
    Strong<GlobalOverride> document(new GlobalOverride(reinterpret_cast<const uint8_t*>(xml.data()),
                                                       xml.size(), SeedForDraw(draw)));
    bool applied = document->Apply();
    if (!document->Document().Empty()) {
      // Confirms the seed from SeedForDraw produced the requested draw; skipped when parsing left
      // the document empty.
      EXPECT_EQ(document->Draw(), draw);
    }
    return applied;
  }
  std::string Saved() const { return TestSupport::TempDir::Read(file_); }

  TestSupport::TempDir dir_;
  std::string file_;
};

TEST_F(GlobalOverrideTest, SettingsTakeTheFirstValueOpenToDrawZeroAndAreSaved) {
  Document document;
  document.settings = {{"ovt_number", 1, {{-1, "7"}, {0, "8"}, {100, "9"}}},
                       {"ovt_text", 2, {{0, "first"}, {100, "second"}}}};
  // Settings ignore the draw of 100: -1 is passed over and 0 is the first percentage not below
  // zero, so 8 wins, and "first" wins over "second" the same way.
  EXPECT_TRUE(Apply(Xml(document), 100));
  EXPECT_EQ(Get("ovt_number").AsInt64(), 8);
  EXPECT_EQ(Text("ovt_text"), "first");
  std::string saved = Saved();
  EXPECT_NE(saved.find("ovt_number = 8\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("ovt_text = \"first\"\r\n"), std::string::npos) << saved;

  // Settings apply again every time, even from the same document.
  g_number.SetInt(1);
  // Settings apply again even though the stored hash now matches this document.
  EXPECT_TRUE(Apply(Xml(document), 100));
  EXPECT_EQ(Get("ovt_number").AsInt64(), 8);
}

TEST_F(GlobalOverrideTest, HardSettingsFollowTheDraw) {
  struct Case {
    int draw;
    int expected;
  };
  // Cases around the 30 boundary: draws 0 and 30 take the first value, 31 and 100 the second.
  for (Case c : {Case{0, 1}, Case{30, 1}, Case{31, 2}, Case{100, 2}}) {
    // Re-runs SetUp so each case starts from fresh values and hashes; otherwise later cases would
    // meet an already-seen document.
    SetUp();
    Document document;
    document.hard = {{"ovt_number", 1, {{30, "1"}, {100, "2"}}}};
    EXPECT_TRUE(Apply(Xml(document), c.draw));
    EXPECT_EQ(Get("ovt_number").AsInt64(), c.expected) << "draw " << c.draw;
  }
}

TEST_F(GlobalOverrideTest, TheSameDocumentAppliesItsHardSettingsOnce) {
  Document document;
  document.hard = {{"ovt_text", 2, {{100, "server"}}}};
  std::string xml = Xml(document);
  EXPECT_TRUE(Apply(xml));
  EXPECT_EQ(Text("ovt_text"), "server");
  // The stored hash is the Adler-32 of the raw bytes, and it is saved to the file with the values.
  uint32_t hash = GOverride::Adler32(xml.data(), xml.size());
  EXPECT_EQ(static_cast<uint32_t>(Get("override_hash_addler").AsInt64()), hash);
  EXPECT_NE(Saved().find("override_hash_addler = "), std::string::npos);

  // The player changes it back; the same document again brings nothing new.
  g_text.SetString("mine");
  // Apply reports false when nothing new was applied.
  EXPECT_FALSE(Apply(xml));
  EXPECT_EQ(Text("ovt_text"), "mine");

  // Any other document is new, and so is the old one once the hash has moved on.
  document.hard[0].values[0].text = "server2";
  EXPECT_TRUE(Apply(Xml(document)));
  EXPECT_EQ(Text("ovt_text"), "server2");
  // The stored hash now belongs to the "server2" document, so the first document counts as new
  // again.
  EXPECT_TRUE(Apply(xml));
  EXPECT_EQ(Text("ovt_text"), "server");
}

TEST_F(GlobalOverrideTest, HashesAboveTheIntRangeSurviveTheConfigurationFile) {
  // A document whose Adler-32 has the top bit set: the int variable keeps its bits.
  Document document;
  document.hard = {{"ovt_number", 1, {{100, "3"}}}};
  std::string xml;
  // Adds spaces one at a time until the Adler-32 has bit 31 set, beyond what a non-negative int
  // holds.
  for (int pad = 0;; ++pad) {
    xml = Xml(document) + std::string(pad, ' ');
    if (GOverride::Adler32(xml.data(), xml.size()) & 0x80000000u) break;
  }
  EXPECT_TRUE(Apply(xml));
  // Reloading reads the hash back from the file; the document must still count as seen, so 5 is
  // not overwritten.
  PersonalConfig().LoadFile(file_.c_str());
  g_number.SetInt(5);
  EXPECT_FALSE(Apply(xml));
  EXPECT_EQ(Get("ovt_number").AsInt64(), 5);
}

TEST_F(GlobalOverrideTest, SoftItemsApplyOncePerNameValuesAndPercentages) {
  Document document;
  document.soft = {{"ovt_text", 2, {{50, "soft"}, {100, "other"}}}};
  // Draw 10 is not above 50, so the first value applies.
  EXPECT_TRUE(Apply(Xml(document), 10));
  EXPECT_EQ(Text("ovt_text"), "soft");

  // The soft hash is zlib's adler32 of the name and then each value and percentage, each followed
  // by a colon; the list keeps it in decimal followed by a semicolon.
  const char text[] = "ovt_text:soft:50:other:100:";
  uint32_t hash =
      static_cast<uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(text), sizeof(text) - 1));
  EXPECT_EQ(Text("soft_hash_addler"), std::to_string(hash) + ";");

  // Unchanged item, even in a new document (the hard hash moves on): not applied again.
  g_text.SetString("mine");
  document.settings = {{"ovt_number", 1, {{100, "6"}}}};
  // The added setting changes the document hash and applies, so Apply is true, but the unchanged
  // soft item leaves "mine" in place.
  EXPECT_TRUE(Apply(Xml(document), 10));
  EXPECT_EQ(Text("ovt_text"), "mine");
  document.settings.clear();
  // Same soft item and no settings: nothing applies, so Apply is false.
  EXPECT_FALSE(Apply(Xml(document), 10));
  EXPECT_EQ(Text("ovt_text"), "mine");

  // Changing the name, a value or a percentage makes it a new item.
  Item changed[] = {{"ovt_text", 2, {{50, "soft2"}, {100, "other"}}},
                    {"ovt_text", 2, {{51, "soft"}, {100, "other"}}},
                    {"ovt_text", 2, {{50, "soft"}}}};
  // Each variant hashes differently from the stored item, so it applies over "mine".
  for (const Item& item : changed) {
    g_text.SetString("mine");
    document.soft = {item};
    EXPECT_TRUE(Apply(Xml(document), 10));
    EXPECT_EQ(Text("ovt_text"), item.values[0].text) << item.values[0].maxPercent;
  }
}

TEST_F(GlobalOverrideTest, SoftListHoldsExactlyTheItemsOfTheLastDocument) {
  Document document;
  document.soft = {{"ovt_text", 2, {{100, "a"}}}, {"ovt_number", 1, {{100, "9"}}}};
  EXPECT_TRUE(Apply(Xml(document)));
  std::string list = Text("soft_hash_addler");
  // One semicolon per soft item of the document.
  EXPECT_EQ(std::count(list.begin(), list.end(), ';'), 2) << list;

  document.soft.clear();
  document.settings = {{"ovt_number", 1, {{100, "1"}}}};
  EXPECT_TRUE(Apply(Xml(document)));
  // A document without soft items empties the list.
  EXPECT_EQ(Text("soft_hash_addler"), "");
}

TEST_F(GlobalOverrideTest, AnItemOfAnotherTypeIsSkipped) {
  Document document;
  document.settings = {{"ovt_number", 2, {{100, "text"}}}, {"ovt_text", 1, {{100, "4"}}}};
  // Mistyped items are skipped: the number keeps its type and 5, and the text stays "plain".
  EXPECT_TRUE(Apply(Xml(document)));  // an item counts as applied all the same
  EXPECT_EQ(Get("ovt_number").GetType(), GlobalValue::kNumber);
  EXPECT_EQ(Get("ovt_number").AsInt64(), 5);
  EXPECT_EQ(Text("ovt_text"), "plain");
}

TEST_F(GlobalOverrideTest, AnUnknownVariableGetsEveryValueAsALineAndTheLastWins) {
  Document document;
  // Unknown variables take every value as a line whatever its percentage, so -5 is used and "last"
  // overwrites "first"; quoted text becomes a string and 12.5 a number.
  document.hard = {{"ovt_new_text", 2, {{-5, "\"first\""}, {-5, "\"last\""}}},
                   {"ovt_new_number", 1, {{0, "12.5"}}}};
  EXPECT_TRUE(Apply(Xml(document), 100));
  EXPECT_EQ(Text("ovt_new_text"), "last");
  EXPECT_DOUBLE_EQ(Get("ovt_new_number").AsDouble(), 12.5);
  std::string saved = Saved();
  EXPECT_NE(saved.find("ovt_new_text = \"last\"\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("ovt_new_number = 12.5\r\n"), std::string::npos) << saved;
}

TEST_F(GlobalOverrideTest, AWrongVersionEmptiesTheDocument) {
  Document document;
  document.version = "1.1";
  document.settings = {{"ovt_number", 1, {{100, "7"}}}};
  // A wrong version, non-XML and empty input all parse to an empty document, whose Apply still
  // returns true yet saves nothing.
  for (std::string xml : {Xml(document), std::string("not xml at all"), std::string()}) {
    Strong<GlobalOverride> override(
        new GlobalOverride(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), 1));
    EXPECT_TRUE(override->Document().Empty());
    EXPECT_TRUE(override->Apply());
  }
  EXPECT_EQ(Get("ovt_number").AsInt64(), 5);
  EXPECT_EQ(Saved(), "");  // nothing to apply, nothing saved
}

// The document comes from the network: what could break out of a configuration line, reach
// another storage or exceed the bounds never changes a setting.
TEST_F(GlobalOverrideTest, UntrustedItemsNeverReachTheSettings) {
  struct Case {
    const char* what;
    Item item;
  };
  const Case cases[] = {
      {"blank in the name", {"ovt_number x", 1, {{100, "7"}}}},
      {"command in the name", {"noalias ovt_number", 1, {{100, "7"}}}},
      {"equals sign in the name", {"ovt_number=7", 1, {{100, "7"}}}},
      {"line feed in the name", {"ovt_number\novt_text", 1, {{100, "7"}}}},
      {"empty name", {"", 1, {{100, "7"}}}},
      {"long name", {std::string(129, 'n'), 2, {{100, "\"7\""}}}},
      {"line feed in a value", {"ovt_text", 2, {{100, "a\novt_number = 7"}}}},
      {"carriage return in a value", {"ovt_text", 2, {{100, "a\rb"}}}},
      {"long value", {"ovt_text", 2, {{100, std::string(4097, 'v')}}}},
      {"unknown type", {"ovt_number", 3, {{100, "7"}}}},
      {"launcher storage", {"ovt_launcher_only", 1, {{100, "7"}}}},
      {"no storage", {"ovt_process_only", 1, {{100, "7"}}}},
      {"not a number", {"ovt_number", 1, {{100, "seven"}}}},
      {"not a finite number", {"ovt_number", 1, {{100, "inf"}}}},
  };
  for (const Case& c : cases) {
    // Fresh state per case; Apply's result is not checked, only that no variable moved.
    SetUp();
    Document document;
    document.hard = {c.item};
    Apply(Xml(document));
    EXPECT_EQ(Get("ovt_number").AsInt64(), 5) << c.what;
    EXPECT_EQ(Text("ovt_text"), "plain") << c.what;
    EXPECT_EQ(Get("ovt_launcher_only").AsInt64(), 1) << c.what;
    EXPECT_EQ(Get("ovt_process_only").AsInt64(), 1) << c.what;
  }
}

TEST_F(GlobalOverrideTest, AnUnusableValueLeavesItsWholeItemOut) {
  // The first value would never be drawn, yet the item goes: it is not what the server meant.
  Document document;
  document.hard = {{"ovt_text", 2, {{-1, "x\ny"}, {100, "fine"}}}};
  std::string xml = Xml(document);
  Strong<GlobalOverride> override(
      new GlobalOverride(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), 1));
  EXPECT_TRUE(override->Document().Empty());
}

TEST_F(GlobalOverrideTest, DocumentsBeyondTheBoundsAreRefusedWhole) {
  Item good{"ovt_number", 1, {{100, "7"}}};
  Document tooManyItems;
  tooManyItems.settings.assign(GOverride::kMaxItems + 1, good);
  Document tooManyValues;
  tooManyValues.settings = {good};
  tooManyValues.hard = {{"ovt_text", 2, std::vector<Value>(GOverride::kMaxValues + 1, {100, "v"})}};
  Document tooLarge;
  tooLarge.settings = {good};
  // Padding by the full byte bound pushes the size past it whatever the XML's own length.
  std::string large = Xml(tooLarge) + std::string(GOverride::kMaxDocumentBytes, ' ');

  for (const std::string& xml : {Xml(tooManyItems), Xml(tooManyValues), large}) {
    Strong<GlobalOverride> override(
        new GlobalOverride(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), 1));
    EXPECT_TRUE(override->Document().Empty());
  }

  // At the bounds the document is read.
  Document atBounds;
  // Exactly kMaxItems settings and kMaxValues values are still accepted.
  atBounds.settings.assign(GOverride::kMaxItems, good);
  atBounds.hard = {{"ovt_text", 2, std::vector<Value>(GOverride::kMaxValues, {100, "v"})}};
  std::string xml = Xml(atBounds);
  Strong<GlobalOverride> override(
      new GlobalOverride(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), 1));
  EXPECT_EQ(override->Document().settings.size(), size_t(GOverride::kMaxItems));
  EXPECT_EQ(override->Document().hardSettings.size(), 1u);
}

TEST_F(GlobalOverrideTest, UnreadableSoftHashesAreIgnored) {
  Document document;
  document.soft = {{"ovt_text", 2, {{100, "soft"}}}};
  std::string xml = Xml(document);
  Strong<GlobalOverride> probe(
      new GlobalOverride(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), 1));
  // A probe parse yields the real hash of the soft item.
  uint32_t known = GOverride::SoftItemHash(probe->Document().softSettings[0]);
  GlobalRegistrator::Instance().SetValueByName(
      "soft_hash_addler", GlobalValue(("x;;junk;" + std::to_string(known) + ";").c_str()));
  g_text.SetString("mine");
  EXPECT_FALSE(Apply(xml));
  EXPECT_EQ(Text("ovt_text"), "mine");
}

}  // namespace
