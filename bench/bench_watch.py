"""Section w of the benchmarks (bench.py runs it): watch's latency from a put to its line on
standard output, side by side with `etcdctl watch --prefix`, and its memory over many changes."""
import json
import queue
import subprocess
import threading
import time
import http.client

import __main__ as kit
from __main__ import med, verdict
from bench_v3 import b64, write_conf
from bench_apply import revision


class LineClock(threading.Thread):
    """Reads a watcher's standard output and puts the arrival time of every `every`-th line
    (the first line of each event) on a queue."""

    def __init__(self, proc, every):
        super().__init__(daemon=True)
        self.proc, self.every, self.times = proc, every, queue.Queue()

    def run(self):
        for n, _ in enumerate(self.proc.stdout):
            if n % self.every == 0:
                self.times.put(time.perf_counter())


def put(conn, key, value):
    conn.request("POST", "/v3/kv/put", json.dumps({"key": b64(key), "value": b64(value)}))
    conn.getresponse().read()


def latency(etcd, cfgctl, puts):
    """Median seconds from the start of a put to its line, for cfgctl (gRPC) and etcdctl, both
    watching while the same puts are made one after the other."""
    prefix = "/p/bw/config"
    write_conf(etcd.port, "bw", "v3")
    ours = subprocess.Popen([cfgctl, "watch", prefix], stdout=subprocess.PIPE,
                            stdin=subprocess.DEVNULL)
    theirs = subprocess.Popen(["env", "ETCDCTL_API=3", "etcdctl",
                               f"--endpoints=127.0.0.1:{etcd.port}", "watch", "--prefix",
                               prefix + "/"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    clocks = {"cfgctl watch (gRPC)": LineClock(ours, 1),
              "etcdctl watch --prefix": LineClock(theirs, 3)}  # PUT, key, value
    for clock in clocks.values():
        clock.start()
    conn = http.client.HTTPConnection("127.0.0.1", etcd.port)
    try:
        # Both watching: a put until each has printed it.
        while True:
            put(conn, prefix + "/warm", "w")
            try:
                for clock in clocks.values():
                    clock.times.get(timeout=0.5)
                break
            except queue.Empty:
                for clock in clocks.values():
                    while not clock.times.empty():
                        clock.times.get()
        seconds = {name: [] for name in clocks}
        for i in range(puts):
            start = time.perf_counter()
            put(conn, f"{prefix}/k{i % 10}", f"value-{i}")
            for name, clock in clocks.items():
                seconds[name].append(clock.times.get(timeout=30) - start)
        return {name: med(values) for name, values in seconds.items()}
    finally:
        conn.close()
        for proc in (ours, theirs):
            proc.kill()
            proc.wait()


def memory(etcd, cfgctl, changes, batch=100):
    """Peak RSS in KiB of `cfgctl -count CHANGES watch` while CHANGES changes arrive, in txns of
    `batch` puts."""
    prefix = "/p/bwm/config"
    write_conf(etcd.port, "bwm", "v3")
    start = revision(etcd) + 1
    proc = subprocess.Popen([kit.MEASURE, cfgctl, "-rev", str(start), "-count", str(changes),
                             "watch", prefix], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    conn = http.client.HTTPConnection("127.0.0.1", etcd.port)
    for first in range(0, changes, batch):
        ops = [{"request_put": {"key": b64(f"{prefix}/k{i % 1000}"), "value": b64(f"v{i}")}}
               for i in range(first, min(changes, first + batch))]
        conn.request("POST", "/v3/kv/txn", json.dumps({"success": ops}))
        conn.getresponse().read()
    conn.close()
    _, err = proc.communicate(timeout=600)
    last = err.decode(errors="replace").rstrip("\n").split("\n")[-1]
    _, _, rss, status, _ = last.split()
    if status != "0":
        raise SystemExit(f"bench: cfgctl watch ended with {status}")
    return int(rss)


def bench_watch(rep, etcd, cfgctl, puts, small, large):
    rep.add(f"### w. watch: put-to-line latency over {puts:,} puts; memory over many changes")
    rep.add()
    medians = latency(etcd, cfgctl, puts)
    floor = medians["etcdctl watch --prefix"]
    rep.table(["watcher", "median put → line", "ratio to etcdctl"],
              [[name, f"{m * 1000:.3f} ms", f"{m / floor:.3f}"] for name, m in medians.items()])
    ratio = medians["cfgctl watch (gRPC)"] / floor
    rep.add(f"watch latency against `etcdctl watch --prefix` (median of {puts:,} puts, each "
            f"timed from the start of the put to the watcher's line): **{ratio:.3f}** "
            f"(target ≤ 1.2: {verdict(ratio, 1.2)}).")
    rep.add()
    rss = {n: memory(etcd, cfgctl, n) for n in (small, large)}
    rep.table(["changes", "peak RSS"], [[f"{n:,}", f"{kib / 1024:.1f} MB"] for n, kib in rss.items()])
    rep.add(f"peak memory of `cfgctl -count N watch` (gRPC): {rss[large] / 1024:.1f} MB after "
            f"{large:,} changes against {rss[small] / 1024:.1f} MB after {small:,} (target: "
            f"under 20 MB, not growing with the changes: "
            f"{verdict(max(rss.values()) / 1024, 20)}).")
    rep.add()
    return ratio
