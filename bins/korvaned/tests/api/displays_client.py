"""Asks a running korvaned for the displays until it has read this computer's, then compares
their rectangles with what `xrandr --listmonitors` shows on the same X display, in order.
Usage: displays_client.py SOCKET_PATH SETTINGS_PATH (DISPLAY names the X server)
Prints one line per fault and exits 1 when there is any."""
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from steps import LIMIT, ask, wait_listening  # noqa: E402

# " 0: +*screen 1280/339x1024/271+0+0  screen"
MONITOR = re.compile(r"^\s*\d+: \S+ (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)")


def main():
    path = sys.argv[1]
    wait_listening(path)
    listed = subprocess.run(["xrandr", "--listmonitors"], capture_output=True, text=True,
                            check=True).stdout
    shown = []
    for row in listed.splitlines()[1:]:
        m = MONITOR.match(row)
        if m:
            w, h, x, y = (int(v) for v in m.groups())
            shown.append({"x": x, "y": y, "w": w, "h": h})
    until = time.monotonic() + LIMIT
    while True:
        body = json.loads(ask(path, {"op": "displays"}))["body"]
        own = body["seats"][0]
        if own.get("screens") is not None or time.monotonic() > until:
            break
        time.sleep(0.1)
    faults = []
    if not own["this"] or own["os"] != "linux" or not own["online"]:
        faults.append(f"this computer's entry: {own}")
    rects = [d["rect"] for d in (own.get("screens") or {}).get("displays", [])]
    if len(shown) != 3 or rects != shown:
        faults.append(f"korvaned shows {rects}, xrandr {shown}")
    layout = json.loads(ask(path, {"op": "layout"}))["body"]
    if layout.get("kind") != "layout" or layout["seats"] != body["seats"]:
        faults.append(f"the layout answer's seats differ: {layout}")
    for f in faults:
        print(f)
    print("1 steps run")
    return 1 if faults else 0


sys.exit(main())
