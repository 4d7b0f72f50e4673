// Writes the demo game's signed version file:
//   make_demo_game <output file> <version> <private key (DER)>
// The file is the format the launcher reads, signed with the demo key pair of tools/demo_keys.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/game_version_writer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <output> <version> <private key der>\n", argv[0]);
    return 2;
  }
  std::ifstream keyFile(argv[3], std::ios::binary);
  std::string key((std::istreambuf_iterator<char>(keyFile)), std::istreambuf_iterator<char>());
  if (key.empty()) {
    std::fprintf(stderr, "can't read the key %s\n", argv[3]);
    return 1;
  }
  std::string file = TestSupport::MakeVersion5(argv[2], {}, key);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "can't write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
