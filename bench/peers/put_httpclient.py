"""The same import as put_raw.py through python's http.client (one kept connection).

    put_httpclient.py PORT DOCUMENT BASE_PATH
"""
import http.client
import sys
import time
import urllib.parse

from import_items import from_arguments


def main():
    port, items = from_arguments()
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
