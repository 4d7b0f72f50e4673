#!/usr/bin/env bash
# The idle row of the benchmark table: the launcher at "The game is up to date" beside a bare
# GTK + WebKitGTK window on a static page, both on one X server of their own, counted over the
# same stretches of time.
#   bench/idle_wakeups.sh <build folder> <bare window program> <seconds> <pairs>
# Prints one line per stretch: "<launcher wake-ups/s> <bare window wake-ups/s>". A wake-up is a
# voluntary context switch (the thread slept and was woken) of any thread of the program or of
# a process it started (the web views' own processes count on both sides).
# The game is one version that the server also has as its newest, so the launcher's flow ends
# at "up to date"; the launcher is driven by its LAUNCHER_CONTROL aid only to see that it got
# there (the aid watches its folder and does not wake the launcher by itself).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
BARE=$2
SECONDS_EACH=$3
PAIRS=$4
ROOT=$(cd "$(dirname "$0")/.." && pwd)
KEY=$ROOT/tools/demo_keys/version_private.der
PUBLISH=$BUILD/tools/publish/launcher-publish

WORK=$(mktemp -d /tmp/idle-wakeups-XXXXXX)
PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/tree/bin" "$WORK/game/Profiles" "$WORK/server" "$WORK/files" "$WORK/control" \
  "$WORK/runtime"
chmod 700 "$WORK/runtime"
printf 'idle\n' >"$WORK/tree/readme.txt"
cp "$BUILD/tools/obgame/OBgame.exe" "$WORK/tree/bin/"
cp -a "$WORK/tree/." "$WORK/game/"
"$PUBLISH" version "$WORK/tree" 1.0.0.0 "$KEY" "$WORK/game/Profiles/game.version" >/dev/null
cp "$BUILD/src/launcher/test-aids/Launcher.exe" "$BUILD/tools/sync_version/SyncVersion.exe" \
  "$BUILD/tools/kolvlaunchapi/kolvlaunchapi.so" "$WORK/game/bin/"
cp "$BUILD/src/launcher/test-aids/Launcher.exe" "$BUILD/tools/kolvlaunchapi/kolvlaunchapi.so" "$WORK/files/"

"$BUILD/tools/http_server/loopback_http_server" "$WORK/server" >"$WORK/port" 2>/dev/null &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(head -n1 "$WORK/port")
"$PUBLISH" server "$WORK/server" "http://127.0.0.1:$PORT/" "$KEY" "$WORK/files" \
  "$BUILD/tools/sync_version/SyncVersion.exe" 1.0.0.0="$WORK/tree" >/dev/null
printf 'hostIP = "127.0.0.1"\nhostPort = %s\nhostPath = "/"\n' "$PORT" \
  >"$WORK/game/Profiles/Launcher.cfg"

Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1024x768x24 3>"$WORK/display" \
  >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")" XDG_RUNTIME_DIR=$WORK/runtime

(cd "$WORK/game/bin" && LAUNCHER_CONTROL="$WORK/control" exec ./Launcher.exe) \
  >"$WORK/launcher.out" 2>&1 &
LAUNCHER=$!
PIDS+=($LAUNCHER)
"$BARE" >"$WORK/bare.out" 2>/dev/null &
BARE_PID=$!
PIDS+=($BARE_PID)

# Asks the page for its headline through the control folder; empty when no answer came.
ASKED=0
headline() {
  ASKED=$((ASKED + 1))
  local name
  name=$(printf '%08d' "$ASKED")
  printf "document.getElementById('headline').textContent" >"$WORK/control/$name.part"
  mv "$WORK/control/$name.part" "$WORK/control/$name.js"
  for _ in $(seq 100); do
    if [ -e "$WORK/control/$name.out" ]; then
      cat "$WORK/control/$name.out"
      return
    fi
    sleep 0.1
  done
}
shown=""
for _ in $(seq 60); do
  shown=$(headline)
  [ "$shown" = "The game is up to date" ] && break
  kill -0 "$LAUNCHER" 2>/dev/null || break
  sleep 0.5
done
if [ "$shown" != "The game is up to date" ]; then
  echo "the launcher did not come to \"The game is up to date\" (it shows \"$shown\")" >&2
  cat "$WORK/launcher.out" >&2
  exit 1
fi
for _ in $(seq 100); do grep -q ready "$WORK/bare.out" && break; sleep 0.1; done
grep -q ready "$WORK/bare.out" || { echo "the bare window did not load its page" >&2; exit 1; }
# The page's last work (and the collection of its garbage) settles first, on both sides.
sleep 20

# The process and every process below it.
tree_pids() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree_pids "$child"; done
}
# "<thread id> <voluntary switches>" of every thread of the tree.
threads() {
  local pid task
  for pid in $(tree_pids "$1"); do
    for task in /proc/"$pid"/task/*; do
      awk -v t="${task##*/}" '/^voluntary_ctxt_switches/ { print t, $2 }' "$task/status" \
        2>/dev/null || true
    done
  done
}
# Wake-ups between two lists: a thread in both counts its difference, a thread that started
# meanwhile all of its own (a thread that ended meanwhile is missed: idle programs keep theirs).
between() {
  awk 'NR == FNR { before[$1] = $2; next } { total += $2 - ($1 in before ? before[$1] : 0) }
       END { print total + 0 }' "$1" "$2"
}
for _ in $(seq "$PAIRS"); do
  threads "$LAUNCHER" >"$WORK/l0"
  threads "$BARE_PID" >"$WORK/b0"
  sleep "$SECONDS_EACH"
  threads "$LAUNCHER" >"$WORK/l1"
  threads "$BARE_PID" >"$WORK/b1"
  awk -v l="$(between "$WORK/l0" "$WORK/l1")" -v b="$(between "$WORK/b0" "$WORK/b1")" \
    -v s="$SECONDS_EACH" 'BEGIN { printf "%.3f %.3f\n", l / s, b / s }'
done
