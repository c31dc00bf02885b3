"""Runs the cases of sound_cases.py in order against korvaned's socket, one connection each,
and after each compares the answer with the exact bytes expected and korvaned.toml's text from
its [audio] header on with the section expected; what stands before [audio] must never change.
Usage: sound_client.py SOCKET_PATH SETTINGS_PATH. Prints one line per fault; exits 1 on any."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sound_cases import CASES, START  # noqa: E402
from steps import ENVELOPE, exchange, wait_listening  # noqa: E402


def split(text):
    at = text.index("[audio]")
    return text[:at], text[at:]


def begin(sock, settings, start):
    """Waits for korvaned's socket; the text before [audio] in `settings`, which must never
    change, and the faults so far: one when the section does not begin as `start`."""
    wait_listening(sock)
    with open(settings) as f:
        head, section = split(f.read())
    return head, [] if section == start else [f"the file began with {section!r}"]


def section_now(settings, head, name, faults):
    """korvaned.toml's text from [audio] on, after the case `name`; a fault when what stands
    before it changed."""
    with open(settings) as f:
        now_head, now_section = split(f.read())
    if now_head != head:
        faults.append(f"{name}: what stands before [audio] changed: {now_head!r}")
    return now_section


def report(faults, count):
    for f in faults:
        print(f)
    print(f"{count} cases run")
    return 1 if faults else 0


def main():
    sock, settings = sys.argv[1], sys.argv[2]
    head, faults = begin(sock, settings, START)
    last_at = 0
    for case in CASES:
        got = exchange(sock, case["send"])
        if got != case["answer"]:
            faults.append(f"{case['name']}: answered\n  {got!r}\nexpected\n  {case['answer']!r}")
        now_section = section_now(settings, head, case["name"], faults)
        want = re.escape(case["audio"]).replace(re.escape("{AT}"), "([0-9]+)")
        match = re.fullmatch(want, now_section)
        if not match:
            faults.append(f"{case['name']}: the file holds\n  {now_section!r}\nexpected\n"
                          f"  {case['audio']!r}")
            continue
        if match.groups():
            at = int(match.group(1))
            changed = case["answer"].startswith(ENVELOPE + b'{"kind":"done"') and \
                case["send"].startswith(b'{"op":"listen"')
            if changed and at <= last_at:
                faults.append(f"{case['name']}: the time {at} is not after {last_at}")
            if not changed and at != last_at:
                faults.append(f"{case['name']}: the time moved from {last_at} to {at}")
            last_at = at
    return report(faults, len(CASES))


if __name__ == "__main__":
    sys.exit(main())
