#!/usr/bin/env bash
# The demo: a game that updates.
#   bash scripts/run-demo.sh [--reset] [launcher arguments...]
#
# Builds the launcher and the tools if needed (build/demo-rel, RelWithDebInfo; DEMO_BUILD_TYPE=
# Release also works), then keeps everything under build/demo:
#   trees/1.0.0.0, trees/1.0.0.1, trees/1.0.0.2   three versions of a small game with real files
#   game/                                          the installed game, first at 1.0.0.0
#   server/                                        the update server's folder, published from the
#                                                  trees with tools/publish ("launcher-publish")
# Each run serves server/ on a free port of 127.0.0.1 (the same server is the torrents' web
# seed), publishes the chain 1.0.0.0 -> 1.0.0.1 -> 1.0.0.2 for that address, and starts the
# launcher in game/bin. The player sees the update, downloads it, installs it (the stand-in patch
# program applies both patches and starts the launcher again) and ends at "up to date". A second
# run starts from the updated game; --reset starts over at 1.0.0.0.
#
# Without a display the launcher runs on an X server of the demo's own (Xvfb, kept while the
# launchers come and go) and scripts/demo-driver.py plays the player's part (Download, Install
# update) through the launcher's LAUNCHER_CONTROL test aid, saving a picture of every step as
# build/demo/screenshot-<n>-<step>.png. The demo's launchers keep their locks in a runtime folder
# of their own, so a launcher the user runs meanwhile is never mistaken for the demo's.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

RESET=0
if [ "${1:-}" = "--reset" ]; then
  RESET=1
  shift
fi

bash scripts/install-deps.sh

BUILD=${BUILD_DIR:-build/demo-rel}
TYPE=${DEMO_BUILD_TYPE:-RelWithDebInfo}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE="$TYPE" -DLAUNCHER_SANITIZE=OFF \
  -DLAUNCHER_TSAN=OFF -DLAUNCHER_BENCH=OFF -DLAUNCHER_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target launcher_exe_test_aids sync_version obgame loopback_http_server publish \
  kolvlaunchapi
PUBLISH=$BUILD/tools/publish/launcher-publish
KEY=$ROOT/tools/demo_keys/version_private.der

DEMO=$ROOT/build/demo
TREES=$DEMO/trees
GAME=$DEMO/game
SERVER_FOLDER=$DEMO/server
LAUNCHER_FILES=$DEMO/launcher
if [ "$RESET" = 1 ]; then
  rm -rf "$DEMO"
fi
mkdir -p "$DEMO"

# Three versions of the game: a changed file and a new one in each step, a program in "bin".
make_trees() {
  local t
  for t in 1.0.0.0 1.0.0.1 1.0.0.2; do mkdir -p "$TREES/$t/data/maps" "$TREES/$t/bin"; done
  printf 'Ombrel demo, version 1.0.0.0\n' >"$TREES/1.0.0.0/readme.txt"
  seq 1 20000 >"$TREES/1.0.0.0/data/maps/plain.map"
  head -c 300000 /dev/urandom >"$TREES/1.0.0.0/data/textures.pak"
  cp "$BUILD/tools/obgame/OBgame.exe" "$TREES/1.0.0.0/bin/"
  cp -a "$TREES/1.0.0.0/." "$TREES/1.0.0.1/"
  printf 'Ombrel demo, version 1.0.0.1\n' >"$TREES/1.0.0.1/readme.txt"
  seq 1 3 60000 >"$TREES/1.0.0.1/data/maps/hills.map"
  cp -a "$TREES/1.0.0.1/." "$TREES/1.0.0.2/"
  printf 'Ombrel demo, version 1.0.0.2\n' >"$TREES/1.0.0.2/readme.txt"
  head -c 200000 /dev/urandom >>"$TREES/1.0.0.2/data/textures.pak"
  seq 7 7 70000 >"$TREES/1.0.0.2/data/maps/coast.map"
}

if [ ! -d "$GAME" ]; then
  rm -rf "$TREES" "$SERVER_FOLDER"
  make_trees
  mkdir -p "$GAME/Profiles"
  cp -a "$TREES/1.0.0.0/." "$GAME/"
  "$PUBLISH" version "$TREES/1.0.0.0" 1.0.0.0 "$KEY" "$GAME/Profiles/game.version"
