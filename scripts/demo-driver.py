#!/usr/bin/env python3
"""Plays the demo without a display: drives the launcher's page as a player would (through the
LAUNCHER_CONTROL test aid of Launcher.exe), saving a picture at every step:
    demo-driver.py <control folder> <picture folder>
Download, install (the launcher ends, the patch program applies and starts it again), and
finally "up to date"; a game that is already current is only pictured. Closes the window at
the end. Exit code 0 when the game ended up to date."""

import os
import sys
import time

WAIT = 120.0


class Page:
    def __init__(self, control):
        self.control = control
        self.count = 0

    def request(self, kind, text, timeout=WAIT):
        self.count += 1
        name = "%08d" % self.count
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
            time.sleep(0.1)
        return None

    def headline(self):
        return self.request("js", "(window.demoMarked ? 'marked:' : '') + "
                                  "document.getElementById('headline').textContent")

    def wait_for(self, wanted, fresh=False):
        deadline = time.monotonic() + WAIT
        shown = None
        while time.monotonic() < deadline:
            shown = self.headline()
            if shown in wanted or (not fresh and shown and shown.startswith("marked:")
                                   and shown[len("marked:"):] in wanted):
                return shown.replace("marked:", "")
            time.sleep(0.3)
        print("demo: the page shows %r, not one of %s" % (shown, wanted))
        return None

    def click(self, element):
        # A click that ends the launcher may be answered "ended: ..." instead of "ok": the next
        # wait shows whether it did its work.
        return self.request("js", "document.getElementById('%s').click(); 'ok'" % element)


def main():
    control, pictures = sys.argv[1], sys.argv[2]
    page = Page(control)
    step = [0]

    def picture(name):
        step[0] += 1
        path = os.path.join(pictures, "screenshot-%d-%s.png" % (step[0], name))
        if page.request("shot", path) == "ok":
            print("demo: %s" % path)

    shown = page.wait_for(["An update is available", "The game is up to date"])
    if shown is None:
        return 1
    picture("start")
    if shown == "An update is available":
        page.click("btn-update")
        if page.wait_for(["The update has been downloaded"]) is None:
            return 1
        picture("downloaded")
        page.request("js", "window.demoMarked = true; 'ok'")
        page.click("btn-install")
        if page.wait_for(["The game is up to date"], fresh=True) is None:
            return 1
        picture("up-to-date")
    page.click("btn-close")
    return 0


if __name__ == "__main__":
    sys.exit(main())
