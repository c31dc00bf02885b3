"""Game and alias requests to a running korvaned, one after another on connections of their own,
each answer compared with the exact bytes expected and korvaned.toml read after each: the
aliases it keeps, and stamps that only grow. korvaned is "alpha", with "tower" paired and 31
aliases of other computers of the desk stored ("far-0" .. "far-30", "Far 0" ..).
Usage: desk_choices_client.py SOCKET_PATH SETTINGS_PATH
Prints one line per fault and exits 1 when there is any."""
import os
import sys
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from steps import ask, done, failed, wait_listening  # noqa: E402

FAR = {f"far-{i}": f"Far {i}" for i in range(31)}
W64 = "w" * 64
# 31 two-byte letters and two more letters make 64 bytes.
ACCENTED = "\u00e9" * 31


def alias(seat, text):
    return {"op": "alias", "seat": seat, "alias": text}


def taken(seat, text, clash, other, code):
    return failed(f"{seat} cannot be called {text}: {clash}; an alias cannot pass one computer"
                  " off as another", code, {"seat": seat, "alias": text, "other": other})


TOO_LONG = failed("an alias is at most 64 bytes", "alias_too_long", {"max": "64"})
GAME_ON = done("game mode is on: the pointer goes to the other computer up to 1000 times a"
               " second, and its sound plays from a buffer of 20 ms, which grows back to 40"
               " while the network's timing is uneven")
GAME_OFF = done("game mode is off: the pointer goes up to 1000 times a second while the link is"
                " steady and neither computer is on battery, 250 otherwise, and sound plays from"
                " a buffer of 40 ms that comes down to 20 while the link stays steady and grows"
                " up to 80 while it is uneven")

# request, answer, aliases in korvaned.toml after it (None: unchanged), game mode after it
STEPS = [
    (alias("tower", "  Tall Box\t"), done("tower is called Tall Box on every computer of the desk"),
     {**FAR, "tower": "Tall Box"}),
    (alias("tower", "Tall Box"), done("tower is called that already"), None),
    (alias("tower", W64), done(f"tower is called {W64} on every computer of the desk"),
     {**FAR, "tower": W64}),
    (alias("tower", W64 + "w"), TOO_LONG, None),
    (alias("tower", ACCENTED + "ab"),
     done(f"tower is called {ACCENTED}ab on every computer of the desk"),
     {**FAR, "tower": ACCENTED + "ab"}),
    (alias("tower", ACCENTED + "abc"), TOO_LONG, None),
    (alias("tower", "Tall\tBox"),
     failed("an alias cannot hold a line break, a tab or another control character",
            "alias_control"), None),
    (alias("tower", "Tall\u200bBox"),
     failed("an alias cannot hold characters that show as nothing", "alias_invisible"), None),
    (alias("tower", " ALPHA "),
     taken("tower", "ALPHA", "that is the name of another computer, alpha", "alpha",
           "alias_taken_name"), None),
    (alias("alpha", "Tower"),
     taken("alpha", "Tower", "that is the name of another computer, tower", "tower",
           "alias_taken_name"), None),
    (alias("alpha", "far 7"),
     taken("alpha", "far 7", "that is already what far-7 is called", "far-7",
           "alias_taken_alias"), None),
    # tower's alias makes 32; a 33rd is refused, a change of one is not.
    (alias("alpha", "Main"), failed("a desk keeps at most 32 aliases", "alias_too_many",
                                    {"max": "32"}), None),
    (alias("tower", "Tall"), done("tower is called Tall on every computer of the desk"),
     {**FAR, "tower": "Tall"}),
    (alias("tower", "tower"), done("tower is called by its own name again"), FAR),
    (alias("mini", "x"),
     failed("no paired computer is called mini: run `korvane peers` for the names",
            "peer_unknown", {"seat": "mini"}), None),
    (alias("alpha", "Main"), done("alpha is called Main on every computer of the desk"),
     {**FAR, "alpha": "Main"}),
    ({"op": "game", "on": True}, GAME_ON, None),
    ({"op": "game", "on": True}, GAME_ON, None),
    ({"op": "game", "on": False}, GAME_OFF, None),
]


def main():
    path, settings = sys.argv[1], sys.argv[2]
    wait_listening(path)
    faults = []
    last_at, last_mode_at = 0, 0
    with open(settings, "rb") as f:
        aliases = tomllib.load(f).get("aliases", {})
    for request, answer, after in STEPS:
        got = ask(path, request)
        if got != answer:
            faults.append(f"{request}: answered\n  {got!r}\nexpected\n  {answer!r}")
        with open(settings, "rb") as f:
            toml = tomllib.load(f)
        now = toml.get("aliases", {})
        if request["op"] == "alias":
            want = aliases if after is None else {"at": now.get("at"), "seats": after}
            if now != want:
                faults.append(f"{request}: korvaned.toml holds {now}, expected {want}")
            if after is not None and not now.get("at", 0) > last_at:
                faults.append(f"{request}: the stamp {now.get('at')} is not after {last_at}")
            last_at = now.get("at", 0)
            aliases = now
        else:
            game = toml.get("game", {})
            if game.get("mode") != request["on"] or not game.get("mode_at", 0) > last_mode_at:
                faults.append(f"{request}: korvaned.toml holds {game} after {last_mode_at}")
            last_mode_at = game.get("mode_at", 0)
    for f in faults:
        print(f)
    print(f"{len(STEPS)} steps run")
    return 1 if faults else 0


sys.exit(main())
