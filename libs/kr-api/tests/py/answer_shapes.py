"""Checks answer bodies against the answer formats, written down here from the formats
themselves: every member in its order, its JSON type, null only where allowed.

Input: lines "<what>\t<json>"; <what> is a record name below. Each JSON text must parse, must
equal its compact re-encoding byte for byte (so no space anywhere and the escapes are the
standard ones) and must have exactly the listed members in the listed order.
Prints one line per fault and exits 1 when there is any.
"""
import json
import sys

S, B, I = "str", "bool", "int"
def opt(t): return ("opt", t)
def lst(t): return ("list", t)
def pair(t): return ("pair", t)
def mp(t): return ("map", t)
def word(*ws): return ("word", ws)

PLATFORM = word("macos", "linux", "windows", "android", "ios", "other")
SIDE = word("left", "right", "top", "bottom")
CONNECTOR = word("hdmi", "displayport", "dvi", "vga", "usbc", "internal")
STATE = word("waiting", "asking", "held", "moving", "paused", "done", "failed", "cancelled")
PACE = word("game", "steady", "measuring", "uneven", "battery", "target_battery", "fixed",
            "older_target")

RECORDS = {
    "Said": [("code", S), ("args", mp(S))],
    "PairCheck": [("name", S), ("fingerprint", S), ("platform", PLATFORM), ("check", S),
                  ("expires_in_s", I)],
    "PeerView": [("name", S), ("alias", opt(S)), ("fingerprint", S), ("platform", PLATFORM),
                 ("online", B), ("address", opt(S)), ("keyboard", B), ("pointer", B),
                 ("monitor", B), ("clipboard", B), ("volume", I), ("muted", B),
                 ("version", opt(S)), ("paused", B), ("laptop", opt(B))],
    "BluetoothView": [("headset", opt(S)), ("headset_now", opt(S)), ("receiver", B),
                      ("receiver_note", opt(S)), ("devices", lst("BtDeviceView")),
                      ("problem", opt(S))],
    "BtDeviceView": [("name", S), ("address", opt(S)), ("connected", B), ("streams_here", B),
                     ("headset", B)],
    "TransferView": [("id", S), ("peer", S), ("outgoing", B), ("clipboard", B), ("name", S),
                     ("more", I), ("files", I), ("total", I), ("done", I), ("rate", I),
                     ("state", STATE), ("paused_here", B), ("paused_there", B),
                     ("detail", opt(S)), ("placed", opt(S)), ("ended_s", I)],
    "LayoutView": [("paused", B), ("push_px", I), ("corner_px", I), ("owner", opt(S)),
                   ("seats", lst("LayoutSeat")), ("unpaired", lst("UnpairedView")),
                   ("portals", lst("Portal"))],
    "Portal": [("a", "PortalEnd"), ("b", "PortalEnd")],
    "PortalEnd": [("seat", S), ("display", I), ("side", SIDE), ("model", ("omit", S)),
                  ("span", pair(I))],
    "LayoutSeat": [("name", S), ("os", PLATFORM), ("this", B), ("online", B),
                   ("at", opt(pair(I))), ("screens", opt("Screens")), ("hidden", lst(I)),
                   ("shared_by_hand", opt(I))],
    "Screens": [("physical", B), ("displays", lst("Display"))],
    "Display": [("id", I), ("name", S), ("rect", "Rect"), ("scale", I), ("mm", opt(pair(I))),
                ("builtin", B), ("panel", opt(S)), ("connector", opt(CONNECTOR)),
                ("model", "Model")],
    "Rect": [("x", I), ("y", I), ("w", I), ("h", I)],
    "Model": [("vendor", opt(S)), ("product", opt(I)), ("name", opt(S))],
    "UnpairedView": [("name", S), ("alias", opt(S)), ("fingerprint", S), ("os", PLATFORM),
                     ("via", lst(S)), ("at", opt(pair(I))), ("size", opt(pair(I)))],
    "Status": [("version", S), ("seat", S), ("alias", opt(S)), ("fingerprint", S),
               ("listen", opt(S)), ("input", "InputView"), ("capture", S),
               ("peers", lst("PeerView")), ("pairing", opt("PairingView")),
               ("pair_check", opt("PairCheck")), ("problems", lst(S)), ("said", mp("Said")),
               ("log_file", S), ("chords", "ChordsView"), ("last_pairing", opt("PairingEnd")),
               ("clipboard", "ClipboardView"), ("audio", "AudioView"), ("bluetooth", opt(S)),
               ("devices", "DevicesView"), ("travel", "Travel"),
               ("sound_follows", word("route", "last_input")), ("edge", "EdgeView"),
               ("transfers", lst("TransferView")), ("latency", "LatencyView"),
               ("next", opt(S)), ("monitor_seats", lst(S)), ("unpaired", lst("UnpairedView")),
               ("laptop", opt(B)), ("locate", "LocateView")],
    "PairingView": [("code", S), ("expires_in_s", I)],
    "PairingEnd": [("code", S), ("outcome", "PairingOutcome")],
    "ChordsView": [("next", opt(S)), ("home", opt(S)), ("panic", S)],
    "ClipboardView": [("follow", B), ("problem", opt(S)), ("said", opt("Said"))],
    "AudioView": [("listen", "ListenView"), ("follow", B), ("seat", opt(S)), ("mic", B),
                  ("no_mic_here", opt(S)), ("now", "AudioNow"), ("said", opt("Said")),
                  ("mic_said", opt("Said")), ("muted_here", B)],
    "ListenView": [("seat", opt(S)), ("own", B), ("bluetooth", B), ("chosen", B)],
    "DevicesView": [("keyboard", S), ("mouse", S), ("sound_from", opt(S)), ("mic_to", opt(S)),
                    ("monitor", opt(S))],
    "Travel": [("keyboard", B), ("mouse", B), ("sound", B), ("mic", B), ("monitor", B)],
    "EdgeView": [("paused", B), ("placed", B), ("watching", B), ("problem", opt(S)),
                 ("said", opt("Said"))],
    "LocateView": [("on", B), ("problem", opt(S)), ("said", opt("Said"))],
    "LatencyView": [("game", B), ("adaptive", B), ("pointer", opt("PointerSent")),
                    ("pointer_here", opt("PointerTaken")), ("sound", opt("SoundDelay")),
                    ("sound_sent", opt("SoundSent")), ("game_desk", lst(S)),
                    ("game_older", lst(S))],
    "PointerSent": [("to", S), ("every_us", I), ("slower_there", B), ("per_second", opt(I)),
                    ("gap", opt("Spread")), ("wait", opt("Spread")),
                    ("round_trip", opt("Spread")), ("there", opt("Spread")),
                    ("total_us", opt(I)), ("pace", opt(PACE))],
    "PointerTaken": [("from", S), ("per_second", opt(I)), ("gap", opt("Spread")),
                     ("wait", opt("Spread"))],
    "SoundDelay": [("from", S), ("capture_us", opt(I)), ("link_us", opt(I)),
                   ("buffer_us", opt(I)), ("buffer_max_us", opt(I)), ("depth_ms", I),
                   ("wanted_ms", I), ("settling", B), ("late_us", opt(I)), ("frames", I),
                   ("dry", I), ("dropped", I), ("output_us", opt(I)), ("total_us", opt(I))],
    "SoundSent": [("to", S), ("asked_ms", opt(I))],
    "Spread": [("p50_us", I), ("p99_us", I)],
}

