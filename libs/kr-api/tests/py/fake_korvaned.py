"""A stand-in for korvaned on its Unix socket, written from the local API's description.

Usage: fake_korvaned.py MODE SOCKET [ARG]
Prints "ready" once it listens, then serves until it is killed:
  answer FILE   each connection: read one request line, append it to SOCKET.got, send the
                bytes of FILE as they are, close
  kinds         each connection: answer the request's op with an answer of one kind each
  script FILE   each connection: answer the request's op with the next answer body listed
                for it in the JSON object of FILE ({"op": [body, ...]}); the last one repeats;
                a null body is never answered
  silent        each connection: read the request line, append it, never answer
  close         each connection: close at once without reading
  backlog       listen with the smallest backlog and never accept
"""
import json
import os
import socket
import sys
import time

mode, path = sys.argv[1], sys.argv[2]
arg = sys.argv[3] if len(sys.argv) > 3 else None

SAID = {"code": "clipboard_off", "args": {"zeta": "z", "alpha": "a"}}
PEER = {"name": "lap", "alias": "Kitchen", "fingerprint": "ab:cd", "platform": "windows",
        "online": True, "address": "192.168.1.20:47400", "keyboard": True, "pointer": False,
        "monitor": True, "clipboard": True, "volume": 80, "muted": False, "version": "0.9.0",
        "paused": False, "laptop": True}
CHECK = {"name": "lap", "fingerprint": "ab:cd", "platform": "Windows", "check": "4821",
         "expires_in_s": 18446744073709551615}
TRANSFER = {"id": "t1", "peer": "lap", "outgoing": True, "clipboard": False, "name": "a.txt",
            "more": 2, "files": 3, "total": 4000, "done": 1000, "rate": 500,
            "state": {"moving": None}, "paused_here": False, "paused_there": True,
            "detail": None, "placed": "/home/me/Downloads/a.txt", "ended_s": 0}
SEAT = {"name": "desk", "os": "linux", "this": True, "online": True, "at": [-100, 250],
        "screens": {"physical": True, "displays": [
            {"id": 1, "name": "DP-1", "rect": {"x": 0, "y": 0, "w": 2560, "h": 1440},
             "scale": 100, "mm": [597, 336], "builtin": False, "panel": None,
             "connector": "displayport", "model": {"vendor": "DEL", "product": 41200,
                                                   "name": "DELL U2720Q"}}]},
        "hidden": [2], "shared_by_hand": 1}
UNPAIRED = {"name": "far", "fingerprint": "ef:01", "os": "macos", "via": ["lap"],
            "at": None, "size": [3000, 2000]}
PORTAL = {"a": {"seat": "desk", "display": 1, "side": "right", "span": [0, 100]},
          "b": {"seat": "lap", "display": 0, "side": "left", "model": "X", "span": [10, 90]}}
