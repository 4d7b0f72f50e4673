/*
 * Tests how command-line words turn into AppParams switch fields and the global auth key. One
 * table runs raw words through the fixture's Start; another feeds ParseParam words whose prefix is
 * already stripped, with a flag saying whether each one is a switch. Constructing a new
 * CommandLineParams clears what the previous one set, and IsKnownSwitch matches names
 * case-sensitively.
 */
#include "launcher/params/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "launcher/params/game_tree.h"

namespace {

using ParamsTest::GameTreeTest;
using ParamsTest::Std;
using ParamsTest::Wide;

// One row's expected outcome; the defaults mean nothing was set and both strings are empty.
struct Switches {
  bool elevated = false;
  bool rip = false;
  bool update = false;
  bool reinstall = false;
  bool droptemp = false;
  const wchar_t* targetDir = L"";
  const wchar_t* authKey = L"";
};

struct WordsCase {
  std::vector<const char*> words;
  Switches expected;
};

using ParseParamTest = GameTreeTest;

// Rules shown by the rows: "UAC" counts even without a prefix. A bare word after update, reinstall
// or droptemp becomes the target folder, and any other bare word becomes the auth key, a later one
// replacing an earlier one ("-authkey K1 stray" leaves "stray"). The key need not follow authkey
// directly: "-authkey -update /t KEY" sets both /t and KEY. "--update" and "-RIP" are unknown
// switches, and an empty word sets nothing.
TEST_F(ParseParamTest, CommandLineWords) {
  const WordsCase cases[] = {
      {{"-UAC"}, {.elevated = true}},
      {{"/UAC"}, {.elevated = true}},
      {{"UAC"}, {.elevated = true}},
      // After "-" an unknown switch, ignored: never the auth key handed on to other programs.
      {{"-uac"}, {}},
      {{"-foo", "-bar=1"}, {}},
      {{"-update", "-foo", "/t"}, {.update = true, .targetDir = L"/t"}},
      // After "/" an unknown name is a bare word: a path, and so the auth key.
      {{"/foo"}, {.authKey = L"/foo"}},
      {{"/authkey", "/update", "D:\\x"}, {.update = true, .targetDir = L"D:\\x"}},
      {{"-update", "/home/u/game"}, {.update = true, .targetDir = L"/home/u/game"}},
      {{"/update", "/home/u/my game/"}, {.update = true, .targetDir = L"/home/u/my game/"}},
      {{"-reinstall", "/opt/игра"}, {.reinstall = true, .targetDir = L"/opt/игра"}},
      {{"-droptemp", "../x"}, {.droptemp = true, .targetDir = L"../x"}},
      {{"-update"}, {.update = true}},
      {{"abc"}, {.authKey = L"abc"}},
      {{"/home/u/game"}, {.authKey = L"/home/u/game"}},
      {{"-authkey", "K1"}, {.authKey = L"K1"}},
      {{"-authkey", "K1", "stray"}, {.authKey = L"stray"}},
      {{"-droptemp", "-authkey", "KEY"}, {.droptemp = true, .authKey = L"KEY"}},
      {{"-authkey", "-update", "/t", "KEY"},
       {.update = true, .targetDir = L"/t", .authKey = L"KEY"}},
      {{"-update", "-UAC", "/t"}, {.elevated = true, .update = true, .targetDir = L"/t"}},
      {{"-update", "UAC", "/t"}, {.elevated = true, .update = true, .targetDir = L"/t"}},
      {{"-r"}, {.rip = true}},
      {{"/rip", "-UAC"}, {.elevated = true, .rip = true}},
      {{"-RIP"}, {}},
      {{"--update", "x"}, {.authKey = L"x"}},
      {{"-unknown", "KEY"}, {.authKey = L"KEY"}},
      {{"-update", "-rip", "/t"}, {.rip = true, .update = true, .targetDir = L"/t"}},
      {{"-", "/"}, {.authKey = L"/"}},
      {{""}, {}},
  };
  for (const WordsCase& c : cases) {
    std::string words;
    // The brackets make empty words such as "" visible in the trace.
    for (const char* w : c.words) words += std::string("[") + w + "] ";
    SCOPED_TRACE(words);
    Strong<AppParams> params = Start(c.words);
    EXPECT_EQ(params->elevated, c.expected.elevated);
    EXPECT_EQ(params->rip, c.expected.rip);
    EXPECT_EQ(params->update, c.expected.update);
    EXPECT_EQ(params->reinstall, c.expected.reinstall);
    EXPECT_EQ(params->droptemp, c.expected.droptemp);
    EXPECT_EQ(Std(params->targetDir), c.expected.targetDir);
    EXPECT_EQ(Std(AuthKey()), c.expected.authKey);
  }
}

// The words as the parser receives them, switches already without their "/" or "-".
TEST_F(ParseParamTest, SwitchesAndBareWords) {
  struct Case {
    std::vector<std::pair<const wchar_t*, bool>> words;  // text, isSwitch
    Switches expected;
  };
  const Case cases[] = {
      {{{L"UAC", true}}, {.elevated = true}},
      {{{L"UAC", false}}, {.elevated = true}},
      {{{L"uac", true}}, {}},
      {{{L"Update", true}, {L"x", false}}, {.authKey = L"x"}},
      {{{L"update", true}, {L"bogus", true}, {L"x", false}}, {.update = true, .targetDir = L"x"}},
      {{{L"authkey", true}, {L"reinstall", true}, {L"d", false}, {L"k", false}},
       {.reinstall = true, .targetDir = L"d", .authKey = L"k"}},
      {{{L"rip", true}, {L"r", true}}, {.rip = true}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    Strong<AppParams> params(new AppParams);
    CommandLineParams line(params.Get(), Wide(LauncherPath()));
    for (size_t w = 0; w < c.words.size(); ++w)
      line.ParseParam(c.words[w].first, c.words[w].second, w + 1 == c.words.size());
    EXPECT_EQ(params->elevated, c.expected.elevated);
    EXPECT_EQ(params->rip, c.expected.rip);
    EXPECT_EQ(params->update, c.expected.update);
    EXPECT_EQ(params->reinstall, c.expected.reinstall);
    EXPECT_EQ(Std(params->targetDir), c.expected.targetDir);
    EXPECT_EQ(Std(AuthKey()), c.expected.authKey);
  }
}

// The second constructor on the same record clears the switches and the target folder, and also
// the auth key, which is held outside the record.
TEST_F(ParseParamTest, ANewStartForgetsTheLastOne) {
  Strong<AppParams> params = Start({"-update", "/t", "-UAC", "-rip", "KEY"});
  ASSERT_TRUE(params->update && params->elevated && params->rip);
  ASSERT_EQ(Std(AuthKey()), L"KEY");
  CommandLineParams again(params.Get(), Wide(LauncherPath()));
  EXPECT_FALSE(params->update || params->elevated || params->rip);
  EXPECT_TRUE(params->targetDir.empty());
  EXPECT_TRUE(AuthKey().empty());
}

// Only exact names match: no case folding, no leading "-", no trailing space, and the empty string
// is unknown.
TEST(KnownSwitchTest, OnlyTheLauncherSwitchesCaseSensitively) {
  for (const wchar_t* name :
       {L"UAC", L"update", L"reinstall", L"droptemp", L"authkey", L"r", L"rip"})
    EXPECT_TRUE(CommandLineParams::IsKnownSwitch(name)) << Std(nstl::wstring(name));
  for (const wchar_t* name : {L"", L"uac", L"Update", L"R", L"home/u/game", L"-update", L"rip "})
    EXPECT_FALSE(CommandLineParams::IsKnownSwitch(name)) << Std(nstl::wstring(name));
}

}  // namespace