# Variant records: tag member, then each word's own members.
VARIANTS = {
    "Response": ("kind", {
        "status": "Status", "pair-open": [("code", S), ("expires_in_s", I), ("name", S)],
        "pair-check": "PairCheck", "peers": [("peers", lst("PeerView"))],
        "bluetooth": "BluetoothView", "displays": [("seats", lst("LayoutSeat"))],
        "layout": "LayoutView", "files": [("transfers", lst("TransferView"))],
        "done": [("message", S)], "failed": [("message", S), ("said", ("omit", "Said"))]}),
    "InputView": ("where", {
        "home": [("guard", B)], "moving": [("to", S)], "there": [("to", S)],
        "waiting": [("to", S)], "returning": [("from", opt(S))], "here": [("from", S)]}),
    "PairingOutcome": ("how", {"joined": [("check", "PairCheck")], "closed": [("why", S)]}),
    "AudioNow": ("state", {
        "idle": [], "asking": [("with", S)],
        "playing": [("from", S), ("mic", B), ("mic_note", opt(S))],
        "sending": [("to", S), ("mic", B), ("mic_note", opt(S))],
        "local": [("seat", S)], "elsewhere": [("seat", S)],
        "not-there": [("seat", S), ("why", S)], "failed": [("why", S)]}),
}

