/*
 * Tests PatchHandover, which lets a later start judge an update handed to the patch program. Write
 * and Take store and consume a note holding the from and to versions and a log offset. TextSince
 * reads the part of the log written after that offset, ReasonIn picks the failure reason out of
 * it, and Judge compares the installed version with the note.
 */
#include "launcher/flow/patchapply/patch_handover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/wide_text.h"

namespace {

using TestSupport::TempDir;
using TestSupport::Wide;

// Copies by size in both directions between std::string and nstl::string, so every byte of the log
// reaches ReasonIn.
std::string Reason(const std::string& log) {
  return PatchHandover::ReasonIn(nstl::string(log.c_str(), log.size())).c_str();
}

// The reason is the text after the last "not applied: " mark, up to the line end; later lines
// without the mark do not clear it. Control bytes such as tab, ESC and CR are removed, but the
// printable rest stays. The cap is 300 bytes: 299 'y' followed by a two-byte letter would reach
// 301, so the letter is dropped whole.
TEST(PatchHandoverTest, TheReasonIsTheLastThePatchProgramGave) {
  const std::string longReason(400, 'x');
  struct Case {
    const char* what;
    std::string log, reason;
  } cases[] = {
      {"none given", "applied 2 patches\n", ""},
      {"an empty log", "", ""},
      {"one line, with what comes before the mark",
       "2025-01-01 10:00:00 SyncVersion.exe: not applied: can't write data/a.pak: Permission "
       "denied\n",
       "can't write data/a.pak: Permission denied"},
      {"the last of several", "not applied: first\nnot applied: second\nsomething else\n",
       "second"},
      {"no line end at the end", "not applied: cut off", "cut off"},
      {"control characters dropped", "not applied: a\tb\x1b[1mc\r\n", "ab[1mc"},
      {"cut at 300 bytes", "not applied: " + longReason + "\n", std::string(300, 'x')},
      // A character is never cut in two: 299 bytes, then two bytes of one letter.
      {"cut on a character", "not applied: " + std::string(299, 'y') + "\xc3\xa9z\n",
       std::string(299, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Reason(c.log), c.reason);
  }
}

// Only an exact match decides: the "to" version means installed and the "from" version means not
// installed. Anything else, such as the midway 1.1, stays unknown.
TEST(PatchHandoverTest, TheOutcomeFollowsTheInstalledVersion) {
  PatchHandover::Note note;
  note.from = "1.0";
  note.to = "1.2";
  EXPECT_EQ(PatchHandover::Judge(note, "1.2"), PatchHandover::Outcome::kInstalled);
  EXPECT_EQ(PatchHandover::Judge(note, "1.0"), PatchHandover::Outcome::kNotInstalled);
  EXPECT_EQ(PatchHandover::Judge(note, "1.1"), PatchHandover::Outcome::kUnknown);
}

// The note is read once, whatever it holds; only a whole one is believed.
TEST(PatchHandoverTest, TheNoteIsTakenOnceAndOnlyAWholeOneCounts) {
  TempDir dir;
  const nstl::wstring folder = Wide(dir / "Patches");
  PatchHandover::Note note;
  note.from = "1.0";
  note.to = "1.2";
  // The value exceeds 32 bits, so the round trip proves that the offset is kept whole.
  note.logOffset = 12345678901ull;
  ASSERT_TRUE(PatchHandover::Write(folder, note));
  PatchHandover::Note read;
  ASSERT_TRUE(PatchHandover::Take(folder, &read));
  EXPECT_EQ(std::string(read.from.c_str()), "1.0");
  EXPECT_EQ(std::string(read.to.c_str()), "1.2");
  EXPECT_EQ(read.logOffset, 12345678901ull);
  // Take removes the note, so a second Take finds nothing.
  EXPECT_FALSE(PatchHandover::Take(folder, &read));

  // A note with no log line, a negative offset, or trailing non-digits is refused, and the file is
  // still removed.
  for (const char* text :
       {"from=1.0\nto=1.2\n", "from=1.0\nto=1.2\nlog=-4\n", "from=1.0\nto=1.2\nlog=12a\n"}) {
    SCOPED_TRACE(text);
    dir.Write("Patches/patching.handed", text);
    EXPECT_FALSE(PatchHandover::Take(folder, &read));
    EXPECT_FALSE(std::filesystem::exists(dir / "Patches/patching.handed"));
  }
  // A newline inside a version would smuggle in a "log=" line, so Write refuses it.
  note.to = "1.2\nlog=0";
  EXPECT_FALSE(PatchHandover::Write(folder, note)) << "a version is one line";
}

// Only what the log received after the hand-over counts, and at most its last 64 KiB.
TEST(PatchHandoverTest, OnlyTheLogWrittenSinceTheHandOverIsRead) {
  TempDir dir;
  // The first line is 25 bytes and "new line\n" is 9, for 34 in all.
  const std::string path = dir.Write("patching.log", "old: not applied: before\nnew line\n");
  const nstl::string log(path.c_str());
  EXPECT_EQ(std::string(PatchHandover::TextSince(log, 25).c_str()), "new line\n");
  EXPECT_EQ(PatchHandover::TextSince(log, 34).size(), 0u);
  // A log begun anew is shorter than at the hand-over: all of it is new.
  EXPECT_EQ(PatchHandover::TextSince(log, 1000).size(), 34u);
  // With over 100000 bytes written since offset 0, only the tail is returned, and the final reason
  // still sits within it.
  dir.Write("patching.log", std::string(100000, 'a') + "not applied: the end\n");
  nstl::string tail = PatchHandover::TextSince(log, 0);
  EXPECT_EQ(tail.size(), PatchHandover::kMaxLogTailBytes);
  EXPECT_EQ(std::string(PatchHandover::ReasonIn(tail).c_str()), "the end");
  // A missing log reads as empty.
  EXPECT_EQ(PatchHandover::TextSince(nstl::string((dir / "none.log").c_str()), 0).size(), 0u);
}

}  // namespace
