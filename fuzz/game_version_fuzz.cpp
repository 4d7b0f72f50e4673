// Game version files of both formats from untrusted bytes. The first byte picks what the rest
// is: 0 a whole format-4 file, 1 a format-4 body (past its CRC and hash), 2 a whole format-5
// file, 3 a format-5 body (past its signature). A file that loads is then checked against a
// root that does not exist, which walks every folder and entry name.
#include <cstddef>
#include <cstdint>

#include "gamebase/game_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (64u << 20)) return 0;
  int mode = data[0] % 4;
  const uint8_t* rest = data + 1;
  uint32_t restSize = uint32_t(size - 1);
  nstl::string root("/nonexistent-game-root/");
  Strong<Game::GameVersionBase> version;
  bool loaded = false;
  if (mode < 2) {
    Strong<Game::GameVersion4> v4(new Game::GameVersion4(root));
    v4->SetContentMask(data[0] >> 2);
    loaded = mode == 0 ? v4->Parse(rest, restSize) : v4->ParseBody(rest, restSize);
    version = v4;
  } else {
    Strong<Game::GameVersion5> v5(new Game::GameVersion5(root));
    v5->SetContentMask(data[0] >> 2);
    loaded = mode == 2 ? v5->Parse(rest, restSize) : v5->ParseBody(rest, restSize);
    version = v5;
  }
  if (loaded) {
    uint32_t count = 0;
    for (const auto& folder : version->GetFolders()) count += uint32_t(folder->contents.size());
    if (count != version->GetContentCount()) __builtin_trap();
    nstl::string failed;
    version->Check(&failed, (data[0] & 4) != 0);
  }
  return 0;
}
