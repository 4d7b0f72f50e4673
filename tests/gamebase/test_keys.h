#pragma once
// The demo key pair of the source tree, and whether this build verifies with its public key.

#include <cstring>
#include <string>

#include "gamebase/version_key.h"
#include "support/temp_dir.h"

namespace GameTest {

inline std::string DemoKeyPath(const char* name) {
  return std::string(LAUNCHER_SOURCE_DIR) + "/tools/demo_keys/" + name;
}
inline std::string DemoPrivateKey() {
  return TestSupport::TempDir::Read(DemoKeyPath("version_private.der"));
}
inline std::string DemoPublicKey() {
  return TestSupport::TempDir::Read(DemoKeyPath("version_public.der"));
}
// Signed files made here load only when the build kept the demo verification key.
inline bool BuiltInKeyIsDemo() {
  std::string demo = DemoPublicKey();
  return !demo.empty() && demo.size() == Game::VersionPublicKeySize() &&
         std::memcmp(demo.data(), Game::VersionPublicKey(), demo.size()) == 0;
}

}  // namespace GameTest
