/*
 * Tests the two server documents: CurrentVersion, which holds the game, prepatch and launcher
 * versions, and PatchesTree, the patch history of versions joined by weighted patches. Both
 * documents are written and read back, and the tests check missing fields, refused input and the
 * caps on size, versions and patches. Most of the file covers PatchesTree::FindChain, the cheapest
 * chain of rising patches from one version, compared case by case and against
 * BestPatchesByFullWalks, a plain walk that serves as the yardstick. FollowsHistory and
 * IsSafeServerFileName are tested at the end.
 */
#include "launcher/transfer/documents/patch_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "io/streams/data_stream.h"
#include "support/patch_history_builder.h"
#include "support/wait_until.h"
#include "support/wide_text.h"

namespace {

using PatchTest::Bytes;
using PatchTest::CompareDotted;
using PatchTest::EdgeSpec;
using PatchTest::MakeHistory;
using PatchTest::VersionSpec;
using TestSupport::Utf8;

std::vector<std::string> ChainTargets(const nstl::vector<PatchesTree::Edge>& chain) {
  std::vector<std::string> out;
  // Only each patch's target version is kept, which is enough to tell which chain was chosen.
  for (const PatchesTree::Edge& edge : chain) out.push_back(Utf8(edge.patchedTo));
  return out;
}

Strong<PatchesTree> LoadText(const std::string& text) {
  return PatchesTree::Load(reinterpret_cast<const uint8_t*>(text.data()),
                           static_cast<uint32_t>(text.size()));
}

TEST(PatchDocumentsTest, BothDocumentsReadBackWhatWasWritten) {
  Strong<CurrentVersion> current(new CurrentVersion());
  current->gameVersion = L"1.2.3";
  current->prepatchVersion = L"1.3";
  // The accented letter and the XML special characters check that the text is escaped and decoded
  // again on the way back.
  current->launcherVersion = L"l\u00e9-7 & <x>";
  std::string bytes = Bytes(current.Get());
  EXPECT_NE(bytes.find("<gameVersion>1.2.3</gameVersion>"), std::string::npos);
  Strong<CurrentVersion> read =
      CurrentVersion::Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->gameVersion == L"1.2.3");
  EXPECT_TRUE(read->prepatchVersion == L"1.3");
  EXPECT_TRUE(read->launcherVersion == L"l\u00e9-7 & <x>");

  // Each patch is given as target, weight, syncVersionID, torrent and beaten, as the checks below
  // read them back. MakeHistory also fills in the three file names checked after loading.
  Strong<PatchesTree> history = MakeHistory({{L"1.0", {{L"1.1", 5, 2, L"a.torrent", true}}},
                                             {L"1.1", {{L"1.2", -3, 7, L"sub/b.torrent"}}},
                                             {L"1.2", {}}});
  history->oldVersionNumber = L"0.9";
  history->versions[0].isCritical = true;
  bytes = Bytes(history.Get());
  Strong<PatchesTree> back = LoadText(bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->ripTorrentFile == L"rip.torrent");
  EXPECT_TRUE(back->versionFile == L"game.version");
  EXPECT_TRUE(back->repairInstallerFile == L"repair.exe");
  EXPECT_TRUE(back->oldVersionNumber == L"0.9");
  ASSERT_EQ(back->versions.size(), 3u);
  EXPECT_TRUE(back->versions[0].isCritical);
  EXPECT_FALSE(back->versions[1].isCritical);
  ASSERT_EQ(back->versions[0].updates.size(), 1u);
  const PatchesTree::Edge& edge = back->versions[0].updates[0];
  EXPECT_TRUE(edge.beaten);
  EXPECT_EQ(edge.weight, 5);
  EXPECT_EQ(edge.syncVersionID, 2);
  EXPECT_TRUE(edge.patchedTo == L"1.1");
  EXPECT_TRUE(edge.torrentFile == L"a.torrent");
  // A negative weight survives the round trip.
  EXPECT_EQ(back->versions[1].updates[0].weight, -3);
  EXPECT_TRUE(back->versions[2].updates.empty());
}

