"""Drives two running korvaneds over their local sockets, as `korvane` would: pairs them,
checks what each one's status and peer list say, sets an address, forgets, and stops one.
Usage: pair_client.py SOCKET_A HOME_A SOCKET_B HOME_B JOIN_TO ADDRESS_B
JOIN_TO is the address beta joins alpha's window at, or "-" to find the window by mDNS alone;
ADDRESS_B is where alpha is told to look for beta first.
Prints one line per fault and exits 1 when there is any; prints "pairing ran" at the end."""
import json
import os
import sys
import time

import nacl.signing

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from steps import LIMIT, exchange  # noqa: E402

STATUS_MEMBERS = [
    "kind", "version", "seat", "alias", "fingerprint", "listen", "input", "capture", "peers",
    "pairing", "pair_check", "problems", "said", "log_file", "chords", "last_pairing",
    "clipboard", "audio", "bluetooth", "devices", "travel", "sound_follows", "edge",
    "transfers", "latency", "next", "monitor_seats", "unpaired", "laptop", "locate"]

faults = []


def fault(text):
    faults.append(text)
    print("FAULT: " + text, flush=True)


def ask(path, body):
    """One request line on its own connection; the answer's body with its member order."""
    got = exchange(path, json.dumps(body, separators=(",", ":")).encode())
    orders = []

    def keep(pairs):
        orders.append([k for k, _ in pairs])
        return dict(pairs)
    answer = json.loads(got.decode("utf-8"), object_pairs_hook=keep)
    body = answer["body"]
    body["_order"] = orders[-2] if len(orders) >= 2 else []
    return body


def expect(what, got, wanted):
    if got != wanted:
        fault("%s: got %r, wanted %r" % (what, got, wanted))


def fingerprint_of(home):
    with open(os.path.join(home, "data", "identity.key"), "rb") as f:
        seed = f.read()
    key = nacl.signing.SigningKey(seed).verify_key.encode().hex()[:16]
    return "-".join(key[i:i + 4] for i in range(0, 16, 4))


def wait_until(what, test):
    until = time.monotonic() + LIMIT
    while time.monotonic() < until:
        if test():
            return True
        time.sleep(0.2)
    fault("%s did not happen within %d s" % (what, LIMIT))
    return False


def peers_of(path):
    return ask(path, {"op": "peers"})["peers"]


def main():
    sock_a, home_a, sock_b, home_b, join_to, address = sys.argv[1:7]

    # The status report: its members in order, and the fingerprint of identity.key.
    for path, home, name in ((sock_a, home_a, "alpha"), (sock_b, home_b, "beta")):
        status = ask(path, {"op": "status"})
        expect("status members", status["_order"], STATUS_MEMBERS)
        expect("seat", status["seat"], name)
        expect("fingerprint of " + name, status["fingerprint"], fingerprint_of(home))
        expect("version", status["version"], "0.9.0")

    opened = ask(sock_a, {"op": "pair-open"})
    expect("pair-open kind", opened["kind"], "pair-open")
    expect("pair-open name", opened["name"], "alpha")
    expect("window", ask(sock_a, {"op": "status"})["pairing"]["code"], opened["code"])

    joined = ask(sock_b, {"op": "pair-join", "code": opened["code"],
                          "to": None if join_to == "-" else join_to})
    if joined["kind"] != "pair-check":
        fault("pair-join answered %r" % joined)
        return
    expect("joined name", joined["name"], "alpha")
    check = joined["check"]
    for path in (sock_a, sock_b):
        shown = ask(path, {"op": "status"})["pair_check"]
        expect("the check code shown", shown and shown["check"], check)
    expect("beta waits on alpha as", ask(sock_a, {"op": "status"})["pair_check"]["name"], "beta")

    confirmed = "{0} is paired: it may type, move the pointer, switch the monitor and share the " \
        "clipboard here. The two connect once its check code is confirmed on {0} too"
    expect("confirm on alpha", ask(sock_a, {"op": "pair-confirm", "check": check}),
           {"kind": "done", "message": confirmed.format("beta"), "_order": ["kind", "message"]})
    expect("confirm on beta", ask(sock_b, {"op": "pair-confirm", "check": check})["message"],
           confirmed.format("alpha"))

    def online(path, name):
        peers = peers_of(path)
        return len(peers) == 1 and peers[0]["name"] == name and peers[0]["online"]
    if wait_until("alpha and beta online", lambda: online(sock_a, "beta") and online(sock_b, "alpha")):
        for path, name in ((sock_a, "beta"), (sock_b, "alpha")):
            peer = peers_of(path)[0]
            expect(name + "'s version", peer["version"], "0.9.0")
            expect(name + "'s grants", [peer[g] for g in ("keyboard", "pointer", "monitor",
                                                          "clipboard")], [True] * 4)

    def roster_text():
        try:
            with open(os.path.join(home_a, "data", "peers.toml")) as f:
                return f.read()
        except FileNotFoundError:  # not written yet
            return ""
    wait_until("beta listed in alpha's peers.toml", lambda: '"beta"' in roster_text())

    expect("peer-address", ask(sock_a, {"op": "peer-address", "name": "beta", "address": address}),
           {"kind": "done", "message": "korvane looks for beta at %s first from now on" % address,
            "_order": ["kind", "message"]})
    expect("the address shown", peers_of(sock_a)[0]["address"], address)
    wait_until("the address kept in peers.toml", lambda: '"%s"' % address in roster_text())

    expect("peer-forget", ask(sock_a, {"op": "peer-forget", "name": "beta"})["message"],
           "forgot beta: it can no longer connect to this computer; pair again with "
           "`korvane pair` to undo this")
    expect("alpha's peers after forgetting", peers_of(sock_a), [])
    wait_until("alpha offline on beta", lambda: not peers_of(sock_b)[0]["online"])

    # Settings: alpha's file takes the change; beta's cannot be written and keeps the old value.
    expect("clipboard on alpha", ask(sock_a, {"op": "clipboard", "follow": False})["message"],
           "the clipboard stays on each computer from now on")
    refused = ask(sock_b, {"op": "clipboard", "follow": False})
    expect("clipboard on beta", refused["kind"], "failed")
    expect("clipboard notice", refused.get("said", {}).get("code"), "settings_not_saved")
    if not refused["message"].startswith("the shared clipboard setting could not be saved: "):
        fault("clipboard on beta answered " + refused["message"])
    expect("beta's clipboard", ask(sock_b, {"op": "status"})["clipboard"]["follow"], True)

    expect("stop", ask(sock_a, {"op": "stop"})["message"],
           "korvaned is stopping: keyboard and mouse come home first")


if __name__ == "__main__":
    main()
    if faults:
        sys.exit(1)
    print("pairing ran")
