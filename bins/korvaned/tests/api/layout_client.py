"""Layout and edge-pause requests to a running korvaned, one after another, each answer checked
and korvaned.toml's [layout] read after each. korvaned is "alpha" with "tower" paired and not
online, so no display of either is known: the portals asked for are those stored already
(layout_seed.py writes them), which are taken without a display list.
Usage: layout_client.py SOCKET_PATH SETTINGS_PATH
Prints one line per fault and exits 1 when there is any."""
import json
import os
import sys
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from layout_seed import FULL, SPANS, end  # noqa: E402
from steps import ask, done, failed, wait_listening  # noqa: E402


def layout(**set_):
    return {"op": "layout", "set": set_}


PUSH = failed("the push past an edge must be from 10 to 2000 pixels", "layout_push_range")
CORNER = failed("the protected corners must be at most 500 pixels", "layout_corner_range")


def too_far(seat):
    return failed(f"{seat} is placed too far away on the desk", "layout_too_far", {"seat": seat})


def not_paired(seat):
    return failed(f"{seat} is not paired with this computer", "peer_unknown", {"seat": seat})


LAYOUT = "layout"  # a layout answer, its numbers and places compared with korvaned.toml

# request, answer, the [layout] members expected after it (those not named: as before)
STEPS = [
    (layout(push_px=9), PUSH, {}),
    (layout(push_px=10), LAYOUT, {"push_px": 10}),
    (layout(push_px=2000), LAYOUT, {"push_px": 2000}),
    (layout(push_px=2001), PUSH, {}),
    (layout(corner_px=501), CORNER, {}),
    (layout(corner_px=500), LAYOUT, {"corner_px": 500}),
    (layout(corner_px=0), LAYOUT, {"corner_px": 0}),
    (layout(seats={"alpha": [1_000_000, -1_000_000], "tower": [-1_000_000, 1_000_000]}), LAYOUT,
     {"seats": {"alpha": [1_000_000, -1_000_000], "tower": [-1_000_000, 1_000_000]}}),
    (layout(seats={"alpha": [1_000_001, 0]}), too_far("alpha"), {}),
    (layout(seats={"tower": [0, -1_000_001]}), too_far("tower"), {}),
    # The bad seat whose name sorts first is reported, and before a bad push.
    (layout(seats={"zed": [0, 0], "mini": [0, 0]}, push_px=9), not_paired("mini"), {}),
    (layout(seats={"Mini": [0, 0]}),
     failed("Mini is not a computer's name", "peer_unknown", {"seat": "Mini"}), {}),
    (layout(seats={"tower": None}), LAYOUT, {"seats": {"alpha": [1_000_000, -1_000_000]}}),
    # 17 portals are refused before any is looked at.
    (layout(portals=FULL + SPANS[:1]),
     failed("a layout keeps at most 16 portals", "layout_portals_too_many", {"max": "16"}), {}),
    # 0-51 and 50-100 on one side overlap.
    (layout(portals=[SPANS[2], SPANS[1]]),
     failed("alpha's display 20 has a portal at that edge already", "layout_portal_taken",
            {"seat": "alpha", "display": "20"}), {}),
    # 16 portals, two of them 0-50 and 50-100 on one side, which only touch.
    (layout(portals=FULL[:14] + SPANS[:2]), LAYOUT, {"portals": FULL[:14] + SPANS[:2]}),
    # A portal to a computer that is not paired is left out; the rest applies.
    (layout(portals=SPANS[:1] + [{"a": end("alpha", 30, "left"), "b": end("mini", 1, "right")}]),
     LAYOUT, {"portals": SPANS[:1]}),
    ({"op": "edge-pause", "paused": True},
     done("crossing at a screen's edge is paused until it is turned back on"), {"pause": True}),
    ({"op": "edge-pause", "paused": False},
     done("the pointer crosses at a screen's edge again"), {"pause": False}),
]


def portal_view(p):
    """A portal's ends with the members a request gives."""
    return {k: {m: p[k].get(m) for m in ("seat", "display", "side", "span")} for k in ("a", "b")}


def check_layout_answer(got, toml):
    body = json.loads(got)["body"]
    faults = []
    if body.get("kind") != "layout":
        return [f"not a layout answer: {got!r}"]
    for key, default in (("push_px", 60), ("corner_px", 32), ("pause", False)):
        answered = body["paused" if key == "pause" else key]
        if answered != toml.get(key, default):
            faults.append(f"{key} answered {answered}, saved {toml.get(key, default)}")
    places = {s["name"]: s.get("at") for s in body["seats"] if s.get("at") is not None}
    if places != toml.get("seats", {}):
        faults.append(f"places answered {places}, saved {toml.get('seats', {})}")
    portals = [portal_view(p) for p in body["portals"]]
    if portals != [portal_view(p) for p in toml.get("portals", [])]:
        faults.append(f"portals answered {portals}")
    names = [s["name"] for s in body["seats"]]
    if names != ["alpha", "tower"] or not body["seats"][0]["this"]:
        faults.append(f"seats answered {names}")
    return faults


def main():
    path, settings = sys.argv[1], sys.argv[2]
    wait_listening(path)
    faults = []
    with open(settings, "rb") as f:
        before = tomllib.load(f).get("layout", {})
    for request, answer, changed in STEPS:
        got = ask(path, request)
        with open(settings, "rb") as f:
            now = tomllib.load(f).get("layout", {})
        if answer == LAYOUT:
            faults += [f"{request}: {f}" for f in check_layout_answer(got, now)]
        elif got != answer:
            faults.append(f"{request}: answered\n  {got!r}\nexpected\n  {answer!r}")
        want = {**before, **changed}
        if "portals" in changed:
            want["portals"] = [portal_view(p) for p in changed["portals"]]
            now = {**now, "portals": [portal_view(p) for p in now.get("portals", [])]}
        if now != want:
            faults.append(f"{request}: korvaned.toml's layout holds\n  {now}\nexpected\n  {want}")
        with open(settings, "rb") as f:
            before = tomllib.load(f).get("layout", {})
    for f in faults:
        print(f)
    print(f"{len(STEPS)} steps run")
    return 1 if faults else 0


sys.exit(main())
