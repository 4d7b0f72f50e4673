#!/usr/bin/env bash
# Builds the launcher if needed (build/demo: Debug, no sanitizers), prepares a demo game folder
# (build/demo-game: "bin" with the launcher and the stand-ins of the patch program, the launch
# plug-in and the game, a signed "Profiles/game.version", "Profiles/Launcher.cfg" pointing at a
# local demo update server), writes the update server's documents into build/demo-server (they
# say the demo game is current), serves that folder on 127.0.0.1 and starts the launcher there.
# Without a display it runs under Xvfb and saves the window's picture as
# build/demo-game/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install-deps.sh

BUILD=${BUILD_DIR:-build/demo}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE=OFF \
  -DLAUNCHER_TSAN=OFF -DLAUNCHER_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target launcher_exe sync_version obgame loopback_http_server make_demo_game \
  make_demo_server kolvlaunchapi

GAME=$ROOT/build/demo-game
SERVER_FOLDER=$ROOT/build/demo-server
mkdir -p "$GAME/bin" "$GAME/Profiles" "$SERVER_FOLDER"
cp -f "$BUILD/src/launcher/Launcher.exe" "$BUILD/tools/sync_version/SyncVersion.exe" \
  "$BUILD/tools/obgame/OBgame.exe" "$BUILD/tools/kolvlaunchapi/kolvlaunchapi.so" "$GAME/bin/"
"$BUILD/tools/make_demo_game/make_demo_game" "$GAME/Profiles/game.version" 1.0.0.0 \
  tools/demo_keys/version_private.der
# The update server's documents say that this version is current.
"$BUILD/tools/make_demo_server/make_demo_server" "$SERVER_FOLDER" 1.0.0.0

# The demo update server, on a free port, until the launcher has ended.
PORT_FILE=$(mktemp)
"$BUILD/tools/http_server/loopback_http_server" "$SERVER_FOLDER" >"$PORT_FILE" &
SERVER_PID=$!
trap 'kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; rm -f "$PORT_FILE"' EXIT
PORT=""
for _ in $(seq 100); do
  PORT=$(head -n1 "$PORT_FILE")
  [ -n "$PORT" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || { echo "the demo update server did not start" >&2; exit 1; }
  sleep 0.1
done
[ -n "$PORT" ] || { echo "the demo update server did not report its port" >&2; exit 1; }
printf 'hostIP = "127.0.0.1"\nhostPort = %s\nhostPath = "/"\n' "$PORT" >"$GAME/Profiles/Launcher.cfg"
echo "demo update server: http://127.0.0.1:$PORT/ serving $SERVER_FOLDER"

cd "$GAME/bin"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  ./Launcher.exe "$@"
else
  rm -f "$GAME/screenshot.png"
  LAUNCHER_SCREENSHOT="$GAME/screenshot.png" xvfb-run -a ./Launcher.exe "$@"
  if [ -s "$GAME/screenshot.png" ]; then
    echo "no display: the window was shown under Xvfb; its picture is $GAME/screenshot.png"
  else
    echo "no display: the window was shown under Xvfb, but no picture was saved" >&2
    exit 1
  fi
fi
