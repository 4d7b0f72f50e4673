#pragma once
// The RSA public key (DER) that format-5 game version files must be signed for. Chosen when the
// build is configured (LAUNCHER_VERSION_KEY).

namespace Game {

const unsigned char* VersionPublicKey();
unsigned long VersionPublicKeySize();

}  // namespace Game