faults = []
seen_words = {}


def fault(path, text):
    faults.append(f"{path}: {text}")


def check_members(obj, members, path):
    if not isinstance(obj, dict):
        return fault(path, "not an object")
    keys = list(obj.keys())
    want = [k for k, t in members
            if not (isinstance(t, tuple) and t[0] == "omit" and k not in obj)]
    if keys != want:
        return fault(path, f"members {keys}, expected {want}")
    for k, t in members:
        if k in obj:
            check(obj[k], t, f"{path}.{k}")


def check(v, t, path):
    if isinstance(t, tuple):
        kind = t[0]
        if kind in ("opt", "omit"):
            if v is None:
                if kind == "omit":
                    fault(path, "an omitted member written as null")
                return
            return check(v, t[1], path)
        if kind == "list":
            if not isinstance(v, list):
                return fault(path, "not a list")
            for i, e in enumerate(v):
                check(e, t[1], f"{path}[{i}]")
            return
        if kind == "pair":
            if not isinstance(v, list) or len(v) != 2:
                return fault(path, "not a pair")
            for i, e in enumerate(v):
                check(e, t[1], f"{path}[{i}]")
            return
        if kind == "map":
            if not isinstance(v, dict):
                return fault(path, "not a map")
            if list(v.keys()) != sorted(v.keys(), key=lambda k: k.encode()):
                fault(path, "map keys not in byte order")
            for k, e in v.items():
                check(e, t[1], f"{path}[{k!r}]")
            return
        if kind == "word":
            if v not in t[1]:
                fault(path, f"{v!r} is not one of {t[1]}")
            seen_words.setdefault(t[1], set()).add(v)
            return
    if t == S:
        if not isinstance(v, str):
            fault(path, "not a text")
    elif t == B:
        if not isinstance(v, bool):
            fault(path, "not a boolean")
    elif t == I:
        if not isinstance(v, int) or isinstance(v, bool):
            fault(path, "not an integer")
    elif t in RECORDS:
        check_members(v, RECORDS[t], path)
    elif t in VARIANTS:
        tag, alts = VARIANTS[t]
        if not isinstance(v, dict) or not v or next(iter(v)) != tag:
            return fault(path, f"not an object led by {tag}")
        w = v[tag]
        if w not in alts:
            return fault(path, f"unknown {tag} {w!r}")
        seen_words.setdefault(t, set()).add(w)
        own = alts[w]
        members = RECORDS[own] if isinstance(own, str) else own
        check_members(v, [(tag, S)] + members, path)
    else:
        fault(path, f"no format for {t}")


def main():
    count = 0
    for line in sys.stdin.buffer.read().split(b"\n"):
        if not line:
            continue
        what, text = line.split(b"\t", 1)
        what = what.decode()
        try:
            value = json.loads(text.decode("utf-8"), object_pairs_hook=dict)
        except ValueError as e:
            fault(what, f"not JSON: {e}")
            continue
        again = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
        if again != text:
            fault(what, f"bytes differ from the compact form:\n  {text!r}\n  {again!r}")
        check(value, what, what)
        count += 1
    # Every kind and every variant word was written at least once.
    for name, (tag, alts) in VARIANTS.items():
        missing = set(alts) - seen_words.get(name, set())
        if missing:
            fault(name, f"never written: {sorted(missing)}")
    for f in faults:
        print(f)
    print(f"{count} answers checked")
    return 1 if faults else 0


sys.exit(main())
