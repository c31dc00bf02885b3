"""A stand-in for korvaned's local socket, from the standard library alone: listens at
SOCKET_PATH (mode 0600), and for each connection reads one request line, appends it to LOG_PATH
and answers with the next body of ANSWERS_PATH (one JSON body a line; the last one repeats),
wrapped in the answer envelope. Writes READY_PATH once it listens.
Usage: korvaned.py SOCKET_PATH ANSWERS_PATH LOG_PATH READY_PATH"""
import os
import socket
import sys

API = 8
BUILD = "0.9.0"


def main():
    path, answers_path, log_path, ready_path = sys.argv[1:5]
    with open(answers_path, "rb") as f:
        answers = [line.rstrip(b"\n") for line in f if line.strip()]
    os.makedirs(os.path.dirname(path), mode=0o700, exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    old = os.umask(0o177)
    server.bind(path)
    os.umask(old)
    server.listen(16)
    with open(ready_path, "w") as f:
        f.write("ready\n")
    served = 0
    while True:
        conn, _ = server.accept()
        got = b""
        while not got.endswith(b"\n"):
            chunk = conn.recv(65536)
            if not chunk:
                break
            got += chunk
        with open(log_path, "ab") as f:
            f.write(got if got.endswith(b"\n") else got + b"\n")
        body = answers[min(served, len(answers) - 1)]
        served += 1
        line = b'{"api":%d,"build":"%s","body":%s}\n' % (API, BUILD.encode(), body)
        try:
            conn.sendall(line)
        except OSError:
            pass
        conn.close()


if __name__ == "__main__":
    main()
