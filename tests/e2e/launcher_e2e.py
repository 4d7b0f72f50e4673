#!/usr/bin/env python3
"""The launcher end to end: the real Launcher.exe in a prepared game folder, against the loopback
update server, driven through its real page as a player would (clicks and typing delivered to
the page's elements by scripts from outside, through the launcher's LAUNCHER_CONTROL test aid;
the page's own handlers send the commands). Files on disk are checked after every stage and a
picture of the window is saved for each.

Stages:
  update   two patches by web seed, applied by the stand-in patch program, the launcher back,
           every file and "game.version" at 1.0.0.2, no download left over
  repair   a damaged and a missing file, full check, repair; the server's request log shows
           only pieces of the damaged files fetched; every file matches
  play     Play with a login: the stand-in game runs with the credentials in its environment
           only, the page says it runs
  program  the game's program repaired: its bytes damaged, then (as an older launcher left it)
           only its run bit gone; each time the full check finds it, the repair mends it (the
           second time without fetching anything) and Play starts the game
  launcher a newer launcher on the server: download, install, the installed launcher restarts
           with "/droptemp" and the temporary folder is gone
  stall    the failures: a folder where a payload file of the download goes ends the download
           with the page's error, its cause and file on the page and in the logs; a download whose web seed
           answers 404 and that has no peers is cancelled from the page; the next check works
  mirror   a web seed that answers 404 for a patch file and then has it again: the download
           asks again by itself and ends without Cancel; the update installs
  release  a release published while a player's download runs (its web seed still lacking a
           file): every file of the running download stays byte for byte as it was, the
           download ends without Cancel, and the player goes on to the newest version; then a
           version rebuilt under its own number while it downloads: the page tells that the
           update on the server changed, one click asks again and the download goes on to the
           rebuilt version
  full     the full install: a game published with files outside the minimal install, installed
           minimal, "Install the full game" on the page; every file byte-exact afterwards and
           the downloaded image gone

It keeps to itself, so it passes beside a player's launcher and other test runs: its own X
server (Xvfb with -noreset, so a launcher that starts after the last one has gone still finds
it), its own runtime folder for the launchers' locks and hand-over pipes, and its own
temporary folder. --stages picks stages (default: all). On failure it names the stage and
prints the last lines of the launcher's and the stand-ins' logs.
"""

import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

VERSIONS = ["1.0.0.0", "1.0.0.1", "1.0.0.2"]
PAGE_WAIT = 60.0
# The page's element ids this test relies on.
IDS = {
    "headline": "headline", "download": "btn-update", "apply": "btn-install",
    "check": "btn-check", "full_check": "btn-tool-full-check", "repair": "btn-repair",
    "play": "btn-play", "start": "btn-start", "login": "login-name",
    "password": "login-password", "update_launcher": "btn-launcher-update",
    "cancel": "btn-cancel", "close": "btn-close", "full_install": "btn-full-install",
    "full_finish": "btn-full-finish", "ask_again": "btn-ask-again",
}
# The full stage's minimal install: the game's program and two small files.
MINIMAL = ["bin", "readme.txt", "data/maps/plain.map"]


class StageFailed(Exception):
    pass


def bdecode(data, at=0):
    c = data[at:at + 1]
    if c == b"i":
        end = data.index(b"e", at)
        return int(data[at + 1:end]), end + 1
    if c in (b"l", b"d"):
        at += 1
        items = []
        while data[at:at + 1] != b"e":
            value, at = bdecode(data, at)
            items.append(value)
        if c == b"l":
            return items, at + 1
        return dict(zip(items[::2], items[1::2])), at + 1
    colon = data.index(b":", at)
    length = int(data[at:colon])
    return data[colon + 1:colon + 1 + length], colon + 1 + length


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree_digests(root, skip=("Personal", "Patches", "Profiles", "bin/Launcher.exe",
                             "bin/SyncVersion.exe", "bin/kolvlaunchapi.so",
                             "bin/launcher-e2e.txt")):
    out = {}
    for folder, dirs, files in os.walk(root):
        for name in files:
            rel = os.path.relpath(os.path.join(folder, name), root)
            if any(rel == s or rel.startswith(s + "/") for s in skip):
                continue
            out[rel] = digest(os.path.join(folder, name))
    return out


