/*
 * Tests LoadResString over the launcher's compiled string table, and the CMake script that
 * generates such tables. The first group checks lookups: known ids, absent or empty ids, the form
 * of the server and mirror strings a deployment replaces, and the pairing of each player-facing
 * text with its English copy at id + kEnglishTextOffset. The generated arrays are checked for
 * ascending ids and correct stored lengths. The TrickyStrings table is checked for texts that come
 * out exactly as written. Broken inputs are run through the generator in a child shell, checking
 * its exit status, its message and that no output file is left behind.
 */
#include "launcher/params/string_table.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace TrickyStrings {
// Defined outside this file; the generator test below reads it as a table built from tricky input.
extern const StringTable::Entry kEntries[];
extern const size_t kEntryCount;
}  // namespace TrickyStrings

namespace {

using TestSupport::TempDir;

// Copies nstl text into std::wstring so gtest can compare and print it. The size is passed
// explicitly rather than ending at a NUL.
std::wstring Std(const nstl::wstring& text) { return std::wstring(text.c_str(), text.size()); }

TEST(LoadResStringTest, GivesTheTextsOfTheTable) {
  struct Case {
    uint32_t id;
    const wchar_t* text;
  };
  const Case cases[] = {
      {128, L"Ombrel (%s)"},
      {134, L"Profiles/game.version"},
      {144, L"../"},
      {150, L"Corvane\\PatchSystem\\MainPatchDlg"},
      {159, L"Рабочий путь содержит недопустимый символ '#'"},
      {165, L"Найдены обновления до версии %s. Вы действительно хотите установить их?"},
      {167, L"/"},
      {600, L"0.359"},
  };
  for (const Case& c : cases) EXPECT_EQ(Std(LoadResString(c.id)), c.text) << "id " << c.id;
}

TEST(LoadResStringTest, MissingOrEmptyEntryGivesEmptyText) {
  // These ids probe the table's edges: 0, ids below the first entry, gaps such as 131 and 133, ids
  // past the last entry, and values beyond the 16-bit range the generator allows.
  for (uint32_t id : {0u, 127u, 131u, 133u, 166u, 601u, 65535u, UINT32_MAX})
    EXPECT_TRUE(LoadResString(id).empty()) << "id " << id;
}

// The update server's address and the download mirrors are the deployment's to replace (141,
// 142, 147): whatever it puts there must have the form the launcher reads, never particular
// values.
bool IsHostName(const std::wstring& host) {
  // 253 is the longest DNS name. A leading or trailing dot is refused.
  if (host.empty() || host.size() > 253 || host.front() == L'.' || host.back() == L'.') {
    return false;
  }
  for (wchar_t c : host) {
    // Only letters, digits, '-' and '.' pass, so a scheme, a slash or a blank fails the check.
    if (!std::iswalnum(c) && c != L'-' && c != L'.') return false;
  }
  return true;
}

bool IsPort(const std::wstring& text) {
  // The five-digit cap keeps wcstoul from overflowing before the range check. For example, "65536"
  // passes the cap but fails the range.
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of(L"0123456789") != std::wstring::npos) {
    return false;
  }
  const unsigned long port = std::wcstoul(text.c_str(), nullptr, 10);
  return port >= 1 && port <= 65535;
}

// A web-seed base: "http://" or "https://", a host, an optional port, a path ending in "/" (a
// file is fetched from base + torrent name + "/" + path).
bool IsMirror(const std::wstring& url) {
  size_t at = 0;
  if (url.compare(0, 7, L"http://") == 0) {
    at = 7;
  } else if (url.compare(0, 8, L"https://") == 0) {
    at = 8;
  } else {
    return false;
  }
  // The first '/' after the scheme ends the host. A base with no slash after the host, or no
  // trailing '/', is refused.
  const size_t slash = url.find(L'/', at);
  if (slash == std::wstring::npos || url.back() != L'/') return false;
  std::wstring host = url.substr(at, slash - at);
  const size_t colon = host.find(L':');
  // A port is split off and checked: ":99999" fails, while ":8443" passes and the host is cut back
  // to the name alone.
  if (colon != std::wstring::npos) {
    if (!IsPort(host.substr(colon + 1))) return false;
    host.resize(colon);
  }
  // ';' separates mirrors in string 147, so neither it nor whitespace may appear inside one
  // mirror.
  return IsHostName(host) && url.find_first_of(L" ;\t\r\n") == std::wstring::npos;
}

