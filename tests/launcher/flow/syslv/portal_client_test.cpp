/*
 * Tests the portal client helpers in Portal. They cover finding the installed client through the
 * uninstall entry's DisplayIcon value and reading the game id from game/-gup-/last.xml. They also
 * cover escaping the game root for the client's argument, checking the client's named locks and
 * handing start-up over to a running client. PortalFixture points the config and runtime folders
 * into a temporary folder, so registry values and lock files written here stay inside it.
 * StartUpHandOverTest passes a sleep callback that only records each requested wait, so retries
 * are counted without any real waiting.
 */
#include "launcher/flow/syslv/portal_client.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "launcher/flow/harness/flow_harness.h"
#include "launcher/flow/syslv/portal_test_support.h"

namespace {

using FlowTest::Utf8;
using namespace PortalTest;

// The fixture's constructor prepares the folders and AppParams before each test body runs.
class PortalClientTest : public testing::Test, public PortalFixture {};

TEST_F(PortalClientTest, TheUninstallEntryNamesTheClientWithoutItsIconIndex) {
  // Write returns the full path of the written file, which serves both as the registry value and
  // as the path the lookup must return.
  std::string client = dir_.Write("Ludovane/Ludovane.exe", "x");
  struct Case {
    std::string value;
    bool found;
  };
  // The cases expect that text after a comma, ';', '|', '?' or '*' is cut off and the remaining
  // path is found. A missing file, a folder, an empty path or a value padded with 300 blanks gives
  // no client.
  const Case cases[] = {
      {client + ",0", true},
      {client, true},
      {client + ";x", true},
      {client + "|y", true},
      {client + "?", true},
      {client + "*", true},
      {dir_ / "Ludovane/missing.exe,0", false},
      {dir_ / "Ludovane", false},  // a folder is no program
      {",0", false},
      {"", false},
      {client + std::string(300, ' '), false},  // longer than the value's room
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Platform::WriteRegistryString(kUninstallKey, "DisplayIcon", c.value));
    // The path starts out stale, so each case shows that it is overwritten on success and emptied
    // on failure.
    nstl::wstring path = L"stale";
    EXPECT_EQ(Portal::FindPortalClient(&path), c.found) << c.value;
    EXPECT_EQ(Utf8(path), c.found ? client : "") << c.value;
  }
}

TEST_F(PortalClientTest, NoUninstallEntryMeansNoClient) {
  nstl::wstring path = L"stale";
  EXPECT_FALSE(Portal::FindPortalClient(&path));
  EXPECT_TRUE(path.empty());
  // A number where a text belongs is no entry either.
  ASSERT_TRUE(Platform::WriteRegistryDword(kUninstallKey, "DisplayIcon", 7));
  EXPECT_FALSE(Portal::FindPortalClient(&path));
}

TEST_F(PortalClientTest, TheGameIdComesFromTheManifestOrFallsBackToTheDefault) {
  struct Case {
    const char* what;
    std::string xml;
    std::string id;
  };
  // 200 opening angle brackets with nothing closed.
  const std::string deep = std::string(200, '<') + "";
  std::string nested;
  // Forty nested <a> elements inside Manifest; the "too deep" case expects this depth to be
  // refused.
  for (int i = 0; i < 40; ++i) nested += "<a>";
  for (int i = 0; i < 40; ++i) nested += "</a>";
  // Every manifest that cannot be read, or whose id is refused, yields the default "0.359". Ids
  // containing a path or a blank are refused, and so are ids of 65 characters, while 64 characters
  // are still accepted. Markup inside an attribute value does not count as nesting.
  const Case cases[] = {
      {"given", "<Manifest><Misc GAMEID=\"1.42\"/></Manifest>", "1.42"},
      {"with declaration and siblings",
       "<?xml version=\"1.0\"?>\n<!-- x <y> -->\n<Manifest><Files><File name='a'/></Files>"
       "<Misc OTHER=\"1\" GAMEID='7_b-c'>text</Misc></Manifest>",
       "7_b-c"},
      {"missing attribute", "<Manifest><Misc/></Manifest>", "0.359"},
      {"empty attribute", "<Manifest><Misc GAMEID=\"\"/></Manifest>", "0.359"},
      {"other root", "<Other><Misc GAMEID=\"5\"/></Other>", "0.359"},
      {"not xml", "just text <", "0.359"},
      {"unclosed", "<Manifest><Misc GAMEID=\"5\"/>", "0.359"},
      {"empty file", "", "0.359"},
      {"too deep", "<Manifest><Misc GAMEID=\"5\"/>" + nested + "</Manifest>", "0.359"},
      {"open tags only", deep, "0.359"},
      {"document type", "<!DOCTYPE m [<!ENTITY e 'x'>]><Manifest><Misc GAMEID=\"5\"/></Manifest>",
       "0.359"},
      {"markup hidden in a value", "<Manifest><Misc GAMEID=\"5\" X=\"</a></a></a>\"/></Manifest>",
       "5"},
      {"path in the id", "<Manifest><Misc GAMEID=\"../../x\"/></Manifest>", "0.359"},
      {"blank in the id", "<Manifest><Misc GAMEID=\"1 2\"/></Manifest>", "0.359"},
      {"long id", "<Manifest><Misc GAMEID=\"" + std::string(65, '1') + "\"/></Manifest>", "0.359"},
      {"longest id", "<Manifest><Misc GAMEID=\"" + std::string(64, '1') + "\"/></Manifest>",
       std::string(64, '1')},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same manifest file.
    WriteManifest(c.xml);
    EXPECT_EQ(Utf8(Portal::ReadPortalGameId()), c.id) << c.what;
  }
}

