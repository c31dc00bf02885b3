"""Game mode and aliases across two paired korvaneds, alpha and beta, each asked over its own
socket: what one is told reaches the other, both keep the newer choice with the same stamp in
their korvaned.toml, and each one's status shows it. They started with choices of their own,
beta's the newer (stamped NEWER, alpha's OLDER), so on connecting both take beta's.
Usage: desk_pair_client.py SOCKET_A SETTINGS_A HOME_A SOCKET_B SETTINGS_B KORVANE OLDER NEWER
Prints one line per fault and exits 1 when there is any."""
import os
import subprocess
import sys
import time
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from steps import LIMIT, ask_body, wait_listening  # noqa: E402

faults = []


def settled(what, probe, want):
    """Waits until probe() gives want; a fault naming what it gave last when it never does."""
    until = time.monotonic() + LIMIT
    while True:
        got = probe()
        if got == want:
            return got
        if time.monotonic() > until:
            faults.append(f"{what}: {got!r}, expected {want!r}")
            return got
        time.sleep(0.1)


def choices(settings):
    """The desk-wide choices korvaned.toml holds: game mode, its stamp, the aliases, their
    stamp."""
    with open(settings, "rb") as f:
        toml = tomllib.load(f)
    game, aliases = toml.get("game", {}), toml.get("aliases", {})
    return (game.get("mode"), game.get("mode_at"), aliases.get("seats", {}), aliases.get("at"))


def shown(sock):
    """What the status shows of them: game mode, this computer's alias, the peer's alias."""
    status = ask_body(sock, {"op": "status"})
    peers = status["peers"]
    return (status["latency"]["game"], status["alias"],
            peers[0].get("alias") if peers else "no peer")


def online(sock, name):
    peers = ask_body(sock, {"op": "peers"})["peers"]
    return [(p["name"], p["online"]) for p in peers] == [(name, True)]


def both_keep(step, mode, seats, after):
    """Both files come to hold game mode `mode` and aliases `seats` with one stamp each, newer
    than `after`'s; gives the two stamps."""
    a = settled(f"{step}: alpha's korvaned.toml",
                lambda: (lambda c: (c[0], c[2]))(choices(SETTINGS_A)), (mode, seats))
    b = settled(f"{step}: beta's korvaned.toml",
                lambda: (lambda c: (c[0], c[2]))(choices(SETTINGS_B)), (mode, seats))
    if a != (mode, seats) or b != (mode, seats):
        return after
    ca, cb = choices(SETTINGS_A), choices(SETTINGS_B)
    stamps = (ca[1], ca[3])
    if stamps != (cb[1], cb[3]):
        faults.append(f"{step}: alpha keeps the stamps {stamps}, beta {(cb[1], cb[3])}")
    for now, before, what in zip(stamps, after, ("game mode's", "the aliases'")):
        if now is None or now < before:
            faults.append(f"{step}: {what} stamp {now} went back from {before}")
    return stamps


def main():
    global SETTINGS_A, SETTINGS_B
    sock_a, SETTINGS_A, home_a, sock_b, SETTINGS_B, korvane = sys.argv[1:7]
    older, newer = int(sys.argv[7]), int(sys.argv[8])
    wait_listening(sock_a)
    wait_listening(sock_b)
    settled("alpha's peers", lambda: online(sock_a, "beta"), True)
    settled("beta's peers", lambda: online(sock_b, "alpha"), True)

    # On connecting each tells its own; beta's are newer, so both keep them as beta stamped them.
    tall = {"beta": "Tall Box"}
    stamps = both_keep("connected", False, tall, (newer, newer))
    if stamps != (newer, newer):
        faults.append(f"connected: the stamps {stamps}, not beta's {newer}")
    if older >= newer:
        faults.append("the test's stamps are in the wrong order")
    settled("alpha's status once connected", lambda: shown(sock_a), (False, None, "Tall Box"))
    settled("beta's status once connected", lambda: shown(sock_b), (False, "Tall Box", None))

    # `korvane game on` on alpha turns it on for beta too, with a newer stamp.
    ran = subprocess.run([korvane, "game", "on"], capture_output=True, text=True, timeout=LIMIT,
                         env={**os.environ, "KORVANE_HOME": home_a})
    if ran.returncode != 0:
        faults.append(f"korvane game on: {ran.returncode} {ran.stdout} {ran.stderr}")
    game_on = both_keep("game on", True, tall, stamps)
    if game_on[0] <= stamps[0] or game_on[1] != stamps[1]:
        faults.append(f"game on: stamps {game_on} after {stamps}")
    settled("beta's status after game on", lambda: shown(sock_b), (True, "Tall Box", None))

    # An alias set on beta reaches alpha; one taken away on alpha reaches beta.
    steps = [
        (sock_b, "alpha", "Main", "alpha is called Main on every computer of the desk",
         {"alpha": "Main", "beta": "Tall Box"}, sock_a, (True, "Main", "Tall Box")),
        (sock_a, "beta", None, "beta is called by its own name again", {"alpha": "Main"}, sock_b,
         (True, None, "Main")),
    ]
    last = game_on
    for sock, seat, alias, answer, seats, other, view in steps:
        got = ask_body(sock, {"op": "alias", "seat": seat, "alias": alias})
        if got != {"kind": "done", "message": answer}:
            faults.append(f"alias {seat} {alias!r}: answered {got}")
        now = both_keep(f"alias {seat} {alias!r}", True, seats, last)
        if now[1] <= last[1] or now[0] != last[0]:
            faults.append(f"alias {seat} {alias!r}: stamps {now} after {last}")
        settled(f"the other's status after alias {seat} {alias!r}", lambda: shown(other), view)
        last = now

    for f in faults:
        print(f)
    print(f"{3 + len(steps)} steps run")
    return 1 if faults else 0


sys.exit(main())