TEST(LoadResStringTest, DeploymentStringsHaveTheFormTheLauncherReads) {
  EXPECT_TRUE(IsHostName(Std(LoadResString(141)))) << "update host: " << Std(LoadResString(141));
  EXPECT_TRUE(IsPort(Std(LoadResString(142)))) << "update port: " << Std(LoadResString(142));
  // The mirror list may be empty (no mirrors); each piece between ";" is one mirror.
  const std::wstring mirrors = Std(LoadResString(147));
  // "A/;B/" gives the pieces "A/" and "B/". An empty string runs no iteration. A trailing ';'
  // moves begin to the size, so no empty piece is checked.
  for (size_t begin = 0; begin < mirrors.size();) {
    size_t end = mirrors.find(L';', begin);
    if (end == std::wstring::npos) end = mirrors.size();
    EXPECT_TRUE(IsMirror(mirrors.substr(begin, end - begin))) << mirrors.substr(begin, end - begin);
    begin = end + 1;
  }
}

// The form checks themselves, on what a deployment might write.
TEST(LoadResStringTest, TheFormChecksTellDeploymentValuesFromMistakes) {
  struct Case {
    bool (*check)(const std::wstring&);
    const wchar_t* text;
    bool good;
  };
  const Case cases[] = {
      {IsHostName, L"updates.mygame.net", true},
      {IsHostName, L"127.0.0.1", true},
      {IsHostName, L"", false},
      {IsHostName, L"http://updates.mygame.net", false},
      {IsHostName, L"updates.mygame.net/patch", false},
      {IsHostName, L"two words", false},
      {IsPort, L"80", true},
      {IsPort, L"65535", true},
      {IsPort, L"0", false},
      {IsPort, L"65536", false},
      {IsPort, L"8o", false},
      {IsMirror, L"http://cdn.mygame.net/ombrel/", true},
      {IsMirror, L"https://cdn.mygame.net:8443/", true},
      {IsMirror, L"http://cdn.mygame.net/ombrel", false},
      {IsMirror, L"ftp://cdn.mygame.net/", false},
      {IsMirror, L"http:///ombrel/", false},
      {IsMirror, L"http://cdn.mygame.net:99999/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.check(c.text), c.good) << c.text;
}

TEST(LoadResStringTest, SupportAddressFollowsTheHandshakeMessage) {
  std::wstring text = Std(LoadResString(151));
  const std::wstring prefix =
      L"Внимание! Произошла критическая ошибка в работе java-модуля. Информацию по методике "
      L"решения данной проблемы Вы можете получить по адресу: ";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
  EXPECT_EQ(text.compare(prefix.size(), 8, L"https://"), 0);
}

// Every message box and file dialog text stands in both languages, each wholly in its own, with
// the same places for what is filled in.
TEST(LoadResStringTest, EveryTextThePlayerReadsStandsInBothLanguages) {
  // U+0400 to U+04FF is the Cyrillic block; one such character marks a text as Russian.
  auto cyrillic = [](const std::wstring& text) {
    return std::any_of(text.begin(), text.end(),
                       [](wchar_t c) { return c >= 0x400 && c <= 0x4FF; });
  };
  auto marks = [](const std::wstring& text) {
    size_t count = 0;
    // The search resumes two characters after each match, so "%s%s" counts as two.
    for (size_t at = text.find(L"%s"); at != std::wstring::npos; at = text.find(L"%s", at + 2))
      ++count;
    return count;
  };
  // For each player-facing id, the English copy must exist, the own text must contain Cyrillic,
  // the English text must contain none, and both must hold the same number of %s.
  for (uint32_t id : {132u, 143u, 148u, 149u, 151u, 159u, 160u, 161u, 162u, 163u, 164u, 165u}) {
    const std::wstring own = Std(LoadResString(id));
    const std::wstring english = Std(LoadResString(id + kEnglishTextOffset));
    ASSERT_FALSE(english.empty()) << id;
    EXPECT_TRUE(cyrillic(own)) << id;
    EXPECT_FALSE(cyrillic(english)) << id;
    EXPECT_EQ(marks(own), marks(english)) << id;
  }
  // One support address for both.
  const std::wstring russian = Std(LoadResString(151));
  const std::wstring english = Std(LoadResString(151 + kEnglishTextOffset));
  EXPECT_EQ(russian.substr(russian.find(L"https://")), english.substr(english.find(L"https://")));
}

TEST(StringTableTest, EntriesAscendAndTheirLengthsMatch) {
  // Ids must strictly ascend, so no id appears twice. Each stored length must equal wcslen, so no
  // NUL can hide inside a text.
  for (size_t i = 0; i < StringTable::kEntryCount; ++i) {
    const StringTable::Entry& e = StringTable::kEntries[i];
    if (i > 0) {
      EXPECT_LT(StringTable::kEntries[i - 1].id, e.id);
    }
    EXPECT_EQ(std::wcslen(e.text), e.length) << "id " << e.id;
  }
}

TEST(StringTableGeneratorTest, TextsComeOutExactlyAsWritten) {
  struct Case {
    uint32_t id;
    const wchar_t* text;
  };
  const Case expected[] = {
      {1, L"plain"},
      {2, L"tab separated"},
      {3, L"leading zeros"},
      {4, L"back\\slash \"quoted\" \\n not an escape"},
      {5, L"Ф1a ÿF é0"},
      {6, L"😀7"},
      {7, L";semi;colons; ${var} @at@ [x] \?\?= #hash"},
      {8, L" two blanks and trailing blanks  "},
      {9, L""},
      {10, L""},
      {11, L"crlf"},
      {12, L"last line without a line feed"},
  };
  // The entry count must match exactly, so an input line that was dropped or added shows up here.
  ASSERT_EQ(TrickyStrings::kEntryCount, std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const StringTable::Entry& e = TrickyStrings::kEntries[i];
    EXPECT_EQ(e.id, expected[i].id);
    // Ids 9 and 10 both expect empty text, checked through the stored length as well as through
    // wcslen.
    EXPECT_EQ(std::wstring(e.text, e.length), expected[i].text) << "id " << e.id;
    EXPECT_EQ(std::wcslen(e.text), e.length) << "id " << e.id;
  }
}

TEST(StringTableGeneratorTest, RefusesBrokenTables) {
  struct Case {
    std::string bytes;
    const char* message;
  };
  // Each case pairs an input with a piece of the message the generator must print. The two
  // truncated cases differ only in the final line feed, and a file holding only a comment counts
  // as an empty table.
  const Case cases[] = {
      {"2 a\n1 b\n", "txt:2: id 1 does not follow 2"},
      {"1 a\n1 b\n", "txt:2: id 1 does not follow 1"},
      {"x text\n", "txt:1: a line must start with a decimal id"},
      {"1text\n", "txt:1: the id must be followed by one blank or tab"},
      {"65536 a\n", "txt:1: id 65536 is out of range"},
      {"1 \xC0\x80\n", "txt:1: text is not UTF-8"},
      {"1 ok\n2 \xE0\x80\x80\n", "txt:2: text is not UTF-8 (overlong"},
      {"1 \xED\xA0\x80\n", "txt:1: text is not UTF-8 (surrogate"},
      {"1 \xF4\x90\x80\x80\n", "txt:1: text is not UTF-8 (surrogate or out-of-range"},
      {"1 \xD0\n", "txt:1: text is not UTF-8 (truncated"},
      {"1 \xD0", "txt:1: text is not UTF-8 (truncated"},
      {std::string("1 a\0b\n", 6), "txt:1: NUL byte"},
      {"# only a comment\n", "the string table has no entries"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string input = dir.Write("table.txt", c.bytes);
    std::string output = dir / "out.cpp";
    std::string log = dir / "log";
    // Every path is single-quoted for the shell, and both output streams go to the log file.
    std::string command = std::string("'") + LAUNCHER_CMAKE_COMMAND + "' '-DINPUT=" + input +
                          "' '-DOUTPUT=" + output + "' -P '" + STRING_TABLE_GENERATOR + "' >'" +
                          log + "' 2>&1";
    // std::system returns -1 when no child could be run; otherwise it returns a wait status, read
    // here with WIFEXITED and WEXITSTATUS.
    int status = std::system(command.c_str());
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << c.message;
    std::string text = TempDir::Read(log);
    // CMake wraps long messages; compare with the line breaks and indents taken out.
    std::string joined;
    // Each line feed and the spaces after it become one space, so "a\n   b" reads "a b".
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
        joined += ' ';
      } else {
        joined += text[i];
      }
    }
    EXPECT_NE(joined.find(c.message), std::string::npos) << joined;
    // A refused table must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(output)) << c.message;
  }
}

}  // namespace
