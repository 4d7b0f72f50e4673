/*
 * Checks the text file that serves as a registry here: dword and string values under
 * backslash-separated keys, kept in an ini-like file beneath the user's configuration folder. The
 * fixture points XDG_CONFIG_HOME at a fresh temporary folder for each test and restores it
 * afterwards, so every test starts with no file. The tests cover round trips, lookup that ignores
 * case, refusal of names that would break the file's syntax, tolerance of damaged lines, and the
 * fallback to HOME.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace {

class RegistryStore : public testing::Test {
 protected:
  // Remembers whether the variable was set at all, because an unset variable and a set one must be
  // restored differently.
  void SetUp() override {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

  TestSupport::TempDir dir_;
  std::string old_;
  bool hadOld_ = false;
};

const char kKey[] = "Corvane\\PatchSystem\\MainPatchDlg";

TEST_F(RegistryStore, ValuesSurviveInTheUsersConfigurationFolder) {
  EXPECT_EQ(Platform::RegistryStorePath(), dir_.Path() + "/launcher/registry.ini");
  uint32_t value = 7;
  EXPECT_FALSE(Platform::ReadRegistryDword(kKey, "hPos", &value));  // no file yet
  // A failed read leaves the output untouched, so a caller can preset a default.
  EXPECT_EQ(value, 7u);

  ASSERT_TRUE(Platform::WriteRegistryDword(kKey, "hPos", 120));
  ASSERT_TRUE(Platform::WriteRegistryDword(kKey, "vPos", 0xFFFFFFFF));
  ASSERT_TRUE(Platform::WriteRegistryString("Software\\Other", "DisplayIcon",
                                            "/opt/game/icon.png\nsecond line \\ back"));
  ASSERT_TRUE(Platform::WriteRegistryDword(kKey, "hPos", 121));  // replaced in place

  // Keys and names ignore letter case, as the system's registry does.
  EXPECT_TRUE(Platform::ReadRegistryDword("corvane\\patchsystem\\mainpatchdlg", "HPOS", &value));
  EXPECT_EQ(value, 121u);
  EXPECT_TRUE(Platform::ReadRegistryDword(kKey, "vPos", &value));
  // 0xFFFFFFFF is stored as all 32 bits and read back unchanged; taken as a signed value it is -1.
  EXPECT_EQ(static_cast<int32_t>(value), -1);
  std::string text;
  EXPECT_TRUE(Platform::ReadRegistryString("Software\\Other", "DisplayIcon", &text));
  EXPECT_EQ(text, "/opt/game/icon.png\nsecond line \\ back");
  // The other kind, or another key, is not there.
  EXPECT_FALSE(Platform::ReadRegistryString(kKey, "hPos", &text));
  EXPECT_FALSE(Platform::ReadRegistryDword("Software\\Other", "hPos", &value));

  // Whole lines only: a value never breaks the file's lines.
  std::string file = TestSupport::TempDir::Read(Platform::RegistryStorePath());
  // 121 is written as eight hex digits, 00000079, directly after its section header.
  EXPECT_NE(file.find("[Corvane\\PatchSystem\\MainPatchDlg]\nhPos=dword:00000079\n"),
            std::string::npos)
      << file;
  // The newline inside the string value is stored escaped, so the raw text never holds it.
  EXPECT_EQ(file.find("icon.png\n"), std::string::npos) << file;
}

TEST_F(RegistryStore, RefusesNamesThatWouldBreakTheFile) {
  uint32_t value;
  EXPECT_FALSE(Platform::WriteRegistryDword("Key\nInjected", "hPos", 1));
  EXPECT_FALSE(Platform::WriteRegistryDword("Key]", "hPos", 1));
  EXPECT_FALSE(Platform::WriteRegistryDword("", "hPos", 1));
  EXPECT_FALSE(Platform::WriteRegistryDword("Key", "a=b", 1));
  EXPECT_FALSE(Platform::WriteRegistryDword("Key", "a\rb", 1));
  // An embedded NUL counts as a bad character too, so the name is built with its explicit length
  // of three.
  EXPECT_FALSE(Platform::WriteRegistryDword("Key", std::string("a\0b", 3), 1));
  EXPECT_FALSE(Platform::ReadRegistryDword("Key", "a=b", &value));
}

TEST_F(RegistryStore, ToleratesAForeignOrDamagedFile) {
  dir_.Write("launcher/registry.ini",
             "garbage line\n[Key]\nbad\nhPos=dword:zz\nvPos=dword:123456789\nw=dword:00000010\r\n"
             "[]\nx=dword:1\n");
  uint32_t value = 0;
  // hPos has digits that are not hex and is skipped; the line before any section, the line without
  // '=' and the empty section name are passed over as well.
  EXPECT_FALSE(Platform::ReadRegistryDword("Key", "hPos", &value));
  EXPECT_FALSE(Platform::ReadRegistryDword("Key", "vPos", &value));  // more than 32 bits
  // The CRLF ending of this line does not stop 00000010 from reading as 16.
  EXPECT_TRUE(Platform::ReadRegistryDword("Key", "w", &value));
  EXPECT_EQ(value, 16u);
  // Writing keeps what could be read.
  EXPECT_TRUE(Platform::WriteRegistryDword("Key", "n", 5));
  EXPECT_TRUE(Platform::ReadRegistryDword("Key", "w", &value));
  EXPECT_EQ(value, 16u);
}

TEST_F(RegistryStore, FallsBackToHomeForARelativeConfigurationFolder) {
  setenv("XDG_CONFIG_HOME", "relative/folder", 1);
  const char* home = std::getenv("HOME");
  // Only checked when HOME is absolute; the relative XDG_CONFIG_HOME is not used.
  if (home && home[0] == '/') {
    EXPECT_EQ(Platform::RegistryStorePath(), std::string(home) + "/.config/launcher/registry.ini");
  }
}

}  // namespace
