"""The lowest-overhead v3 import client: etcd's JSON gateway over one keep-alive socket with
TCP_NODELAY, the keys written in txns of 128 puts, each request sent in one write and each reply
read whole before the next request goes out.

    txn_raw.py PORT DOCUMENT BASE_PATH      every string leaf of DOCUMENT, as the import does
    txn_raw.py PORT --tree PREFIX A B C L   PREFIX/dAA/dBBB/kCCCC, A x B x C values of L chars

Prints the seconds from connect to the last reply.
"""
import base64
import socket
import sys
import time

TXN_OPS = 128


def b64(text):
    return base64.b64encode(text.encode()).decode()


def read_reply(sock, pending):
    """Reads one reply (Content-Length or chunked); returns (status, body, rest)."""
    while b"\r\n\r\n" not in pending:
        chunk = sock.recv(1 << 20)
        if not chunk:
            sys.exit("connection closed")
        pending += chunk
    head, _, pending = pending.partition(b"\r\n\r\n")
    length, chunked = 0, False
    for line in head.split(b"\r\n")[1:]:
        name, _, text = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            length = int(text)
        elif name == b"transfer-encoding" and b"chunked" in text.lower():
            chunked = True
    if not chunked:
        while len(pending) < length:
            pending += sock.recv(1 << 20)
        return head[9:12], pending[:length], pending[length:]
    body = b""
    while True:
        while b"\r\n" not in pending:
            pending += sock.recv(1 << 20)
        size_line, _, pending = pending.partition(b"\r\n")
        size = int(size_line.split(b";")[0], 16)
        if size == 0:  # then trailer lines, each ending in CRLF, and an empty line
            while not pending.startswith(b"\r\n") and b"\r\n\r\n" not in pending:
                pending += sock.recv(1 << 20)
            if pending.startswith(b"\r\n"):
                return head[9:12], body, pending[2:]
            return head[9:12], body, pending.partition(b"\r\n\r\n")[2]
        while len(pending) < size + 2:
            pending += sock.recv(1 << 20)
        body += pending[:size]
        pending = pending[size + 2:]


def tree_items(prefix, a, b, c, length):
    i = 0
    for x in range(a):
        for y in range(b):
            for z in range(c):
                text = f"value-{i:07d}-"
                yield f"{prefix}/d{x:02d}/d{y:03d}/k{z:04d}", (text * (length // len(text) + 1))[:length]
                i += 1


def main():
    port = int(sys.argv[1])
    if sys.argv[2] == "--tree":
        items = list(tree_items(sys.argv[3], *(int(x) for x in sys.argv[4:8])))
    else:
        from import_items import from_arguments
        _, items = from_arguments()
    start = time.perf_counter()
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    pending = b""
    for first in range(0, len(items), TXN_OPS):
        puts = ",".join(f'{{"request_put":{{"key":"{b64(k)}","value":"{b64(v)}"}}}}'
                        for k, v in items[first:first + TXN_OPS])
        body = f'{{"success":[{puts}]}}'.encode()
        sock.sendall(f"POST /v3/kv/txn HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                     f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n"
                     .encode() + body)
        status, reply, pending = read_reply(sock, pending)
        if status != b"200" or b'"succeeded":true' not in reply:
            sys.exit("txn failed: " + reply[:300].decode(errors="replace"))
    elapsed = time.perf_counter() - start
    sock.close()
    print(f"{elapsed:.6f}")


main()
