# Stands in for pkexec: keeps its arguments (one JSON list per line in pkexec.log of the state
# folder, the first argument), then does as the file "pkexec-mode" says: "run" runs them,
# "sleep" writes its process number to pkexec.pid and waits; "dismiss", "deny" and "no-agent"
# end as pkexec does when the prompt is turned down, when it gives no rights and when no agent
# can ask, with pkexec's own words on standard error; a number ends with that status, silently.
import json
import os
import sys
import time

SAYS = "Error executing command as another user: "
ENDS = {
    "dismiss": (126, SAYS + "Request dismissed\n"),
    "deny": (127, SAYS + "Not authorized\n\nThis incident has been reported.\n"),
    "no-agent": (127, SAYS + "No authentication agent found.\n"),
}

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
if mode in ENDS:
    status, words = ENDS[mode]
    sys.stderr.write(words)
    sys.exit(status)
sys.exit(int(mode))
