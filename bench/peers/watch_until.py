"""Runs a command that streams (etcdctl watch) until it has printed LINES lines, then ends it.

    watch_until.py LINES COMMAND...

Prints the seconds from the start of the command to its LINES-th line.
"""
import subprocess
import sys
import time


def main():
    want, argv = int(sys.argv[1]), sys.argv[2:]
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    seen = 0
    for _ in proc.stdout:
        seen += 1
        if seen == want:
            break
    elapsed = time.perf_counter() - start
    proc.kill()
    proc.wait()
    if seen != want:
        sys.exit(f"watch_until: {seen} lines, expected {want}")
    print(f"{elapsed:.6f}")


main()
