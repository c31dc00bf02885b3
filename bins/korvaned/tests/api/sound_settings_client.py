"""Runs the cases of sound_settings_cases.py in order against korvaned's socket, one connection
each; after each compares the answer with the exact bytes expected and korvaned.toml's text
from its [audio] header on with the text expected; what stands before [audio] must never change.
Usage: sound_settings_client.py SOCKET_PATH SETTINGS_PATH. Prints one line per fault; exits 1 on
any."""
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sound_client import begin, exchange, report, section_now  # noqa: E402
from sound_settings_cases import CASES, START  # noqa: E402


def answers(got, want, folder):
    """Whether `got` is the answer `want`; "WHY" in it stands for why a file in `folder` could
    not be written, the same text each time it stands."""
    if b"WHY" not in want:
        return got == want
    pattern = re.escape(want).replace(b"WHY", b"(?P<why>[^\"]+)", 1).replace(b"WHY", b"(?P=why)")
    match = re.fullmatch(pattern, got)
    if not match:
        return False
    why = match.group("why").decode()
    return why.startswith(folder + "/") and why.endswith("Permission denied (os error 13)")


def main():
    sock, settings = sys.argv[1], sys.argv[2]
    folder = os.path.dirname(settings)
    head, faults = begin(sock, settings, START)
    for case in CASES:
        if case.get("lock"):
            os.chmod(folder, 0o555)
        try:
            got = exchange(sock, case["send"])
        finally:
            os.chmod(folder, 0o755)
        if "status" in case:
            body = json.loads(got)["body"]
            for key, want in case["status"].items():
                value = body
                for part in key.split("."):
                    value = value[part]
                if value != want:
                    faults.append(f"{case['name']}: status {key} is {value!r}, not {want!r}")
        elif not answers(got, case["answer"], folder):
            faults.append(f"{case['name']}: answered\n  {got!r}\nexpected\n  {case['answer']!r}")
        now_section = section_now(settings, head, case["name"], faults)
        want = re.escape(case["settings"]).replace(re.escape("{AT}"), "[0-9]+")
        if not re.fullmatch(want, now_section):
            faults.append(f"{case['name']}: the file holds\n  {now_section!r}\nexpected\n"
                          f"  {case['settings']!r}")
    return report(faults, len(CASES))


if __name__ == "__main__":
    sys.exit(main())
