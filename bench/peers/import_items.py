"""What the import clients write: every string leaf of a JSON document, in document order, as
the key path under a base path and its value.

    port, items = from_arguments()   # argv: PORT DOCUMENT BASE_PATH
"""
import json
import sys


def leaves(obj, path):
    for name, value in obj.items():
        key = path + "/" + name
        if isinstance(value, dict):
            yield from leaves(value, key)
        elif isinstance(value, str):
            yield key, value


def from_arguments():
    port, document, base = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(document, encoding="utf-8") as f:
        return port, list(leaves(json.load(f), base))
