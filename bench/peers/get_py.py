"""A small reference reader: fetches a recursive get, decodes it and prints one line per leaf,
"KEY VALUE", depth first in the order of the reply.

    get_py.py PORT KEY
"""
import http.client
import json
import sys


def main():
    port, key = int(sys.argv[1]), sys.argv[2]
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("GET", f"/v2/keys{key}?quorum=false&recursive=true&sorted=false")
    reply = conn.getresponse()
    body = reply.read()
    if reply.status != 200:
        sys.exit(f"read failed: {reply.status}")
    lines = []
    stack = [json.loads(body)["node"]]
    while stack:
        node = stack.pop()
        if node.get("dir"):
            stack.extend(reversed(node.get("nodes", [])))
        else:
            lines.append(f"{node['key']} {node.get('value', '')}\n")
    sys.stdout.write("".join(lines))


main()
