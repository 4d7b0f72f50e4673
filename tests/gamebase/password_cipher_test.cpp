#include "gamebase/password_cipher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/warnings.h"
#include "support/wide_text.h"

namespace {

using Game::EncodePassword;
using Game::PackWideToWords;
using Game::WordsToHex;
using Game::XxteaEncrypt;
using TestSupport::Utf8;

std::string Hex(const nstl::vector<uint32_t>& words) {
  const nstl::string hex = WordsToHex(words);
  return std::string(hex.c_str(), hex.size());
}

nstl::vector<uint32_t> Words(std::initializer_list<uint32_t> list) {
  nstl::vector<uint32_t> words;
  for (uint32_t w : list) words.push_back(w);
  return words;
}

TEST(PasswordCipherTest, KeyComesFromTheProcessId) {
  uint32_t key[4];
  Game::PasswordKey(1234, key);
  EXPECT_EQ(key[0], 0x4B4F4884u);
  EXPECT_EQ(key[1], 0x95B7C600u);
  EXPECT_EQ(key[2], 0x7F4A7742u);
  EXPECT_EQ(key[3], 0xE422AE35u);
}

TEST(PasswordCipherTest, PacksUtf16UnitsTwoToAWord) {
  struct Case {
    const wchar_t* text;
    const char* hex;
  } cases[] = {
      {L"", "0000000000000000"},
      {L"abc", "0062006100000063"},
      {L"abcd", "0062006100640063"},
      {L"abcde", "006200610064006300000065"},
      // U+1F600 is the pair D83D DE00: the pair straddles the two words.
      {L"p\U0001F600x", "D83D00700078DE00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(PackWideToWords(c.text)), c.hex) << Utf8(c.text);
  }
}

// Reference values of the sign-copying variant, worked out independently of this code. The
// published cipher (logical shifts) gives other results for the same input, e.g. 005625C2
// F8F85ECD for the first row.
TEST(PasswordCipherTest, EnciphersWithArithmeticShifts) {
  const uint32_t key[4] = {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210};
  struct Case {
    nstl::vector<uint32_t> words;
    const char* hex;
  } cases[] = {
      {Words({0, 0}), "E473D3D36FA00860"},
      {Words({0x80000000, 0xFFFFFFFF, 0x12345678}), "78418065AF32905E0D6279D8"},
      {Words({1, 2, 3, 4, 5, 6, 7}), "1D0D7B13ECED6C3247BBDA87B4BF74450E0A3BFFDBDE8C05C0C1D670"},
  };
  for (Case& c : cases) {
    XxteaEncrypt(key, c.words.data(), c.words.size());
    EXPECT_EQ(Hex(c.words), c.hex);
  }
}

TEST(PasswordCipherTest, EncodesPasswordsUnderTheKeyOfAProcessId) {
  struct Case {
    const wchar_t* password;
    const char* hex;
  } cases[] = {
      {L"", "4622CA5842DD47D2"},  // two enciphered zero words
      {L"abc", "12873092D6FDABB0"},
      {L"abcd", "4886CEC945DFA030"},
      {L"abcde", "44D77F37D81A6C968F8EEBD5"},
      {L"p\U0001F600x", "E8BF4B245F78619D"},
      // 0x8000 in a high half makes the word negative.
      {L"\u8000\uFFFF", "BDFB836F3EA6B2E1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8(EncodePassword(c.password, 1234)), c.hex) << Utf8(c.password);
  }
}

TEST(PasswordCipherTest, OwnProcessIdIsTheDefaultKey) {
  EXPECT_EQ(Utf8(EncodePassword(L"secret")), Utf8(EncodePassword(L"secret", getpid())));
  EXPECT_NE(Utf8(EncodePassword(L"secret", 1234)), Utf8(EncodePassword(L"secret", 1235)));
}

TEST(PasswordCipherTest, ShortBlocksWarnAndEmptyOnesStayUntouched) {
  const uint32_t key[4] = {1, 2, 3, 4};
  uint32_t word = 0x11111111;
  TestSupport::WarningCapture capture;
  XxteaEncrypt(key, &word, 0);
  EXPECT_EQ(word, 0x11111111u);
  XxteaEncrypt(key, &word, 1);
  EXPECT_NE(word, 0x11111111u);
  const std::string out = capture.Finish();
  EXPECT_NE(out.find("fewer than two words"), std::string::npos) << out;
}

TEST(PasswordCipherTest, CredentialsOnlyWithALogin) {
  EXPECT_TRUE(Game::GameCredentialEnvironment(L"", L"pw").empty());
  const std::vector<std::string> entries =
      Game::GameCredentialEnvironment(L"\u0418\u0433\u0440\u043E\u043A", L"");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "a_login=\xD0\x98\xD0\xB3\xD1\x80\xD0\xBE\xD0\xBA");
  EXPECT_EQ(entries[1], "a_password=" + Utf8(EncodePassword(L"", getpid())));
  EXPECT_EQ(entries[1].size(), std::string("a_password=").size() + 16);
}

}  // namespace