STATUS = {"kind": "status", "version": "0.9.0", "seat": "desk", "alias": None,
          "fingerprint": "12:34", "listen": "0.0.0.0:47400",
          "input": {"where": "there", "to": "lap"}, "capture": "on", "peers": [PEER],
          "pairing": {"code": "123456", "expires_in_s": 120}, "pair_check": CHECK,
          "problems": ["one"], "said": {"zeta": SAID, "alpha": {"code": "a"}},
          "log_file": "/tmp/korvaned.log",
          "chords": {"next": "Ctrl+Alt+N", "home": None, "panic": "Ctrl+Alt+Super+Escape"},
          "last_pairing": {"code": "654321", "outcome": {"how": "joined", "check": CHECK}},
          "clipboard": {"follow": True, "problem": None, "said": SAID},
          "audio": {"listen": {"seat": "lap", "own": False, "bluetooth": True, "chosen": True},
                    "follow": True, "seat": None, "mic": True, "no_mic_here": "none",
                    "now": {"state": "not-there", "seat": "lap", "why": "asleep"},
                    "said": None, "mic_said": SAID, "muted_here": True},
          "bluetooth": "on",
          "devices": {"keyboard": "lap", "mouse": "lap", "sound_from": None, "mic_to": "lap",
                      "monitor": None},
          "travel": {"keyboard": True, "mouse": True, "sound": False, "mic": True,
                     "monitor": True},
          "sound_follows": "last_input",
          "edge": {"paused": False, "placed": True, "watching": True, "problem": None,
                   "said": None},
          "transfers": [TRANSFER],
          "latency": {"game": True, "adaptive": False,
                      "pointer": {"to": "lap", "every_us": 1000, "slower_there": False,
                                  "per_second": 500, "gap": {"p50_us": 1, "p99_us": 2},
                                  "wait": None, "round_trip": {"p50_us": 300, "p99_us": 900},
                                  "there": None, "total_us": 450, "pace": "target_battery"},
                      "pointer_here": None,
                      "sound": {"from": "lap", "depth_ms": 20, "wanted_ms": 15,
                                "settling": True, "frames": 9, "dry": 1, "dropped": 0},
                      "sound_sent": {"to": "lap", "asked_ms": None},
                      "game_desk": ["lap"], "game_older": []},
          "next": "lap", "monitor_seats": ["desk", "lap"], "unpaired": [UNPAIRED],
          "laptop": False, "locate": {"on": True, "problem": None, "said": None},
          "future_member": {"any": [1, 2.5, None]}}

KINDS = {
    "status": STATUS,
    "pair-open": {"kind": "pair-open", "code": "123456", "expires_in_s": 120, "name": "desk"},
    "pair-join": dict({"kind": "pair-check"}, **CHECK),
    "peers": {"kind": "peers", "peers": [PEER]},
    "bluetooth": {"kind": "bluetooth", "headset": "Bose", "headset_now": None,
                  "receiver": True, "receiver_note": None,
                  "devices": [{"name": "Bose", "address": None, "connected": True,
                               "streams_here": False, "headset": True}], "problem": None},
    "displays": {"kind": "displays", "seats": [SEAT]},
    "layout": {"kind": "layout", "paused": True, "push_px": 4294967295, "corner_px": 8,
               "owner": "lap", "seats": [SEAT], "unpaired": [UNPAIRED], "portals": [PORTAL]},
    "files": {"kind": "files", "transfers": [TRANSFER]},
    "home": ["done", "home again"],
    "stop": {"message": "not now", "kind": "failed", "said": SAID},
}


def read_line(conn):
    data = b""
    while not data.endswith(b"\n"):
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    with open(path + ".got", "ab") as got:
        got.write(data)
    return data


def scripted_for(line, script, used):
    op = json.loads(line)["body"]["op"]
    bodies = script.get(op) or [{"kind": "failed", "message": "no answer scripted for " + op}]
    body = bodies[min(used.get(op, 0), len(bodies) - 1)]
    used[op] = used.get(op, 0) + 1
    if body is None:
        return None
    answer = {"api": 8, "build": "0.9.0", "body": body}
    return json.dumps(answer, separators=(",", ":")).encode() + b"\n"


def answer_for(line):
    body = json.loads(line)["body"]
    answer = {"api": 8, "build": "0.9.0", "body": KINDS[body["op"]]}
    return json.dumps(answer, separators=(",", ":")).encode() + b"\n"


listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(0 if mode == "backlog" else 16)
print("ready", flush=True)
if mode == "backlog":
    while True:
        time.sleep(60)
held = []
used = {}
script = None
if mode == "script":
    with open(arg, "rb") as f:
        script = json.load(f)
while True:
    conn, _ = listener.accept()
    if mode == "close":
        conn.close()
        continue
    line = read_line(conn)
    if mode == "silent":
        held.append(conn)
        continue
    if mode == "answer":
        with open(arg, "rb") as f:
            reply = f.read()
    elif mode == "script":
        reply = scripted_for(line, script, used)
        if reply is None:
            held.append(conn)
            continue
    else:
        reply = answer_for(line)
    try:
        conn.sendall(reply)
    except OSError:
        pass
    conn.close()
