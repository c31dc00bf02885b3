# Announces one korvane service with python-zeroconf: instance name, address and port from the
# command line, TXT v=1 and n=python. Withdraws it when its standard input closes.
import socket
import sys

from zeroconf import ServiceInfo, Zeroconf

TYPE = "_korvane._udp.local."
instance, address, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
info = ServiceInfo(
    TYPE,
    instance + "." + TYPE,
    addresses=[socket.inet_aton(address)],
    port=port,
    properties={"v": "1", "n": "python"},
    server=instance + ".local.",
)
zc = Zeroconf(interfaces=[address])
zc.register_service(info)
print("registered", flush=True)
sys.stdin.read()
zc.unregister_service(info)
zc.close()
print("unregistered", flush=True)
