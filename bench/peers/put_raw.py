"""The lowest-overhead import client: one keep-alive socket with TCP_NODELAY, each PUT sent in
one write, each reply read whole before the next request goes out.

    put_raw.py PORT DOCUMENT BASE_PATH

Writes every string leaf of DOCUMENT (a JSON object) under BASE_PATH in document order, as the
import does. Prints the seconds from connect to the last reply.
"""
import socket
import sys
import time
import urllib.parse

from import_items import from_arguments


def main():
    port, items = from_arguments()
    host = f"127.0.0.1:{port}"
    start = time.perf_counter()
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pending = b""
    for key, value in items:
        body = "value=" + urllib.parse.quote_plus(value)
        sock.sendall(
            f"PUT /v2/keys{urllib.parse.quote(key)} HTTP/1.1\r\nHost: {host}\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {len(body)}\r\n\r\n{body}".encode())
        while b"\r\n\r\n" not in pending:
            chunk = sock.recv(65536)
            if not chunk:
                sys.exit("connection closed")
            pending += chunk
        head, _, pending = pending.partition(b"\r\n\r\n")
        if head[9:12] not in (b"200", b"201"):
            sys.exit("write failed: " + head.decode(errors="replace"))
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, text = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(text)
        while len(pending) < length:
            chunk = sock.recv(65536)
            if not chunk:
                sys.exit("connection closed")
            pending += chunk
        pending = pending[length:]
    elapsed = time.perf_counter() - start
    sock.close()
    print(f"{elapsed:.6f}")


main()
