"""Prints, for every named request case, the request line korvane must send for it.

Each output line is the case's name, one space, then json.dumps of the envelope with compact
separators and the text kept as UTF-8; the line korvane sends is that JSON text plus a line
feed. The objects are written here by hand from the request table, not from korvane's code.
"""
import json
import sys

ODD = "q\"b\\t\tc\x01d\x7fé✓"
TRAVEL = {"keyboard": True, "mouse": False, "sound": True, "mic": True, "monitor": False}
END_A = {"seat": "desk", "display": 0, "side": "left", "span": [0, 100]}
END_B = {"seat": "lap", "display": 4294967295, "side": "bottom", "model": "DELL U2720Q",
         "span": [255, 7]}

CASES = {
    "status": {"op": "status"},
    "pair-open": {"op": "pair-open"},
    "pair-join": {"op": "pair-join", "code": "123456", "to": "192.168.1.20:47400"},
    "pair-join-no-to": {"op": "pair-join", "code": "123456", "to": None},
    "pair-cancel": {"op": "pair-cancel"},
    "pair-confirm": {"op": "pair-confirm", "check": "4821"},
    "pair-reject": {"op": "pair-reject", "check": ODD},
    "peers": {"op": "peers"},
    "peer-forget": {"op": "peer-forget", "name": "lap"},
    "peer-address": {"op": "peer-address", "name": "lap", "address": "[fe80::1]:47400"},
    "move": {"op": "move", "to": "lap", "travel": TRAVEL},
    "move-plain": {"op": "move", "to": ODD, "travel": None},
    "home": {"op": "home"},
    "panic": {"op": "panic"},
    "stop": {"op": "stop"},
    "clipboard": {"op": "clipboard", "follow": True},
    "listen": {"op": "listen", "seat": "lap", "bluetooth": False},
    "listen-none": {"op": "listen", "seat": None, "bluetooth": True},
    "audio": {"op": "audio", "follow": False, "seat": None, "mic": True},
    "bluetooth": {"op": "bluetooth"},
    "bluetooth-connect": {"op": "bluetooth-connect", "device": "AA:BB:CC:DD:EE:FF"},
    "bluetooth-disconnect": {"op": "bluetooth-disconnect", "device": "Bose QC"},
    "seat-pause": {"op": "seat-pause", "name": "lap", "paused": True},
    "bluetooth-receiver": {"op": "bluetooth-receiver", "on": False},
    "firewall-check": {"op": "firewall-check"},
    "travel": dict({"op": "travel"}, **TRAVEL),
    "sound-only": {"op": "sound-only", "from": "lap"},
    "sound-stop": {"op": "sound-stop"},
    "peer-volume-0": {"op": "peer-volume", "name": "lap", "volume": 0, "muted": True},
    "peer-volume-255": {"op": "peer-volume", "name": "lap", "volume": 255, "muted": False},
    "sound-follows": {"op": "sound-follows", "mode": "last_input"},
    "displays": {"op": "displays"},
    "layout": {"op": "layout", "set": None},
    "layout-empty-set": {"op": "layout", "set": {"seats": {}, "push_px": None,
                                                 "corner_px": None, "portals": None}},
    "layout-set": {"op": "layout", "set": {
        "seats": {"Zeta": [-2147483648, 2147483647], "desk": [0, -15], "lap": None},
        "push_px": 4294967295, "corner_px": 0, "portals": [{"a": END_A, "b": END_B}]}},
    "layout-no-portals": {"op": "layout", "set": {"seats": {}, "push_px": 3, "corner_px": None,
                                                  "portals": []}},
    "layout-mark-shared": {"op": "layout-mark-shared", "seat": "lap", "display": 4294967295},
    "layout-mark-shared-none": {"op": "layout-mark-shared", "seat": "lap", "display": None},
    "edge-pause": {"op": "edge-pause", "paused": False},
    "files-send": {"op": "files-send", "to": "lap",
                   "paths": ["C:\\Users\\me\\a.txt", "/home/me/b c", ODD]},
    "files-send-none": {"op": "files-send", "to": "lap", "paths": []},
    "files": {"op": "files"},
    "files-pause": {"op": "files-pause", "id": "t1"},
    "files-resume": {"op": "files-resume", "id": "t1"},
    "files-cancel": {"op": "files-cancel", "id": "t1"},
    "game": {"op": "game", "on": True},
    "locate": {"op": "locate", "on": False},
    "alias": {"op": "alias", "seat": "lap", "alias": "Kitchen ✓"},
    "alias-none": {"op": "alias", "seat": "lap", "alias": None},
    "lock": {"op": "lock", "seat": None},
    "lock-seat": {"op": "lock", "seat": "lap"},
}

for name, body in CASES.items():
    line = json.dumps({"api": 8, "build": "0.9.0", "body": body}, separators=(",", ":"),
                      ensure_ascii=False)
    sys.stdout.buffer.write(name.encode() + b" " + line.encode("utf-8") + b"\n")
