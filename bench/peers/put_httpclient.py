"""The same import as put_raw.py through python's http.client (one kept connection).

    put_httpclient.py PORT DOCUMENT BASE_PATH
"""
import http.client
import json
import sys
import time
import urllib.parse


def leaves(obj, path):
    for name, value in obj.items():
        key = path + "/" + name
        if isinstance(value, dict):
            yield from leaves(value, key)
        elif isinstance(value, str):
            yield key, value


def main():
    port, document, base = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(document, encoding="utf-8") as f:
        items = list(leaves(json.load(f), base))
    start = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port)
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    for key, value in items:
        body = ("value=" + urllib.parse.quote_plus(value)).encode()
        conn.request("PUT", "/v2/keys" + urllib.parse.quote(key), body, headers)
        reply = conn.getresponse()
        reply.read()
        if reply.status not in (200, 201):
            sys.exit(f"write failed: {reply.status}")
    elapsed = time.perf_counter() - start
    conn.close()
    print(f"{elapsed:.6f}")


main()
