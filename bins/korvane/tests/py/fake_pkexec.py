# Stands in for pkexec: keeps its arguments (one JSON list per line in pkexec.log of the state
# folder, the first argument), then does as the file "pkexec-mode" says: "run" runs them,
# "sleep" writes its process number to pkexec.pid and waits, a number ends with that status.
import json
import os
import sys
import time

state, argv = sys.argv[1], sys.argv[2:]
with open(os.path.join(state, "pkexec.log"), "a") as log:
    log.write(json.dumps(argv) + "\n")
with open(os.path.join(state, "pkexec-mode")) as f:
    mode = f.read().strip()
if mode == "run":
    os.execv(argv[0], argv)
if mode == "sleep":
    with open(os.path.join(state, "pkexec.pid"), "w") as f:
        f.write(str(os.getpid()))
    time.sleep(300)
    sys.exit(0)
sys.exit(int(mode))
