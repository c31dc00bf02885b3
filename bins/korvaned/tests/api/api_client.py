"""A client of korvaned's local socket, written with the standard library alone: runs every
case of cases.py at once (each on its own connection) and compares each answer with the exact
bytes the case expects. Usage: api_client.py SOCKET_PATH [CASE_NAME...]
Prints one line per fault and exits 1 when there is any."""
import json
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cases import CASES  # noqa: E402

LIMIT = 120  # seconds: generous, the daemon runs under sanitizers on a busy machine


def exchange_python(path, case):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(LIMIT)
    s.connect(path)
    if case["send"]:
        s.sendall(case["send"])
    then = case.get("then", "shut")
    if then == "shut":
        s.shutdown(socket.SHUT_WR)
    elif then == "close":
        s.close()  # gone before its answer
        return b""
    got = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break  # the daemon closed with our extra bytes unread, after its answer
        if not chunk:
            break
        got += chunk
    s.close()
    return got


def exchange_socat(path, case):
    run = subprocess.run(["socat", "-t", str(LIMIT), "-", "UNIX-CONNECT:" + path],
                         input=case["send"], capture_output=True, timeout=LIMIT + 30)
    return run.stdout


def member_order(answer):
    """The envelope's and the body's members in the order written."""
    pairs = []
    json.loads(answer.decode("utf-8"), object_pairs_hook=lambda p: pairs.append([k for k, _ in p]) or dict(p))
    return pairs


def run_case(path, case, results):
    start = time.monotonic()
    try:
        via = exchange_socat if case.get("via") == "socat" else exchange_python
        got = via(path, case)
        results[case["name"]] = (got, time.monotonic() - start, None)
    except Exception as e:  # a fault of this case, reported with the others
        results[case["name"]] = (b"", time.monotonic() - start, repr(e))


def main():
    path = sys.argv[1]
    only = set(sys.argv[2:])
    cases = [c for c in CASES if not only or c["name"] in only]
    results = {}
    threads = [threading.Thread(target=run_case, args=(path, c, results)) for c in cases]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    faults = []
    for c in cases:
        got, took, error = results[c["name"]]
        if error:
            faults.append(f"{c['name']}: {error}")
            continue
        if got != c["answer"]:
            faults.append(f"{c['name']}: answered\n  {got!r}\nexpected\n  {c['answer']!r}")
            continue
        if got:
            order = member_order(got[:-1])
            if order[-1] != ["api", "build", "body"]:
                faults.append(f"{c['name']}: envelope members {order[-1]}")
        if took < c.get("not_before", 0):
            faults.append(f"{c['name']}: answered after {took:.2f} s, before {c['not_before']} s")
    for f in faults:
        print(f)
    print(f"{len(cases)} cases run")
    return 1 if faults else 0


sys.exit(main())
