/*
 * Turns a password into the hexadecimal text the game receives in its environment. The password's
 * UTF-16 units are packed into 32-bit words, enciphered in place with an XXTEA variant under a key
 * derived from a process id, and written as uppercase hex. EncodePassword runs those steps in that
 * order. GameCredentialEnvironment pairs the result with the login as two environment entries.
 */
#include "gamebase/password_cipher.h"

#include <unistd.h>

#include "basic/str_proc.h"
#include "nstl/diag.h"

namespace Game {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

// Expects bits from 1 to 31; the callers here pass 8 and 19.
uint32_t RotateLeft(uint32_t value, unsigned bits) {
  return (value << bits) | (value >> (32 - bits));
}

// The sign-copying shift of the game's variant (defined behaviour since C++20).
uint32_t ShiftRightArithmetic(uint32_t value, unsigned bits) {
  // Converting to int32_t makes >> copy the sign bit, so 0x80000000 shifted by 5 gives 0xFC000000.
  return uint32_t(int32_t(value) >> bits);
}

uint32_t Mix(uint32_t y, uint32_t z, uint32_t sum, uint32_t keyWord) {
  return ((ShiftRightArithmetic(z, 5) ^ (y << 2)) + (ShiftRightArithmetic(y, 3) ^ (z << 4))) ^
         ((sum ^ y) + (keyWord ^ z));
}

}  // namespace

void PasswordKey(uint32_t processId, uint32_t key[4]) {
  key[0] = processId ^ 0x4B4F4C56u;
  key[1] = RotateLeft(processId, 8) * 0x85EBCA6Bu;
  key[2] = ~processId + 0x7F4A7C15u;
  // A left rotation by 32 - 13 = 19 equals the right rotation by 13 that the header describes.
  key[3] = RotateLeft(processId, 32 - 13) ^ 0xC2B2AE35u;
}

nstl::vector<uint32_t> PackWideToWords(const nstl::wstring& text) {
  const nstl::vector<uint16_t> units = StrProc::WideToUtf16Units(text);
  // Two units per word, rounded up, with at least two words. A 3-unit password gives 2 words, a
  // 5-unit one gives 3, and an empty one gives 2 zero words.
  size_t count = (units.size() + 1) / 2;
  if (count < 2) count = 2;
  nstl::vector<uint32_t> words(count, 0u);
  for (size_t i = 0; i < units.size(); ++i) {
    // Even-indexed units go into the low half of word i / 2 and odd-indexed units into its high
    // half.
    words[i / 2] |= uint32_t(units[i]) << (i % 2 == 0 ? 0 : 16);
  }
  return words;
}

void XxteaEncrypt(const uint32_t key[4], uint32_t* words, size_t n) {
  if (n < 2) {
    DIAG_WARN("XxteaEncrypt: fewer than two words");
    // A single word still enciphers; there is no last word to start from in an empty block.
    if (n == 0 || !words) return;
  }
  // Fewer words get more cycles: 2 words give 6 + 26 = 32 cycles, and 10 words give 6 + 5 = 11.
  unsigned cycles = unsigned(6 + 52 / n);
  uint32_t sum = 0;
  uint32_t z = words[n - 1];
  while (cycles-- > 0) {
    sum += kDelta;
    const uint32_t e = (sum >> 2) & 3;
    for (size_t p = 0; p + 1 < n; ++p) {
      const uint32_t y = words[p + 1];
      z = words[p] += Mix(y, z, sum, key[(p & 3) ^ e]);
    }
    const uint32_t y = words[0];
    // The last word takes the already updated first word as its y, which closes the ring of
    // updates within each cycle.
    z = words[n - 1] += Mix(y, z, sum, key[((n - 1) & 3) ^ e]);
  }
}

// Each word becomes eight uppercase digits, most significant nibble first, so 0x1A gives
// "0000001A".
nstl::string WordsToHex(const nstl::vector<uint32_t>& words) {
  static const char kDigits[] = "0123456789ABCDEF";
  nstl::string hex;
  hex.reserve(words.size() * 8);
  for (uint32_t word : words) {
    for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(kDigits[(word >> shift) & 0xF]);
  }
  return hex;
}

nstl::wstring EncodePassword(const nstl::wstring& password, uint32_t processId) {
  uint32_t key[4];
  PasswordKey(processId, key);
  nstl::vector<uint32_t> words = PackWideToWords(password);
  XxteaEncrypt(key, words.data(), words.size());
  const nstl::string hex = WordsToHex(words);
  // Hexadecimal digits only: widening is a plain copy.
  nstl::wstring wide;
  wide.reserve(hex.size());
  for (char digit : hex) wide.push_back(wchar_t(digit));
  return wide;
}

nstl::wstring EncodePassword(const nstl::wstring& password) {
  // getpid gives this launcher's own id; the game rebuilds the key from its parent's id, so this
  // form belongs in the process that starts the game.
  return EncodePassword(password, uint32_t(getpid()));
}

std::vector<std::string> GameCredentialEnvironment(const nstl::wstring& login,
                                                   const nstl::wstring& password) {
  // An empty login yields no entries, even when a password is given.
  if (login.empty()) return {};
  nstl::string loginText, passwordText;
  StrProc::WideToMultiByte(&loginText, login);
  StrProc::WideToMultiByte(&passwordText, EncodePassword(password));
  return {"a_login=" + std::string(loginText.c_str(), loginText.size()),
          "a_password=" + std::string(passwordText.c_str(), passwordText.size())};
}

}  // namespace Game
