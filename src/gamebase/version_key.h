#pragma once
// The RSA public key (DER) that format-5 game version files must be signed for. Chosen when the
// build is configured (LAUNCHER_VERSION_KEY).

#include <string>

namespace Game {

const unsigned char* VersionPublicKey();
unsigned long VersionPublicKeySize();
// The key's id in messages: the first 8 bytes of the SHA-1 of its DER, in hex (what
// "openssl dgst -sha1 <public key der>" starts with).
std::string VersionKeyId();

}  // namespace Game