fi
# The launcher's own files and the patch program, fresh from the build on every run.
mkdir -p "$GAME/bin" "$LAUNCHER_FILES"
cp -f "$BUILD/src/launcher/test-aids/Launcher.exe" "$BUILD/tools/sync_version/SyncVersion.exe" \
  "$BUILD/tools/kolvlaunchapi/kolvlaunchapi.so" "$GAME/bin/"
cp -f "$BUILD/src/launcher/test-aids/Launcher.exe" "$BUILD/tools/kolvlaunchapi/kolvlaunchapi.so" \
  "$LAUNCHER_FILES/"
mkdir -p "$SERVER_FOLDER"

# The update server on a free port; it stays until the last launcher of this run has ended.
PORT_FILE=$(mktemp)
RUNTIME=$(mktemp -d)
XVFB_PID=""
"$BUILD/tools/http_server/loopback_http_server" "$SERVER_FOLDER" >"$PORT_FILE" &
SERVER_PID=$!
cleanup() {
  local pid
  for pid in "$SERVER_PID" $XVFB_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$PORT_FILE" "$RUNTIME"
}
trap cleanup EXIT
PORT=""
for _ in $(seq 100); do
  PORT=$(head -n1 "$PORT_FILE")
  [ -n "$PORT" ] && break
  kill -0 "$SERVER_PID" 2>/dev/null || { echo "the demo update server did not start" >&2; exit 1; }
  sleep 0.1
done
[ -n "$PORT" ] || { echo "the demo update server did not report its port" >&2; exit 1; }
URL="http://127.0.0.1:$PORT/"

# What the operator runs to publish (the torrents carry this server as their web seed).
"$PUBLISH" server "$SERVER_FOLDER" "$URL" "$KEY" "$LAUNCHER_FILES" \
  "$BUILD/tools/sync_version/SyncVersion.exe" \
  1.0.0.0="$TREES/1.0.0.0" 1.0.0.1="$TREES/1.0.0.1" 1.0.0.2="$TREES/1.0.0.2"
printf 'hostIP = "127.0.0.1"\nhostPort = %s\nhostPath = "/"\n' "$PORT" >"$GAME/Profiles/Launcher.cfg"
echo "demo update server: $URL serving $SERVER_FOLDER"
echo "installed: $(strings "$GAME/Profiles/game.version" | grep -m1 -o '1\.0\.0\.[0-9]' || true)"

# The demo's launchers keep their instance lock in this folder while they run (see
# src/launcher/params/install_objects.h).
export XDG_RUNTIME_DIR=$RUNTIME

# After the first launcher ends, the patch program may run and start another one: wait until
# no launcher has held a lock for three seconds in a row.
any_lock_held() {
  local lock
  for lock in "$RUNTIME"/*.lock; do
    [ -e "$lock" ] || continue
    flock -n "$lock" true || return 0
  done
  return 1
}
wait_for_last_launcher() {
  local free=0
  while [ "$free" -lt 3 ]; do
    sleep 1
    if any_lock_held; then
      free=0
    else
      free=$((free + 1))
    fi
  done
}

cd "$GAME/bin"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  ./Launcher.exe "$@" || true
  wait_for_last_launcher
else
  rm -f "$DEMO"/screenshot-*.png
  CONTROL=$DEMO/control
  rm -rf "$CONTROL"
  mkdir -p "$CONTROL"
  # One X server for the launcher and the one the patch program starts again: it picks a free
  # display number and stays when its last client goes.
  DISPLAY_FILE=$RUNTIME/display
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$DISPLAY_FILE" \
    >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 100); do
    [ -s "$DISPLAY_FILE" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || { echo "the demo's X server did not start" >&2; exit 1; }
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$DISPLAY_FILE")"
  LAUNCHER_CONTROL="$CONTROL" ./Launcher.exe "$@" &
  LAUNCHER_PID=$!
  python3 "$ROOT/scripts/demo-driver.py" "$CONTROL" "$DEMO" || DRIVEN=$?
  wait "$LAUNCHER_PID" || true
  wait_for_last_launcher
  if [ "${DRIVEN:-0}" = 0 ]; then
    echo "no display: the update was played under Xvfb; pictures: $DEMO/screenshot-*.png"
  else
    echo "no display: the demo did not end up to date; pictures: $DEMO/screenshot-*.png" >&2
    exit 1
  fi
fi