TEST_F(PortalClientTest, AManifestThatIsMissingOrTooLargeGivesTheDefaultId) {
  EXPECT_EQ(Utf8(Portal::ReadPortalGameId()), "0.359");
  // With this padding the file exceeds kMaxManifestBytes, so even valid XML at its start yields
  // the default id.
  std::string padding(Portal::kMaxManifestBytes, ' ');
  WriteManifest("<Manifest><Misc GAMEID=\"5\"/></Manifest>" + padding);
  EXPECT_EQ(Utf8(Portal::ReadPortalGameId()), "0.359");
  std::string error;
  nstl::wstring id;
  // kMaxManifestBytes + 1 bytes passed directly to the parser fail with the error text "too
  // large".
  EXPECT_FALSE(Portal::ParsePortalGameId(padding + "x", &id, &error));
  EXPECT_EQ(error, "too large");
}

TEST_F(PortalClientTest, TheClientPathIsTheAbsoluteGameRootEscaped) {
  // EscapedRoot percent-encodes every byte other than letters, digits, '.', '_' and '-' as
  // lowercase hex, so '/' becomes "%2f".
  EXPECT_EQ(Utf8(Portal::MakeClientPathArgument()), EscapedRoot());
}

TEST_F(PortalClientTest, AClientIsUpWhileAnyOfItsNineLocksIsHeld) {
  EXPECT_FALSE(Portal::IsPortalClientLockHeld(L"Ludovane"));
  // The base name and its Dbg variants stand for the nine locks. Each HeldLock is released by its
  // destructor at the end of its iteration.
  for (const char* name : {"Ludovane", "LudovaneDbg1", "LudovaneDbg3", "LudovaneDbg8"}) {
    HeldLock lock(name);
    ASSERT_TRUE(lock.Held()) << name;
    EXPECT_TRUE(Portal::IsPortalClientLockHeld(L"Ludovane")) << name;
  }
  // The lock files stay behind; nobody holds them any more.
  EXPECT_FALSE(Portal::IsPortalClientLockHeld(L"Ludovane"));
  // Dbg9 lies outside the nine, so holding it does not count.
  HeldLock other("LudovaneDbg9");
  EXPECT_FALSE(Portal::IsPortalClientLockHeld(L"Ludovane"));
}

class StartUpHandOverTest : public PortalClientTest {
 protected:
  bool HandOver() {
    // The lambda records each wait in milliseconds instead of sleeping.
    return Portal::StartPortalClientInstead([this](uint32_t ms) { sleeps_.push_back(ms); });
  }
  FlowTest::FakeProcessLauncher processes_;
  std::vector<uint32_t> sleeps_;
};

TEST_F(StartUpHandOverTest, ARunningClientTakesOverAtOnce) {
  std::string client = InstallClient();
  WriteManifest("<Manifest><Misc GAMEID=\"12\"/></Manifest>");
  EXPECT_TRUE(HandOver());
  ASSERT_EQ(processes_.Starts().size(), 1u);
  const Platform::ProcessStart& start = processes_.Starts()[0];
  EXPECT_EQ(start.executable, client);
  EXPECT_EQ(start.arguments,
            std::vector<std::string>{"corvanegames://show/12/clientpath=" + EscapedRoot()});
  EXPECT_EQ(start.workingFolder, dir_ / "Ludovane/");
  // The started client keeps running, so no retry wait is needed.
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(StartUpHandOverTest, NoClientNoStart) {
  EXPECT_FALSE(HandOver());
  EXPECT_TRUE(processes_.Starts().empty());
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(StartUpHandOverTest, AClientThatCannotStartDoesNotTakeOver) {
  InstallClient();
  // The start fails with ENOEXEC; the tests expect one attempt and no retries.
  processes_.FailWith(ENOEXEC);
  EXPECT_FALSE(HandOver());
  EXPECT_EQ(processes_.Starts().size(), 1u);
  EXPECT_TRUE(sleeps_.empty());
}

TEST_F(StartUpHandOverTest, AClientThatEndsAtOnceIsAskedTenTimes) {
  InstallClient();
  // The child ends with status 0 straight away. The hand-over then asks again with nine waits of
  // 200 ms between the ten checks, and fails.
  processes_.Exit(1000, 0);  // the first child the fake starts
  EXPECT_FALSE(HandOver());
  EXPECT_EQ(sleeps_, std::vector<uint32_t>(9, 200));
}

TEST_F(StartUpHandOverTest, AClientWhoseProcessEndsButHoldsItsLockTakesOver) {
  InstallClient();
  processes_.Exit(1000, 0);
  // The process has ended but a debug lock is held, which counts as a running client without any
  // wait.
  HeldLock lock("LudovaneDbg2");
  ASSERT_TRUE(lock.Held());
  EXPECT_TRUE(HandOver());
  EXPECT_TRUE(sleeps_.empty());
}

}  // namespace
