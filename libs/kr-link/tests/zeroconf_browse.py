# Browses for korvane services with python-zeroconf and prints each one it resolves as a block
# of "key value" lines ending in "end". Runs until its standard input closes.
import sys

from zeroconf import ServiceBrowser, ServiceListener, Zeroconf

TYPE = "_korvane._udp.local."


class Listener(ServiceListener):
    def add_service(self, zc, type_, name):
        self.report(zc, type_, name)

    def update_service(self, zc, type_, name):
        self.report(zc, type_, name)

    def remove_service(self, zc, type_, name):
        print("removed " + name, flush=True)

    def report(self, zc, type_, name):
        info = zc.get_service_info(type_, name, timeout=3000)
        if info is None:
            return
        lines = ["name " + name, "server " + str(info.server), "port " + str(info.port)]
        lines += ["address " + a for a in info.parsed_addresses()]
        text, i = info.text, 0
        while i < len(text):
            n = text[i]
            lines.append("txt " + text[i + 1 : i + 1 + n].decode("utf-8", "replace"))
            i += 1 + n
        print("\n".join(lines + ["end"]), flush=True)


zc = Zeroconf(interfaces=[sys.argv[1]])
browser = ServiceBrowser(zc, TYPE, Listener())
print("browsing", flush=True)
sys.stdin.read()
zc.close()
