"""What the clients of korvaned's socket share: the exchange of one request on a connection of
its own, a wait until it listens, and the exact answer bytes of done and failed answers."""
import json
import socket
import time

LIMIT = 120  # seconds: generous, the daemon runs under sanitizers on a busy machine
ENVELOPE = b'{"api":8,"build":"0.9.0","body":'


def exchange(path, body):
    """One request on a connection of its own: `body`, the request's JSON bytes, in the
    envelope; the answer's bytes."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(LIMIT)
    s.connect(path)
    s.sendall(ENVELOPE + body + b"}\n")
    s.shutdown(socket.SHUT_WR)
    got = b""
    while chunk := s.recv(65536):
        got += chunk
    s.close()
    return got


def ask(path, body):
    return exchange(path, json.dumps(body, ensure_ascii=False).encode())


def ask_body(path, body):
    """The answer's body, read as JSON."""
    return json.loads(ask(path, body))["body"]


def wait_listening(path):
    """The socket file appears when korvaned binds it, a moment before it listens."""
    until = time.monotonic() + LIMIT
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return
        except (ConnectionRefusedError, FileNotFoundError):
            if time.monotonic() > until:
                raise
            time.sleep(0.02)
        finally:
            s.close()


def line(body):
    return ENVELOPE + body + b'}\n'


def text(value):
    return json.dumps(value, ensure_ascii=False).encode()


def done(message):
    return line(b'{"kind":"done","message":' + text(message) + b'}')


def failed(message, code, args=None):
    said = {"code": code, "args": dict(sorted((args or {}).items()))}
    return line(b'{"kind":"failed","message":' + text(message) + b',"said":'
                + json.dumps(said, ensure_ascii=False, separators=(",", ":")).encode() + b'}')
