# Stands in for firewall-cmd: keeps its arguments (one JSON list per line in firewall-cmd.log of
# the state folder, the first argument). A runtime --add-port or --remove-port changes the zone
# in the file "zones" that the firewalld mock reads, unless the file "firewall-cmd-mode" says
# "ignore" (nothing changes), "fail" (the zone is refused, as firewall-cmd refuses it) or
# "exit N" (it ends with status N, silently). Like firewall-cmd, it says "success" on standard
# output after a change, and its errors on standard error.
import ast
import json
import os
import sys

state, args = sys.argv[1], sys.argv[2:]
with open(os.path.join(state, "firewall-cmd.log"), "a") as log:
    log.write(json.dumps(args) + "\n")
mode_path = os.path.join(state, "firewall-cmd-mode")
mode = open(mode_path).read().strip() if os.path.exists(mode_path) else "change"
zone_name = next(a[len("--zone="):] for a in args if a.startswith("--zone="))
if mode == "fail":
    sys.stderr.write("Error: INVALID_ZONE: %s\n" % zone_name)
    sys.exit(112)
if mode.startswith("exit "):
    sys.exit(int(mode[len("exit "):]))
if mode == "ignore" or "--permanent" in args:
    print("success")
    sys.exit(0)
zones_path = os.path.join(state, "zones")
with open(zones_path) as f:
    zones = ast.literal_eval(f.read())
zone = zones[zone_name]
for a in args:
    verb, _, entry = a.partition("=")
    if verb not in ("--add-port", "--remove-port"):
        continue
    port = tuple(entry.split("/"))
    if verb == "--add-port" and port not in zone["ports"]:
        zone["ports"].append(port)
    if verb == "--remove-port" and port in zone["ports"]:
        zone["ports"].remove(port)
with open(zones_path + ".new", "w") as f:
    f.write(repr(zones))
os.replace(zones_path + ".new", zones_path)
print("success")
