#pragma once
// The cipher that hides the player's password in the game's environment ("a_password"). The
// key is rebuilt from the launcher's process id, which the game sees as its parent's, so it is
// never stored or passed on. The cipher is XXTEA with arithmetic right shifts (they copy the
// sign bit), the variant the game deciphers with.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nstl/string.h"
#include "nstl/vector.h"

namespace Game {

// The four key words for a process id:
//   key[0] = id XOR 0x4B4F4C56
//   key[1] = (id rotated left by 8) * 0x85EBCA6B
//   key[2] = (NOT id) + 0x7F4A7C15
//   key[3] = (id rotated right by 13) XOR 0xC2B2AE35
// all modulo 2^32. The game builds the same words from its parent's id.
void PasswordKey(uint32_t processId, uint32_t key[4]);

// The text's UTF-16 code units two to a word, the first of each pair in the low half; at least
// two words, the rest zero. A character above U+FFFF takes two units (a surrogate pair).
nstl::vector<uint32_t> PackWideToWords(const nstl::wstring& text);

// Enciphers `n` words in place. Fewer than two words is a caller's fault: it warns, and an
// empty block is left alone.
void XxteaEncrypt(const uint32_t key[4], uint32_t* words, size_t n);

// "%08X" for each word, in order.
nstl::string WordsToHex(const nstl::vector<uint32_t>& words);

// The password packed, enciphered under the key of `processId` and written as hexadecimal
// digits: 8 × max(2, ceil(units / 2)) characters.
nstl::wstring EncodePassword(const nstl::wstring& password, uint32_t processId);
// Under the key of this process, for the game it starts.
nstl::wstring EncodePassword(const nstl::wstring& password);

// The entries the game's environment gets for the player: "a_login=<login>" and
// "a_password=<EncodePassword(password)>" in UTF-8, or none for an empty login. They go into
// the game's start only, never into the launcher's own environment.
std::vector<std::string> GameCredentialEnvironment(const nstl::wstring& login,
                                                   const nstl::wstring& password);

}  // namespace Game
