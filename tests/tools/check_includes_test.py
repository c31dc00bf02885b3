#!/usr/bin/python3
"""scripts/check-includes on a small tree: one file breaking each rule, the rest clean."""

import os
import subprocess
import sys
import tempfile

CHECKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                       "check-includes")

FILES = {
    # An OS header above the platform layer: caught.
    "libs/kr-store/src/lock.cpp": '#include <sys/file.h>\n#include <string>\n',
    # The same header in a Linux backend: allowed.
    "libs/kr-sys/src/linux/files.cpp": '#include <sys/file.h>\n',
    # ...but not in kr-sys's simulated backends.
    "libs/kr-sys/src/sim/files.cpp": '#  include <unistd.h>\n',
    # Tests may drive the system themselves.
    "libs/kr-store/tests/lock_test.cpp": '#include <unistd.h>\n',
    # The transport including the link above it: caught, by path and by relative name.
    "libs/kr-link/include/kr_link/link.hpp": '#pragma once\n',
    "libs/kr-link/include/kr_link/quic/endpoint.hpp": '#include "kr_link/link.hpp"\n',
    "libs/kr-link/src/session/session.hpp": '#pragma once\n',
    "libs/kr-link/src/quic/endpoint.cpp": ('#include "kr_link/quic/endpoint.hpp"\n'
                                           '#include "../session/session.hpp"\n'
                                           '#include "kr_core/result.hpp"\n'
                                           '#include <ngtcp2/ngtcp2.h>\n'),
    "libs/kr-core/include/kr_core/result.hpp": '#pragma once\n',
    # The link above the transport may include the transport.
    "libs/kr-link/src/session/session.cpp": '#include "kr_link/quic/endpoint.hpp"\n',
}

WANT = [
    "libs/kr-link/include/kr_link/quic/endpoint.hpp:1",
    "libs/kr-link/src/quic/endpoint.cpp:2",
    "libs/kr-store/src/lock.cpp:1",
    "libs/kr-sys/src/sim/files.cpp:1",
]


def main():
    with tempfile.TemporaryDirectory() as root:
        for path, text in FILES.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        run = subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True,
                             text=True)
        got = sorted(line.split(": ")[0] for line in run.stdout.splitlines())
        if run.returncode != 1 or got != WANT:
            print(f"exit {run.returncode}, wanted 1\ngot:\n{run.stdout}\nwanted: {WANT}")
            return 1
        # A clean tree passes.
        os.remove(os.path.join(root, "libs/kr-store/src/lock.cpp"))
        os.remove(os.path.join(root, "libs/kr-sys/src/sim/files.cpp"))
        os.remove(os.path.join(root, "libs/kr-link/src/quic/endpoint.cpp"))
        with open(os.path.join(root, "libs/kr-link/include/kr_link/quic/endpoint.hpp"), "w") as f:
            f.write('#include "kr_core/result.hpp"\n')
        run = subprocess.run([sys.executable, CHECKER, "--root", root], capture_output=True,
                             text=True)
        if run.returncode != 0:
            print(f"a clean tree failed:\n{run.stdout}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
