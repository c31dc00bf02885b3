#!/usr/bin/python3
"""scripts/check-skips on ctest logs: a skip for want of the test user fails the run and is
named with its reason, once for every case that wanted the same; the skips that are right here
pass and are listed."""

import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                       "check-skips")

# A ctest log with GoogleTest's output of one passed case and four skips: one that is right here
# and three for want of root or the test user, two of them for the same reason.
LOG = """1/3 Testing: Files.OnAFatVolumeFilesArriveUnmarked
Output:
----------------------------------------------------------
[ RUN      ] Files.OnAFatVolumeFilesArriveUnmarked
/src/tests/e2e/files_test.cpp:300: Skipped
this kernel does not mount a FAT volume here, so files cannot be sent to
a FAT volume

[  SKIPPED ] Files.OnAFatVolumeFilesArriveUnmarked (12 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Files.OnAFatVolumeFilesArriveUnmarked
2/3 Testing: KorvanedHome
[ RUN      ] KorvanedHome.StartsOnce
[       OK ] KorvanedHome.StartsOnce (5 ms)
[ RUN      ] KorvanedHome.RunsAsTheTestUser
/src/bins/korvaned/tests/korvaned_home_test.cpp:40: Skipped
needs root and the test user to run korvaned

[  SKIPPED ] KorvanedHome.RunsAsTheTestUser (0 ms)
3/3 Testing: PulseSound
[ RUN      ] PulseSound.ATonePlays
/src/libs/kr-audio/tests/pulse_sound_test.cpp:108: Skipped
needs root to run the sound server as the test user

[  SKIPPED ] PulseSound.ATonePlays (0 ms)
[ RUN      ] PulseSound.ALentMicrophonePlays
/src/libs/kr-audio/tests/pulse_sound_test.cpp:108: Skipped
needs root to run the sound server as the test user

[  SKIPPED ] PulseSound.ALentMicrophonePlays (0 ms)
"""


def run(log):
    with tempfile.TemporaryDirectory() as build:
        folder = os.path.join(build, "Testing", "Temporary")
        os.makedirs(folder)
        with open(os.path.join(folder, "LastTest.log"), "w") as f:
            f.write(log)
        return subprocess.run([sys.executable, CHECKER, build], capture_output=True, text=True)


def main():
    failures = []
    ran = run(LOG)
    if ran.returncode != 1:
        failures.append(f"a skip for want of the test user passed: {ran.returncode}")
    want = ("scripts/dev: 3 tests were skipped for want of what they need, so they did not run: "
            "needs root and the test user to run korvaned (KorvanedHome.RunsAsTheTestUser); "
            "needs root to run the sound server as the test user (PulseSound.ATonePlays, "
            "PulseSound.ALentMicrophonePlays)\n")
    if ran.stderr != want:
        failures.append(f"the failing line: {ran.stderr!r}")
    if "as expected: Files.OnAFatVolumeFilesArriveUnmarked (this kernel does not mount a FAT " \
       "volume here, so files cannot be sent to a FAT volume)" not in ran.stdout:
        failures.append(f"the expected skip was not listed: {ran.stdout!r}")
    # One skip for want of the test user alone.
    ran = run(LOG[:LOG.index("3/3 Testing")])
    want = ("scripts/dev: 1 test was skipped for want of what it needs, so it did not run: "
            "needs root and the test user to run korvaned (KorvanedHome.RunsAsTheTestUser)\n")
    if ran.returncode != 1 or ran.stderr != want:
        failures.append(f"one skip: {ran.returncode} {ran.stderr!r}")
    # Only the skips that are right here: the run passes.
    only_fat = LOG[:LOG.index("2/3 Testing")]
    ran = run(only_fat)
    if ran.returncode != 0 or ran.stderr:
        failures.append(f"an expected skip failed the run: {ran.returncode} {ran.stderr!r}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