TEST(PatchDocumentsTest, MissingFieldsStayEmpty) {
  std::string text = "<?xml version=\"1.0\"?><Base><gameVersion>2.0</gameVersion></Base>";
  Strong<CurrentVersion> current =
      CurrentVersion::Load(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->gameVersion == L"2.0");
  EXPECT_TRUE(current->prepatchVersion.empty());
  EXPECT_TRUE(current->launcherVersion.empty());

  Strong<PatchesTree> history = LoadText(
      "<Base><ripTorrentFile>r</ripTorrentFile><versionFile>v</versionFile>"
      "<repairInstallerFile>i</repairInstallerFile></Base>");
  ASSERT_TRUE(history);  // an empty history is read
  EXPECT_TRUE(history->versions.empty());
}

TEST(PatchDocumentsTest, UnreadableOrIncompleteDocumentsAreRefused) {
  const char* garbage = "\x01\x02 not xml";
  // The garbage string is exactly 10 bytes: two control bytes and " not xml".
  EXPECT_FALSE(CurrentVersion::Load(reinterpret_cast<const uint8_t*>(garbage), 10));
  EXPECT_FALSE(CurrentVersion::Load(nullptr, 0));
  EXPECT_FALSE(LoadText(""));
  EXPECT_FALSE(LoadText(garbage));

  // Each of the three file names is required. The two that become files and addresses must
  // stay inside their folder; the installer's is never opened or fetched.
  const char* names[] = {"ripTorrentFile", "versionFile", "repairInstallerFile"};
  struct Case {
    const char* name;
    const char* value;
    bool readable;
  } cases[] = {
      {.name = "ripTorrentFile", .value = "", .readable = false},
      {.name = "ripTorrentFile", .value = "../escape", .readable = false},
      {.name = "ripTorrentFile", .value = "/abs", .readable = false},
      {.name = "ripTorrentFile", .value = "c:x", .readable = false},
      {.name = "versionFile", .value = "", .readable = false},
      {.name = "versionFile", .value = "../escape", .readable = false},
      {.name = "versionFile", .value = "/abs", .readable = false},
      {.name = "versionFile", .value = "c:x", .readable = false},
      {.name = "repairInstallerFile", .value = "", .readable = false},
      {.name = "repairInstallerFile", .value = "http://host/setup.exe", .readable = true},
      {.name = "repairInstallerFile", .value = "C:\\Games\\setup.exe", .readable = true},
      {.name = "repairInstallerFile", .value = "../setup.exe", .readable = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    std::string text = "<Base>";
    for (const char* name : names) {
      // Only the name under test gets the case's value; the other two get a usable name, so the
      // case's value alone decides the result.
      std::string content = std::string(name) == c.name ? c.value : "ok.bin";
      text.append("<").append(name).append(">");
      text.append(content).append("</").append(name).append(">");
    }
    // One version is always added, so the case's name is the only thing that can make the document
    // unreadable.
    text += "<versions><Item><versionNumber>1</versionNumber></Item></versions></Base>";
    Strong<PatchesTree> history = LoadText(text);
    EXPECT_EQ(bool(history), c.readable);
    if (history && std::string(c.name) == "repairInstallerFile") {
      // The installer name is kept exactly as written, including a URL, a drive path or "..".
      EXPECT_EQ(Utf8(history->repairInstallerFile), c.value);
    }
  }

  // One byte over CurrentVersion's size cap is refused, even though the content is only blanks.
  std::string big(CurrentVersion::kMaxDocumentBytes + 1, ' ');
  EXPECT_FALSE(CurrentVersion::Load(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
}

TEST(PatchDocumentsTest, HistoriesAboveTheCapsAreRefused) {
  auto text = [](int versions, int edges) {
    std::string out =
        "<Base><ripTorrentFile>r</ripTorrentFile><versionFile>v</versionFile>"
        "<repairInstallerFile>i</repairInstallerFile><versions>";
    for (int i = 0; i < versions; ++i) {
      out += "<Item><versionNumber>" + std::to_string(i) + "</versionNumber><updates>";
      // Bare patches, so that a history at the caps still fits the document size cap.
      for (int e = 0; e < edges; ++e) out += "<Item/>";
      out += "</updates></Item>";
    }
    return out + "</versions></Base>";
  };
  // A history at the version cap loads, and one version more is refused even with no patches at
  // all.
  EXPECT_TRUE(LoadText(text(PatchesTree::kMaxVersions, 1)));
  EXPECT_FALSE(LoadText(text(PatchesTree::kMaxVersions + 1, 0)));
  // kMaxEdges / 8 versions with 8 patches each stay within the patch cap whatever its value; one
  // more version adds 8 patches and is sure to pass it.
  EXPECT_TRUE(LoadText(text(PatchesTree::kMaxEdges / 8, 8)));
  EXPECT_FALSE(LoadText(text(PatchesTree::kMaxEdges / 8 + 1, 8)));
}

// The size cap holds a history at the version cap as the publishing tool writes it: versions of
// the longest it allows (64 bytes), one patch out of each, named after both versions.
TEST(PatchDocumentsTest, AHistoryAtTheVersionCapLoads) {
  auto number = [](int i) {
    std::string text = std::to_string(i) + ".";
    // With i = 12, "12." is padded with 61 zeros to 64 bytes.
    return text + std::string(64 - text.size(), '0');
  };
  Strong<PatchesTree> history(new PatchesTree());
  history->ripTorrentFile = L"Full.torrent";
  history->versionFile = L"game.version";
  history->repairInstallerFile = L"Repair.exe";
  for (int i = 0; i < PatchesTree::kMaxVersions; ++i) {
    PatchesTree::Version& version = history->versions.emplace_back();
    version.versionNumber = TestSupport::Wide(number(i));
    // The last version gets no patch, since no version follows it.
    if (i + 1 == PatchesTree::kMaxVersions) break;
    PatchesTree::Edge& edge = version.updates.emplace_back();
    edge.syncVersionID = 1;
    edge.weight = 1;
    edge.patchedTo = TestSupport::Wide(number(i + 1));
    edge.torrentFile = TestSupport::Wide("patch_" + number(i) + "_" + number(i + 1) + ".torrent");
  }
  const std::string bytes = Bytes(history.Get());
  ASSERT_LE(bytes.size(), PatchesTree::kMaxDocumentBytes);
  Strong<PatchesTree> back = LoadText(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->versions.size(), static_cast<size_t>(PatchesTree::kMaxVersions));
}

// Each case gives the history, the starting version, whether the search stops at the server's
// version (current), and the expected result and chain of target versions.
struct ChainCase {
  const char* what;
  std::vector<VersionSpec> versions;
  const wchar_t* from;
  bool stopAtCurrent;
  const char* current;
  bool found;
  std::vector<std::string> chain;
};

TEST(PatchDocumentsTest, FindChainTakesTheCheapestRisingChain) {
  const ChainCase cases[] = {
      {"direct patch cheaper than the detour",
       {{L"1.0", {{L"1.2", 5}, {L"1.1", 3}}}, {L"1.1", {{L"1.2", 4}}}, {L"1.2", {}}},
       L"1.0",
       true,
       "1.2",
       true,
       {"1.2"}},
      {"equal costs keep the first listed",
       {{L"1.0", {{L"1.1", 3}, {L"1.2", 7}}}, {L"1.1", {{L"1.2", 4}}}, {L"1.2", {}}},
       L"1.0",
       true,
       "1.2",
       true,
       {"1.1", "1.2"}},
      {"a beaten patch is never taken",
       {{L"1.0", {{L"1.2", 1, 0, L"t", true}, {L"1.1", 9}}}, {L"1.1", {}}, {L"1.2", {}}},
       L"1.0",
       false,
       "",
       true,
       {"1.1"}},
      {"current at the newest version",
       {{L"0.9", {{L"1.0", 1}}}, {L"1.0", {}}},
       L"1.0",
       true,
       "1.0",
       true,
       {}},
      {"unknown version", {{L"1.0", {{L"1.1", 1}}}, {L"1.1", {}}}, L"0.5", true, "1.1", false, {}},
      {"empty history", {}, L"1.0", true, "1.0", false, {}},
      {"a patch that does not rise",
       {{L"1.0", {{L"1.2", 1}}}, {L"1.2", {{L"1.1", 1}}}, {L"1.1", {}}},
       L"1.0",
       false,
       "",
       false,
       {}},
      {"stops at the server's version",
       {{L"1.0", {{L"1.1", 1}}}, {L"1.1", {{L"1.2", 1}}}, {L"1.2", {{L"1.3", 1}}}, {L"1.3", {}}},
       L"1.0",
       true,
       "1.2",
       true,
       {"1.1", "1.2"}},
      {"a future update goes on",
       {{L"1.0", {{L"1.1", 1}}}, {L"1.1", {{L"1.2", 1}}}, {L"1.2", {{L"1.3", 1}}}, {L"1.3", {}}},
       L"1.0",
       false,
       "1.2",
       true,
       {"1.1", "1.2", "1.3"}},
      {"the first step already beyond the server's version",
       {{L"1.0", {{L"1.1", 1}}}, {L"1.1", {}}},
       L"1.0",
       true,
       "1.0",
       true,
       {}},
      {"a change of syncVersionID ends the chain",
       {{L"1.0", {{L"1.1", 1, 1}}}, {L"1.1", {{L"1.2", 1, 2}}}, {L"1.2", {}}},
       L"1.0",
       false,
       "",
       true,
       {"1.1"}},
      {"weights add up without wrapping",
       {{L"1.0", {{L"1.1", 2147483000}, {L"1.2", 2147483600}}},
        {L"1.1", {{L"1.2", 2147483000}}},
        {L"1.2", {}}},
       L"1.0",
       false,
       "",
       true,
       {"1.2"}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    Strong<PatchesTree> history = MakeHistory(c.versions);
    nstl::vector<PatchesTree::Edge> chain;
    // A leftover entry shows that the search clears the chain first instead of appending to it.
    chain.push_back(PatchesTree::Edge());  // cleared by the search
    nstl::wstring newest;
    bool found = PatchesTree::FindChain(*history, c.from, c.stopAtCurrent, c.current, CompareDotted,
                                        &chain, &newest);
    EXPECT_EQ(found, c.found);
    if (found) {
      EXPECT_EQ(ChainTargets(chain), c.chain);
    }
    // newest is the last listed version's number whether or not a chain was found, and is empty
    // for an empty history.
    EXPECT_EQ(Utf8(newest), c.versions.empty() ? "" : Utf8(c.versions.back().number.c_str()));
  }
}

TEST(PatchDocumentsTest, CircularHistoriesEndTheSearch) {
  // Listed twice, 1.0 leads to 1.1 and 1.1 back to 1.0: the cost of the first 1.0's patch
  // follows a circle of best patches, and that patch is not taken.
  Strong<PatchesTree> history = MakeHistory(
      {{L"1.0", {{L"1.1", 1}}}, {L"1.1", {{L"1.0", 1}}}, {L"1.0", {{L"1.1", 1}}}, {L"2.0", {}}});
  nstl::vector<PatchesTree::Edge> chain;
  nstl::wstring newest;
  EXPECT_FALSE(PatchesTree::FindChain(*history, L"1.0", false, "", CompareDotted, &chain, &newest));

  // 1.1 and 1.0 lead to each other: the walk meets a patch that does not rise.
  history = MakeHistory({{L"1.1", {{L"1.0", 1}}}, {L"1.0", {{L"1.1", 1}}}, {L"2.0", {}}});
  EXPECT_FALSE(PatchesTree::FindChain(*history, L"1.0", false, "", CompareDotted, &chain, &newest));
  // A comparison that calls everything newer must still not walk for ever.
  auto alwaysNewer = [](const nstl::string&, const nstl::string&) { return -1; };
  EXPECT_FALSE(PatchesTree::FindChain(*history, L"1.0", false, "", alwaysNewer, &chain, &newest));
  // The chain stays bounded by the number of versions, so the walk did not go round the circle.
  EXPECT_LE(chain.size(), history->versions.size() + 1);
}

// The best patch of each version as a plain walk to the end of every chain finds it: the
// yardstick for the search, which remembers costs between walks.
std::map<std::wstring, std::wstring> BestPatchesByFullWalks(
    const std::vector<VersionSpec>& versions) {
  std::map<std::wstring, const EdgeSpec*> best;
  // The versions are taken from last to first, so best holds only the choices for versions listed
  // after the current one. A patch back to an earlier-listed version ends the walk at that
  // version.
  for (size_t i = versions.size(); i-- > 0;) {
    const EdgeSpec* chosen = nullptr;
    int32_t chosenCost = INT32_MAX;
    for (const EdgeSpec& edge : versions[i].edges) {
      if (edge.beaten) continue;
      int64_t cost = edge.weight;
      std::wstring at = edge.to;
      // The walk follows the chosen patches from the target onward and stops at a version with no
      // entry or no usable patch.
      for (size_t steps = 0;; ++steps) {
        auto it = best.find(at);
        if (it == best.end() || !it->second) break;
        // More steps than there are versions means a circle, and the patch is given the highest
        // cost.
        if (steps >= versions.size()) {
          cost = INT32_MAX;
          break;
        }
        cost += it->second->weight;
        at = it->second->to;
      }
      // The sum is kept in int64_t and clamped, so heavy weights saturate rather than wrap. Since
      // chosenCost starts at INT32_MAX and only a strictly lower cost wins, a patch whose cost
      // clamps to INT32_MAX is never chosen, and ties keep the first listed.
      int32_t clamped = static_cast<int32_t>(std::clamp<int64_t>(cost, INT32_MIN, INT32_MAX));
      if (clamped < chosenCost) {
        chosenCost = clamped;
        chosen = &edge;
      }
    }
    // A number listed twice ends up with the choice for its first listing, which is written last.
    best[versions[i].number] = chosen;
  }
  std::map<std::wstring, std::wstring> torrents;
  // Versions without a usable patch map to an empty torrent name.
  for (const auto& [number, edge] : best) torrents[number] = edge ? edge->torrent : L"";
  return torrents;
}

TEST(PatchDocumentsTest, RememberedCostsMatchFullWalks) {
  // Small histories with repeated numbers, patches back to older versions, circles, beaten
  // patches and heavy weights: the cases where a remembered cost could go stale.
  std::mt19937 random(19);
  const wchar_t* const numbers[] = {L"1", L"2", L"3", L"4", L"5", L"6"};
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 3000; ++round) {
    std::vector<VersionSpec> versions;
    int count = 1 + pick(8);
    int edgeId = 0;
    for (int v = 0; v < count; ++v) {
      VersionSpec& version = versions.emplace_back();
      version.number = numbers[pick(6)];
      for (int e = pick(4); e > 0; --e) {
        // About one weight in ten lies within 2 of INT32_MAX, to test saturation; the rest range
        // from -3 to 8. About one patch in eight is beaten.
        int32_t weight = pick(10) == 0 ? INT32_MAX - pick(3) : pick(12) - 3;
        version.edges.emplace_back(numbers[pick(6)], weight, 0,
                                   L"e" + std::to_wstring(edgeId++) + L".torrent", pick(8) == 0);
      }
    }
    Strong<PatchesTree> history = MakeHistory(versions);
    // With every patch treated as rising, only costs, beaten flags and circles decide the first
    // step, which is what the yardstick models.
    auto alwaysNewer = [](const nstl::string&, const nstl::string&) { return -1; };
    for (const auto& [number, torrent] : BestPatchesByFullWalks(versions)) {
      nstl::vector<PatchesTree::Edge> chain;
      nstl::wstring newest;
      // Only the first patch of the chain is compared; whether the search reports success is not
      // checked here.
      PatchesTree::FindChain(*history, number.c_str(), false, "", alwaysNewer, &chain, &newest);
      std::string found = chain.empty() ? std::string() : Utf8(chain[0].torrentFile);
      ASSERT_EQ(found, Utf8(torrent.c_str()))
          << "round " << round << ", version " << Utf8(number.c_str());
    }
  }
}

TEST(PatchDocumentsTest, LargeHistoriesAreSearchedQuickly) {
  std::vector<VersionSpec> versions;
  for (int i = 0; i < PatchesTree::kMaxVersions; ++i) {
    std::wstring to = L"1." + std::to_wstring(i + 1);
    // Each version has two patches to the next, of weights 1 and 2, so the number of distinct
    // paths doubles at every version.
    versions.push_back({L"1." + std::to_wstring(i), {{to, 1}, {to, 2}}});
  }
  Strong<PatchesTree> history = MakeHistory(versions);
  // Two ways from each version to the next: a search that walked every path would never end.
  auto found = std::make_shared<std::pair<bool, size_t>>(false, 0);
  auto search = [history, found] {
    nstl::vector<PatchesTree::Edge> chain;
    nstl::wstring newest;
    found->first =
        PatchesTree::FindChain(*history, L"1.0", false, "", CompareDotted, &chain, &newest);
    found->second = chain.size();
  };
  ASSERT_TRUE(TestSupport::EndsWithin(search, std::chrono::minutes(2)));
  EXPECT_TRUE(found->first);
  // One patch for each version: the last leads to a number that is not listed and still counts as
  // a step.
  EXPECT_EQ(found->second, static_cast<size_t>(PatchesTree::kMaxVersions));
}

TEST(PatchDocumentsTest, FollowsHistoryChecksEachBestStep) {
  Strong<PatchesTree> history =
      MakeHistory({{L"1.0", {{L"1.2", 5}, {L"1.1", 1}}}, {L"1.1", {{L"1.2", 1}}}, {L"1.2", {}}});
  auto list = [](std::vector<const wchar_t*> items) {
    nstl::vector<nstl::wstring> out;
    for (const wchar_t* item : items) out.push_back(item);
    return out;
  };
  // 1.0 to 1.1 is its best patch (cost 1 + 1 = 2 against 5), and 1.1 to 1.2 is the only one.
  EXPECT_TRUE(PatchesTree::FollowsHistory(*history, list({L"1.0", L"1.1", L"1.2"})));
  // Skipping 1.1 takes the direct patch of cost 5, which is not 1.0's best.
  EXPECT_FALSE(PatchesTree::FollowsHistory(*history, list({L"1.0", L"1.2"})));
  // 1.2 has no patches, so no step out of it follows the history.
  EXPECT_FALSE(PatchesTree::FollowsHistory(*history, list({L"1.2", L"1.3"})));
  // A single version, even an unknown one, and an empty list contain no steps, so both are
  // accepted.
  EXPECT_TRUE(PatchesTree::FollowsHistory(*history, list({L"9.9"})));
  EXPECT_TRUE(PatchesTree::FollowsHistory(*history, list({})));
}

TEST(PatchDocumentsTest, SafeServerFileNames) {
  const struct {
    const wchar_t* name;
    bool safe;
  } cases[] = {
      {L"patch.torrent", true}, {L"sub/dir\\p.torrent", true},
      {L"..a/b..", true},       {L"", false},
      {L"../p", false},         {L"a/../../p", false},
      {L"a\\..", false},        {L"/etc/p", false},
      {L"\\p", false},          {L"c:p", false},
      {L"a\nb", false},         {L"a\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeServerFileName(c.name), c.safe) << Utf8(c.name);
}

}  // namespace