class E2E:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="launcher-e2e-")
        self.trees = os.path.join(self.work, "trees")
        self.game = os.path.join(self.work, "game")
        self.server_folder = os.path.join(self.work, "server")
        self.launcher_files = os.path.join(self.work, "launcher")
        self.control = os.path.join(self.work, "control")
        self.request_log = os.path.join(self.work, "requests.log")
        self.shots = args.artifacts
        self.runtime = os.path.join(self.work, "run")
        self.tmp = os.path.join(self.work, "tmp")
        self.server = None
        self.xvfb = None
        self.display = None
        self.launcher = None
        self.counter = 0
        self.stage = "setup"
        # The versions the server publishes now, oldest first.
        self.chain = list(VERSIONS)
        os.makedirs(self.shots, exist_ok=True)
        os.makedirs(self.control)
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(self.tmp, mode=0o700)
        # What every launcher of the run prints (they inherit it), for the failure report.
        self.output = open(os.path.join(self.work, "launcher-output.txt"), "wb")

    # --- the game, the server --------------------------------------------------------------

    def make_trees(self):
        def write(version, rel, data):
            path = os.path.join(self.trees, version, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        pattern = bytes(range(256))
        for i, version in enumerate(VERSIONS):
            write(version, "readme.txt", ("Ombrel e2e, version %s\n" % version).encode())
            write(version, "data/maps/plain.map", "".join("%d\n" % n for n in range(20000)).encode())
            textures = hashlib.sha256(b"textures").digest() * 10000
            if i >= 2:
                textures += pattern * 800
            write(version, "data/textures.pak", textures)
            if i >= 1:
                write(version, "data/maps/hills.map",
                      "".join("%d\n" % n for n in range(1, 60000, 3)).encode())
            if i >= 2:
                write(version, "data/maps/coast.map",
                      "".join("%d\n" % n for n in range(7, 70000, 7)).encode())
            obgame = os.path.join(self.trees, version, "bin", "OBgame.exe")
            os.makedirs(os.path.dirname(obgame), exist_ok=True)
            shutil.copy2(self.args.obgame, obgame)

    def publish(self, launcher_version="", minimal=()):
        run([self.args.publish, "server", self.server_folder, self.url, self.args.key,
             self.launcher_files, self.args.sync_version, "--launcher-version", launcher_version]
            + [word for path in minimal for word in ("--minimal", path)]
            + ["%s=%s" % (v, os.path.join(self.trees, v)) for v in VERSIONS])

    def start_x_server(self):
        """Xvfb on a display number it picks itself (-displayfd): no clash with other servers."""
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            [self.args.xvfb, "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
             "-screen", "0", "1024x768x24"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number.isdigit():
            raise StageFailed("the X server did not start")
        self.display = ":" + number

    def setup(self):
        self.start_x_server()
        self.make_trees()
        os.makedirs(os.path.join(self.game, "Profiles"))
        shutil.copytree(os.path.join(self.trees, VERSIONS[0]), self.game, dirs_exist_ok=True)
        run([self.args.publish, "version", os.path.join(self.trees, VERSIONS[0]), VERSIONS[0],
             self.args.key, os.path.join(self.game, "Profiles", "game.version")])
        for program in (self.args.launcher, self.args.sync_version, self.args.launch_api):
            shutil.copy2(program, os.path.join(self.game, "bin"))
        os.makedirs(self.launcher_files)
        for program in (self.args.launcher, self.args.launch_api):
            shutil.copy2(program, self.launcher_files)
        with open(os.path.join(self.launcher_files, "launcher-e2e.txt"), "w") as f:
            f.write("the newer launcher\n")
        os.makedirs(self.server_folder)
        self.server = subprocess.Popen(
            [self.args.http_server, self.server_folder, "--log", self.request_log],
            stdout=subprocess.PIPE, text=True)
        port = self.server.stdout.readline().strip()
        if not port:
            raise StageFailed("the loopback update server did not start")
        self.url = "http://127.0.0.1:%s/" % port
        self.publish()
        with open(os.path.join(self.game, "Profiles", "Launcher.cfg"), "w") as f:
            f.write('hostIP = "127.0.0.1"\nhostPort = %s\nhostPath = "/"\n' % port)

    # --- the launcher and its page ----------------------------------------------------------

    def start_launcher(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env["XDG_RUNTIME_DIR"] = self.runtime
        env["TMPDIR"] = self.tmp
        env["LAUNCHER_CONTROL"] = self.control
        env["OBGAME_RUN_MS"] = "15000"
        # The web engine's own leaks are not the launcher's.
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        # The sanitized launcher brings its own suppressions (cmake/ubsan.supp).
        env["UBSAN_OPTIONS"] = "print_stacktrace=1"
        env.pop("LAUNCHER_SCREENSHOT", None)
        self.launcher = subprocess.Popen(["./Launcher.exe"], cwd=os.path.join(self.game, "bin"),
                                         env=env, stdout=self.output, stderr=subprocess.STDOUT)

    def request(self, kind, text, timeout=PAGE_WAIT):
        self.counter += 1
        name = "%08d" % self.counter
        part = os.path.join(self.control, name + ".part")
        with open(part, "w") as f:
            f.write(text)
        os.rename(part, os.path.join(self.control, name + "." + kind))
        answer = os.path.join(self.control, name + ".out")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(answer):
                with open(answer) as f:
                    return f.read()
            time.sleep(0.05)
        raise StageFailed("no launcher answered the page request: " + text[:80])

    def js(self, script, timeout=PAGE_WAIT):
        return self.request("js", script, timeout)

    def headline(self):
        return self.js("document.getElementById('%s').textContent" % IDS["headline"])

    def shot(self, name):
        path = os.path.abspath(os.path.join(self.shots, name + ".png"))
        answer = self.request("shot", path)
        if answer != "ok":
            raise StageFailed("no picture: " + answer)

    def wait_for(self, headline, timeout=PAGE_WAIT, fresh=False):
        """Waits until the page rests on `headline`; with `fresh`, on a page that a new launcher
        loaded (not the one that was marked)."""
        deadline = time.monotonic() + timeout
        last = ""
        while time.monotonic() < deadline:
            remaining = max(1.0, deadline - time.monotonic())
            last = self.js("(window.e2eMarked ? 'marked:' : '') + "
                           "document.getElementById('%s').textContent" % IDS["headline"],
                           remaining)
            if last == headline or (not fresh and last == "marked:" + headline):
                return
            time.sleep(0.2)
        raise StageFailed("the page did not reach \"%s\" (it shows \"%s\")" % (headline, last))

    def click(self, key):
        element = IDS[key]
        answer = self.js("(function () { var e = document.getElementById('%s');"
                         " if (!e || e.hidden || e.disabled) return 'not there';"
                         " e.click(); return 'clicked'; })()" % element)
        # A click that ends the launcher may end it before the answer comes: the launcher says
        # so, and the next wait shows whether the click did its work.
        if answer != "clicked" and not answer.startswith("ended:"):
            raise StageFailed("the page's \"%s\" is %s" % (element, answer))

    def type_into(self, key, text):
        self.js("(function () { var e = document.getElementById('%s'); e.focus(); e.value = %r;"
                " e.dispatchEvent(new Event('input', { bubbles: true })); return 'ok'; })()"
                % (IDS[key], text))

    def mark_page(self):
        self.js("window.e2eMarked = true; 'ok'")

    def requests(self):
        if not os.path.exists(self.request_log):
            return []
        with open(self.request_log) as f:
            return f.read().splitlines()

    # --- stages -----------------------------------------------------------------------------

    def check_game_is(self, version):
        expected = tree_digests(os.path.join(self.trees, version))
        actual = tree_digests(self.game)
        if actual != expected:
            wrong = sorted(set(k for k in set(expected) | set(actual)
                               if expected.get(k) != actual.get(k)))
            raise StageFailed("files that do not match %s: %s" % (version, ", ".join(wrong)))

    def stage_update(self):
        self.start_launcher()
        self.wait_for("An update is available")
        self.shot("1-update-offered")
        self.click("download")
        self.wait_for("The update has been downloaded", timeout=90)
        self.shot("1-update-downloaded")
        seeded = [r for r in self.requests() if r.startswith("GET /patch_")]
        if not any("bytes=" in r for r in seeded):
            raise StageFailed("no patch piece came from the web seed: %s" % self.requests())
        self.mark_page()
        self.click("apply")
        self.wait_for("The game is up to date", fresh=True, timeout=90)
        self.shot("1-updated")
        self.check_game_is(VERSIONS[-1])
        published = os.path.join(self.server_folder, "patch_1.0.0.1_1.0.0.2", "game.version")
        if digest(published) != digest(os.path.join(self.game, "Profiles", "game.version")):
            raise StageFailed("Profiles/game.version is not the one of 1.0.0.2")
        leftovers = []
        for folder, dirs, files in os.walk(os.path.join(self.game, "Patches")):
            leftovers += [os.path.join(folder, n) for n in files + dirs]
        if leftovers:
            raise StageFailed("the download left: %s" % leftovers)

    def stage_repair(self):
        damaged = "data/textures.pak"
        missing = "data/maps/hills.map"
        with open(os.path.join(self.game, damaged), "r+b") as f:
            f.seek(250000)
            f.write(b"DAMAGED")
        os.remove(os.path.join(self.game, missing))
        before = len(self.requests())
        self.click("full_check")
        self.wait_for("Damaged game files")
        self.shot("2-damage-found")
        self.click("repair")
        self.wait_for("The game has been repaired", timeout=90)
        self.shot("2-repaired")
        self.check_game_is(VERSIONS[-1])
        # Every range fetched from the full image lies in a piece that holds a damaged file.
        self.check_image_fetches(before, (damaged, missing), "the repair")

    def check_image_fetches(self, before, wanted_files, what):
        """Every range fetched from the full image's web seed since request `before` lies in a
        piece that holds one of `wanted_files`."""
        with open(os.path.join(self.server_folder, "Full.torrent"), "rb") as f:
            info = bdecode(f.read())[0][b"info"]
        piece = info[b"piece length"]
        spans, offset = {}, 0
        for entry in info[b"files"]:
            rel = "/".join(p.decode() for p in entry[b"path"])
            spans[rel] = (offset, offset + entry[b"length"])
            offset += entry[b"length"]
        wanted = set()
        for rel in wanted_files:
            start, end = spans[rel]
            wanted.update(range(start // piece, (end - 1) // piece + 1))
        fetched = [r for r in self.requests()[before:] if r.startswith("GET /Full/")]
        if not fetched:
            raise StageFailed("nothing was fetched from the full image's web seed")
        for line in fetched:
            parts = line.split(" ")
            rel = parts[1][len("/Full/"):]
            start, end = spans[rel][0], spans[rel][1]
            if len(parts) > 2 and parts[2].startswith("bytes="):
                a, b = parts[2][len("bytes="):].split("-")
                start, end = spans[rel][0] + int(a), spans[rel][0] + int(b) + 1
            touched = set(range(start // piece, (end - 1) // piece + 1))
            if not touched <= wanted:
                raise StageFailed(what + " fetched pieces of a file it did not need: " + line)

    def stage_play(self):
        self.click("play")
        self.type_into("login", "player1")
        self.type_into("password", "secret-word")
        self.click("start")
        self.wait_for("The game has started")
        self.shot("4-game-running")
        log = os.path.join(self.game, "Personal", "Logs", "obgame-standin.log")
        with open(log) as f:
            record = f.read()
        runs = record.split("--- OBgame.exe")
        last = runs[-1] if len(runs) > 1 else ""
        if "a_login=player1\n" not in last or "a_password=" not in last:
            raise StageFailed("the game did not get the login in its environment:\n" + last)
        for line in last.splitlines():
            if line.startswith("arg[") and ("player1" in line or "secret-word" in line):
                raise StageFailed("the credentials are on the game's command line: " + line)
        if "secret-word" in last:
            raise StageFailed("the password reached the game in plain text")

    def end_games(self):
        """Ends the stand-in games this test started and waits until they are gone; the
        launcher stays."""
        program = os.path.realpath(os.path.join(self.game, "bin", "OBgame.exe"))

        def games():
            found = []
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    exe = os.readlink("/proc/%s/exe" % pid)
                except OSError:
                    continue  # gone, or a zombie whose program is released
                if exe in (program, program + " (deleted)"):
                    found.append(int(pid))
            return found

        for pid in games():
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        deadline = time.monotonic() + 20
        while games():
            if time.monotonic() > deadline:
                raise StageFailed("the stand-in game did not end")
            time.sleep(0.05)

    def stage_program(self):
        program = "bin/OBgame.exe"
        path = os.path.join(self.game, program)
        self.end_games()
        # The program's bytes damaged: it is fetched again, and comes back able to run.
        with open(path, "rb") as f:
            damaged = bytearray(f.read())
        damaged[len(damaged) // 2:len(damaged) // 2 + 7] = b"DAMAGED"
        with open(path + ".damaged", "wb") as f:
            f.write(damaged)
        os.chmod(path + ".damaged", 0o755)
        os.rename(path + ".damaged", path)
        before = len(self.requests())
        self.click("full_check")
        self.wait_for("Damaged game files")
        self.shot("9-program-damaged")
        self.click("repair")
        self.wait_for("The game has been repaired", timeout=90)
        self.check_game_is(VERSIONS[-1])
        self.check_image_fetches(before, (program,), "the program's repair")
        if not os.stat(path).st_mode & 0o100:
            raise StageFailed("the repaired %s cannot be run: mode %o"
                              % (program, os.stat(path).st_mode))
        # A game that an older launcher repaired: the bytes right, the run bit gone. The full
        # check tells it, and the repair sets the bit without fetching the file.
        os.chmod(path, 0o644)
        before = len(self.requests())
        self.click("full_check")
        self.wait_for("Damaged game files")
        listed = self.js("document.getElementById('items').textContent")
        if program not in listed:
            raise StageFailed("the full check does not list %s: %s" % (program, listed))
        self.shot("9-program-cannot-run")
        self.click("repair")
        self.wait_for("The game has been repaired", timeout=90)
        self.shot("9-program-repaired")
        fetched = [r for r in self.requests()[before:] if r.startswith("GET /Full/")]
        if fetched:
            raise StageFailed("a run bit was mended by fetching: %s" % fetched)
        if os.stat(path).st_mode & 0o777 != 0o755:
            raise StageFailed("%s has mode %o after the repair" % (program, os.stat(path).st_mode))
        self.check_game_is(VERSIONS[-1])
        # Play starts the repaired game.
        self.click("play")
        self.type_into("login", "player1")
        self.type_into("password", "secret-word")
        self.click("start")
        self.wait_for("The game has started")
        self.shot("9-program-runs")

    def launcher_command_lines(self):
        lines = []
        own = os.path.realpath(os.path.join(self.game, "bin", "Launcher.exe"))
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                if os.path.realpath("/proc/%s/exe" % pid) != own:
                    continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    lines.append(f.read().split(b"\0"))
            except OSError:
                pass
        return lines

    def stage_launcher(self):
        self.publish(launcher_version="e2e-2")
        # A launcher started now meets the newer launcher in its first answer from the server.
        self.restart_launcher()
        self.wait_for("A new launcher is needed")
        self.shot("3-launcher-offered")
        self.mark_page()
        self.click("update_launcher")
        # The installed launcher comes back from "bin" with "/droptemp" and finds the server
        # still expecting another launcher version (the same build was published).
        self.wait_for("A new launcher is needed", fresh=True, timeout=120)
        self.shot("3-launcher-updated")
        installed = os.path.join(self.game, "bin", "launcher-e2e.txt")
        if not os.path.exists(installed):
            raise StageFailed("the new launcher's files were not installed into bin")
        if not any(b"/droptemp" in line for cmd in self.launcher_command_lines() for line in cmd):
            raise StageFailed("the installed launcher was not started with /droptemp: %s"
                              % self.launcher_command_lines())
        temp = os.path.join(self.game, "Patches", "Temp")
        deadline = time.monotonic() + 30
        while os.path.exists(temp) and os.listdir(temp) and time.monotonic() < deadline:
            time.sleep(0.2)
        if os.path.exists(temp) and os.listdir(temp):
            raise StageFailed("the temporary folder stayed: %s" % os.listdir(temp))

    def log_text(self, name):
        path = os.path.join(self.game, "Personal", "Logs", name)
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()

    def stage_stall(self):
        # A further version to download.
        newest = "1.0.0.3"
        tree = os.path.join(self.trees, newest)
        shutil.copytree(os.path.join(self.trees, VERSIONS[-1]), tree)
        with open(os.path.join(tree, "readme.txt"), "a") as f:
            f.write("one more line\n")
        run([self.args.publish, "server", self.server_folder, self.url, self.args.key,
             self.launcher_files, self.args.sync_version]
            + ["%s=%s" % (v, os.path.join(self.trees, v)) for v in VERSIONS + [newest]])
        patch = "patch_%s_%s" % (VERSIONS[-1], newest)
        payload = os.path.join(self.server_folder, patch)

        # A folder stands where a file of the download goes: the torrent cannot use that file.
        blocked = os.path.join("Patches", "Torrents", patch, sorted(os.listdir(payload))[0])
        os.makedirs(os.path.join(self.game, blocked, "the player's"))
        self.restart_launcher()
        self.wait_for("An update is available")
        self.click("download")
        self.wait_for("The download failed", timeout=30)
        self.shot("5-file-error")
        # The page says why and names the file: a retry would fail the same way.
        told = self.js("document.getElementById('detail').textContent + '|' + "
                       "document.getElementById('items').textContent")
        if "A folder stands where the file should be" not in told or \
                os.path.basename(blocked) not in told:
            raise StageFailed("the page does not tell the folder in the file's place: " + told)
        for name in ("launcher.log", "torrents.log"):
            named = [line for line in self.log_text(name).splitlines()
                     if blocked in line and "a folder stands where the file goes" in line]
            if not named:
                raise StageFailed("%s does not name %s and its cause" % (name, blocked))
        shutil.rmtree(os.path.join(self.game, blocked))

        # The web seed no longer has the patch, and no peer has it either.
        shutil.rmtree(payload)
        self.click("check")
        self.wait_for("An update is available")
        before = len(self.requests())
        self.click("download")
        self.wait_for("Downloading the update\u2026")
        # The web seed is asked and answers 404: nothing can come, so the player cancels.
        deadline = time.monotonic() + 30
        while not any(r.startswith("GET /patch_%s_%s/" % (VERSIONS[-1], newest))
                      for r in self.requests()[before:]):
            if time.monotonic() > deadline:
                raise StageFailed("the download never asked the web seed")
            time.sleep(0.2)
        self.shot("5-stalled")
        self.click("cancel")
        self.wait_for("Stopped")
        self.shot("5-cancelled")
        # The launcher stays usable: the next check answers as before.
        self.click("check")
        self.wait_for("An update is available")
        self.shot("5-usable-again")
        # The version that cannot be had leaves the server, so the next stage starts current.
        self.publish()

    def stage_full(self):
        newest = VERSIONS[-1]
        tree = os.path.join(self.trees, newest)
        self.publish(minimal=MINIMAL)
        # A minimal install of the newest version: its version file lists every file, and only
        # the files of the minimal install are there.
        run([self.args.publish, "version", tree, newest, self.args.key,
             os.path.join(self.game, "Profiles", "game.version")]
            + [word for path in MINIMAL for word in ("--minimal", path)])
        outside = [rel for rel in tree_digests(tree)
                   if not any(rel == m or rel.startswith(m + "/") for m in MINIMAL)]
        if not outside:
            raise StageFailed("the minimal install would hold every file")
        for rel in outside:
            os.remove(os.path.join(self.game, rel))
        self.restart_launcher()
        self.wait_for("The game is up to date")
        self.click("play")
        self.wait_for("Ready to play")
        self.shot("6-minimal-install")
        before = len(self.requests())
        self.click("full_install")
        self.wait_for("The full game has been downloaded", timeout=90)
        self.shot("6-full-downloaded")
        self.click("full_finish")
        self.wait_for("The full game has been installed")
        self.shot("6-full-installed")
        self.check_game_is(newest)
        image = os.path.join(self.game, "Patches", "Full")
        if os.path.exists(image):
            raise StageFailed("the downloaded image stayed: %s" % os.listdir(image))
        # Only pieces of the files outside the minimal install came from the image's web seed.
        self.check_image_fetches(before, outside, "the full install")
        self.publish()

    def add_version(self, version, line):
        """A tree for `version`: the newest tree with one more line in its readme."""
        tree = os.path.join(self.trees, version)
        shutil.rmtree(tree, ignore_errors=True)
        shutil.copytree(os.path.join(self.trees, self.chain[-1]), tree)
        with open(os.path.join(tree, "readme.txt"), "a") as f:
            f.write(line + "\n")
        self.chain.append(version)

    def publish_chain(self):
        run([self.args.publish, "server", self.server_folder, self.url, self.args.key,
             self.launcher_files, self.args.sync_version]
            + ["%s=%s" % (v, os.path.join(self.trees, v)) for v in self.chain])

    def hide_patch_data(self):
        """Takes the data file of the chain's last patch off the server: its web seed answers
        404 for it. Returns the patch's name, the file's path and where it is kept meanwhile."""
        patch = "patch_%s_%s" % (self.chain[-2], self.chain[-1])
        data = os.path.join(self.server_folder, patch, "game_%s_.patch" % patch)
        kept = os.path.join(self.work, "kept-" + patch)
        os.rename(data, kept)
        return patch, data, kept

    def download_until_asked_for(self, path):
        """Starts the offered update and waits until its web seed has been asked for `path`
        (and answered 404)."""
        before = len(self.requests())
        self.restart_launcher()
        self.wait_for("An update is available")
        self.click("download")
        relative = "GET /" + os.path.relpath(path, self.server_folder)
        deadline = time.monotonic() + 30
        while not any(r.startswith(relative) for r in self.requests()[before:]):
            if time.monotonic() > deadline:
                raise StageFailed("the download never asked the web seed for " + relative)
            time.sleep(0.2)
        return before

    def install_downloaded(self):
        self.mark_page()
        self.click("apply")

    def reset_game(self):
        """The game back at the last of VERSIONS and the server publishing VERSIONS, for the
        stages that follow."""
        self.end_started_programs()
        newest = os.path.join(self.trees, VERSIONS[-1])
        shutil.copytree(newest, self.game, dirs_exist_ok=True)
        run([self.args.publish, "version", newest, VERSIONS[-1], self.args.key,
             os.path.join(self.game, "Profiles", "game.version")])
        self.chain = list(VERSIONS)
        self.publish()

    def stage_mirror(self):
        self.add_version("1.0.1.0", "the mirror stage")
        self.publish_chain()
        patch, data, kept = self.hide_patch_data()
        before = self.download_until_asked_for(data)
        self.shot("7-mirror-404")
        # The mirror has the file again; nobody touches the launcher.
        os.rename(kept, data)
        self.wait_for("The update has been downloaded", timeout=90)
        self.shot("7-mirror-downloaded")
        asked = [r for r in self.requests()[before:]
                 if r.startswith("GET /%s/game_%s_.patch" % (patch, patch))]
        if len(asked) < 2:
            raise StageFailed("the web seed was not asked again for the file: %s" % asked)
        log = self.log_text("launcher.log")
        if "the web seeds are asked again" not in log:
            raise StageFailed("launcher.log does not tell that the web seeds were asked again")
        self.install_downloaded()
        self.wait_for("The game is up to date", fresh=True, timeout=90)
        self.check_game_is(self.chain[-1])

    def stage_release(self):
        self.add_version("1.0.1.1", "a release under way")
        self.publish_chain()
        patch, data, kept = self.hide_patch_data()
        published = {}
        for name in os.listdir(os.path.join(self.server_folder, patch)):
            published[name] = digest(os.path.join(self.server_folder, patch, name))
        published[patch + ".torrent"] = digest(os.path.join(self.server_folder,
                                                            patch + ".torrent"))
        hidden = digest(kept)
        self.download_until_asked_for(data)
        self.shot("8-release-under-way")
        # The operator publishes the next release meanwhile, from the same trees: the file the
        # download still lacks comes back with it, and nothing of the download changes.
        self.add_version("1.0.1.2", "the next release")
        self.publish_chain()
        os.remove(kept)
        for name, before in sorted(published.items()):
            folder = self.server_folder if name.endswith(".torrent") else os.path.join(
                self.server_folder, patch)
            if digest(os.path.join(folder, name)) != before:
                raise StageFailed("publishing again changed %s of the download under way" % name)
        if digest(data) != hidden:
            raise StageFailed("publishing again made another %s" % os.path.basename(data))
        self.wait_for("The update has been downloaded", timeout=90)
        self.shot("8-release-downloaded")
        self.install_downloaded()
        # The launcher comes back and offers the release published meanwhile.
        self.wait_for("An update is available", fresh=True, timeout=90)
        self.click("download")
        self.wait_for("The update has been downloaded", timeout=90)
        self.install_downloaded()
        self.wait_for("The game is up to date", fresh=True, timeout=90)
        self.shot("8-release-newest")
        self.check_game_is(self.chain[-1])

        # A version rebuilt under its own number while it downloads: its patch changes, and the
        # running download can no longer finish.
        self.add_version("1.0.1.3", "built once")
        self.publish_chain()
        patch, data, kept = self.hide_patch_data()
        self.download_until_asked_for(data)
        os.remove(kept)
        with open(os.path.join(self.trees, "1.0.1.3", "readme.txt"), "a") as f:
            f.write("built again\n")
        self.publish_chain()
        self.wait_for("The files on the server have changed", timeout=60)
        self.shot("8-release-changed")
        log = self.log_text("launcher.log")
        if "the page was told: Patching.OnSourceChanged()" not in log:
            raise StageFailed("launcher.log does not tell that the update changed")
        self.click("ask_again")
        self.wait_for("The update has been downloaded", timeout=90)
        self.install_downloaded()
        self.wait_for("The game is up to date", fresh=True, timeout=90)
        self.check_game_is(self.chain[-1])
        self.reset_game()

    def restart_launcher(self):
        """Ends the launchers and games this test started, then starts the launcher afresh."""
        self.end_started_programs()
        self.start_launcher()

    def end_started_programs(self):
        own = os.path.realpath(os.path.join(self.game, "bin"))
        pids = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                exe = os.path.realpath("/proc/%s/exe" % pid)
            except OSError:
                continue
            if exe.startswith(own + "/"):
                try:
                    os.kill(int(pid), signal.SIGTERM)
                    pids.append(int(pid))
                except OSError:
                    pass
        deadline = time.monotonic() + 20
        for pid in pids:
            while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
                try:
                    if os.waitpid(pid, os.WNOHANG)[0] == pid:
                        break
                except ChildProcessError:
                    pass
                time.sleep(0.05)

    # --- running ----------------------------------------------------------------------------

    def log_tails(self):
        out = []
        for name in ("launcher.log", "syncversion-standin.log", "obgame-standin.log",
                     "torrents.log"):
            path = os.path.join(self.game, "Personal", "Logs", name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    lines = f.read().splitlines()[-15:]
                out.append("--- %s\n%s" % (name, "\n".join(lines)))
        out.append("--- server requests\n%s" % "\n".join(self.requests()[-15:]))
        with open(os.path.join(self.work, "launcher-output.txt"), errors="replace") as f:
            out.append("--- launcher output\n%s" % "\n".join(f.read().splitlines()[-20:]))
        return "\n".join(out)

    def close(self):
        # What this test started from the game's "bin": the launchers and the stand-in game.
        self.end_started_programs()
        if self.server:
            self.server.terminate()
            self.server.wait(10)
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait(10)
        if not self.args.keep:
            shutil.rmtree(self.work, ignore_errors=True)

    def run(self):
        started = time.monotonic()
        try:
            self.setup()
            for name in self.args.stages.split(","):
                self.stage = name
                outcome = getattr(self, "stage_" + name)() or "passed"
                print("stage %s: %s (%.1f s)" % (name, outcome, time.monotonic() - started))
            return 0
        except (StageFailed, subprocess.CalledProcessError, OSError) as error:
            print("stage %s FAILED: %s" % (self.stage, error))
            try:
                self.shot("failed-" + self.stage)
            except StageFailed:
                pass
            print(self.log_tails())
            return 1
        finally:
            self.close()


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    for name in ("launcher", "sync-version", "obgame", "launch-api", "http-server", "publish",
                 "key", "artifacts", "xvfb"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--stages",
                        default="update,repair,play,program,stall,mirror,release,full,launcher")
    args = parser.parse_args()
    return E2E(args).run()


if __name__ == "__main__":
    sys.exit(main())
