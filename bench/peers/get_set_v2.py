"""The floor for a v2 apply of a few changes: one process that reads a tree with one recursive
GET (decoded with json.loads) and then writes a few keys with PUTs, all over one http.client
connection.

    get_set_v2.py PORT BASE_PATH KEY=VALUE...

Prints the seconds from the first request to the last reply.
"""
import http.client
import json
import sys
import time
import urllib.parse


def main():
    port, base, pairs = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    start = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("GET", f"/v2/keys{urllib.parse.quote(base)}?recursive=true")
    reply = conn.getresponse()
    json.loads(reply.read())
    for pair in pairs:
        key, _, value = pair.partition("=")
        conn.request("PUT", f"/v2/keys{urllib.parse.quote(key)}",
                     body="value=" + urllib.parse.quote_plus(value),
                     headers={"Content-Type": "application/x-www-form-urlencoded"})
        reply = conn.getresponse()
        reply.read()
        if reply.status not in (200, 201):
            sys.exit(f"write failed: {reply.status}")
    print(f"{time.perf_counter() - start:.6f}")


main()
