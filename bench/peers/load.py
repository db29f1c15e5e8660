"""Fills etcd with a directory of many leaves, quickly: several connections, each sending its
requests in pipelined batches.

    load.py PORT PREFIX A B C VALUE_LENGTH

Writes PREFIX/dAA/dBBB/kCCCC for A x B x C leaves, each value VALUE_LENGTH characters long.
"""
import socket
import sys
import threading

CONNECTIONS = 4
BATCH = 200


def value_of(i, length):
    text = f"value-{i:07d}-"
    return (text * (length // len(text) + 1))[:length]


def read_replies(sock, count, pending):
    done = 0
    while done < count:
        end = pending.find(b"\r\n\r\n")
        if end < 0:
            chunk = sock.recv(1 << 20)
            if not chunk:
                raise RuntimeError("connection closed")
            pending += chunk
            continue
        head = pending[:end]
        if head[9:12] not in (b"200", b"201"):
            raise RuntimeError("write failed: " + head[:200].decode(errors="replace"))
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, text = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(text)
        while len(pending) < end + 4 + length:
            chunk = sock.recv(1 << 20)
            if not chunk:
                raise RuntimeError("connection closed")
            pending += chunk
        pending = pending[end + 4 + length:]
        done += 1
    return pending


def worker(port, requests, errors):
    try:
        sock = socket.create_connection(("127.0.0.1", port))
        pending = b""
        for start in range(0, len(requests), BATCH):
            batch = requests[start:start + BATCH]
            sock.sendall(b"".join(batch))
            pending = read_replies(sock, len(batch), pending)
        sock.close()
    except Exception as e:  # reported by the main thread
        errors.append(str(e))


def main():
    port, prefix = int(sys.argv[1]), sys.argv[2]
    a, b, c, length = (int(x) for x in sys.argv[3:7])
    requests = [[] for _ in range(CONNECTIONS)]
    i = 0
    for x in range(a):
        for y in range(b):
            for z in range(c):
                body = "value=" + value_of(i, length)
                requests[i % CONNECTIONS].append(
                    f"PUT /v2/keys{prefix}/d{x:02d}/d{y:03d}/k{z:04d} HTTP/1.1\r\n"
                    f"Host: 127.0.0.1:{port}\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    f"Content-Length: {len(body)}\r\n\r\n{body}".encode())
                i += 1
    errors = []
    threads = [threading.Thread(target=worker, args=(port, r, errors)) for r in requests]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        sys.exit("load failed: " + errors[0])


main()
