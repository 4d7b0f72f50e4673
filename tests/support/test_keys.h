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
// A 512-bit RSA private key (PKCS #8 DER), too short to sign version files with.
inline std::string ShortPrivateKey() {
  static const char kHex[] =
      "3082013a020100024100ac09c6a27cee8ade01295915ec54e68f91fd9a5c9e11635f5e3310644d8bbfb36d14f7"
      "1256893b206dbbc7b41c5e41572a63d040017ecbaed22fb8ba82aa2951020301000102402915048c14cd59f7fd"
      "cb03ed0a4c93ea40f090860171218bca90e31f30ad688f69c98b6c87973b788f0ee7ce217541e13aa914185b4c"
      "643f91a6da686fe46ee9022100e10dd8c7d648893d323edeaa4c2a9dfaacae52946d4cbd9022cf8f0991f3cb9b"
      "022100c3b1b5ed4709741756fa53f8072c8cb6cf65189eed879d2fa226cfb3b758fb83022100c96af91f30face"
      "4904d51bb7525fb9f005e826644cc627c9fe3dc10891a59e0d02205c8d28a07e8f3f0366d45f70175c7f745a23"
      "d3001f109b4b92e1ce2b8dd41ca702204013204bb335ce8e7eb865b8c7d565b35e72b48d3e3c90cb3d53b3df4d"
      "f1403d";
  std::string der;
  for (size_t i = 0; kHex[i] && kHex[i + 1]; i += 2) {
    der.push_back(static_cast<char>(std::stoi(std::string(kHex + i, 2), nullptr, 16)));
  }
  return der;
}

// Signed files made here load only when the build kept the demo verification key.
inline bool BuiltInKeyIsDemo() {
  std::string demo = DemoPublicKey();
  return !demo.empty() && demo.size() == Game::VersionPublicKeySize() &&
         std::memcmp(demo.data(), Game::VersionPublicKey(), demo.size()) == 0;
}

}  // namespace GameTest
