"""Section 8 of the benchmarks (bench.py runs it): apply with etcd_api = v3 and v2 against the
reads and writes it stands for, and history against etcdctl watch collecting the same events."""
import json
import os
import subprocess
import urllib.request

import __main__ as kit
from __main__ import PEERS, PYTHON, med, spread, verdict
from bench_v3 import b64, write_conf


def post(etcd, path, body):
    request = urllib.request.Request(etcd.url(path), data=json.dumps(body).encode(), method="POST")
    with urllib.request.urlopen(request) as reply:
        return json.loads(reply.read())


def revision(etcd):
    return int(post(etcd, "/v3/kv/range", {"key": b64("/")})["header"]["revision"])


def documents(leaves, changed):
    """Two import documents of `leaves` leaves that differ in `changed` of them."""
    first = kit.import_document(leaves)
    second = json.loads(json.dumps(first))
    n = 0
    for group in second.values():
        for inner in group.values():
            for key in inner:
                if n < changed:
                    inner[key] += "-changed"
                    n += 1
    return first, second


def write(name, document):
    with open(name, "w") as f:
        json.dump(document, f, indent=2)


def txn_body(prefix, count):
    return json.dumps({"success": [{"request_put": {"key": b64(f"{prefix}/k{i}"),
                                                    "value": b64(f"v{i}")}}
                                   for i in range(count)]})


def apply_rounds(runs, contenders):
    """contenders: name -> a function of the round number returning seconds. Interleaved."""
    times = {name: [] for name in contenders}
    for fn in contenders.values():
        fn(-1)
    for r in range(runs):
        for name, fn in contenders.items():
            times[name].append(fn(r))
    return times


def bench_apply(rep, etcd, cfgctl, runs, leaves, changed=10):
    rep.add(f"### 8. apply and history: {leaves:,}-key trees, {changed} changed keys")
    rep.add()
    first, second = documents(leaves, changed)
    write("a.json", first)
    write("b.json", second)
    base3 = "/bench/apply3/config"
    write_conf(etcd.port, "apply3", "v3")
    kit.must([cfgctl, "set-from-file", "a.json"])
    txn = ["curl", "-s", "-X", "POST", "-d", txn_body("/bench/other3", changed),
           etcd.url("/v3/kv/txn"), "-o", "/dev/null"]
    state = {"v3": "a.json"}

    def apply_v3(_):
        state["v3"] = "b.json" if state["v3"] == "a.json" else "a.json"
        write_conf(etcd.port, "apply3", "v3")
        return kit.must([cfgctl, "apply", state["v3"]]).seconds

    def unchanged_v3(_):
        write_conf(etcd.port, "apply3", "v3")
        before = revision(etcd)
        seconds = kit.must([cfgctl, "apply", state["v3"]]).seconds
        if revision(etcd) != before:
            raise SystemExit("bench: an apply of an unchanged file moved the revision")
        return seconds

    def get_and_txn(_):
        write_conf(etcd.port, "apply3", "v3")
        return kit.must([cfgctl, "get", base3]).seconds + kit.must(txn).seconds

    t3 = apply_rounds(runs, {"cfgctl v3 apply (10 changes)": apply_v3,
                             "cfgctl v3 apply (unchanged)": unchanged_v3,
                             "cfgctl v3 get + curl txn of 10 puts": get_and_txn})
    floor3 = med(t3["cfgctl v3 get + curl txn of 10 puts"])
    rep.table(["v3", "time", "ratio to get + txn"],
              [[name, spread(t), f"{med(t) / floor3:.3f}"] for name, t in t3.items()])
    ratio3 = med(t3["cfgctl v3 apply (10 changes)"]) / floor3
    rep.add(f"v3 apply with {changed} changes against `cfgctl get` + one txn of {changed} puts "
            f"(separate processes, summed): **{ratio3:.3f}** (target ≤ 1.2: "
            f"{verdict(ratio3, 1.2)}). The unchanged apply read once and left the revision "
            f"where it was in every round.")
    rep.add()

    base2 = "/bench/apply2/config"
    write_conf(etcd.port, "apply2", "v2")
    kit.must([cfgctl, "set-from-file", "a.json"])
    state["v2"] = "a.json"
    pairs = [f"{base2}/x{i}=v{i}" for i in range(changed)]

    def apply_v2(_):
        state["v2"] = "b.json" if state["v2"] == "a.json" else "a.json"
        write_conf(etcd.port, "apply2", "v2")
        return kit.must([cfgctl, "apply", state["v2"]]).seconds

    def get_and_sets(_):
        run = kit.must([PYTHON, os.path.join(PEERS, "get_set_v2.py"), str(etcd.port),
                        base2] + pairs, capture=True)
        return float(run.out)

    t2 = apply_rounds(runs, {"cfgctl v2 apply (10 changes), whole process": apply_v2,
                             "python: GET + 10 PUT, requests only": get_and_sets})
    floor2 = med(t2["python: GET + 10 PUT, requests only"])
    rep.table(["v2", "time", "ratio to get + sets"],
              [[name, spread(t), f"{med(t) / floor2:.3f}"] for name, t in t2.items()])
    ratio2 = med(t2["cfgctl v2 apply (10 changes), whole process"]) / floor2
    rep.add(f"v2 apply with {changed} changes (whole process) against one recursive GET and "
            f"{changed} PUTs in one process (its requests only): **{ratio2:.3f}** (target ≤ 1.2: "
            f"{verdict(ratio2, 1.2)}).")
    rep.add()

    # history: the key's 1,000 revisions after a compaction, so that the cluster's events since
    # the compaction point are that key's; then the same with other keys' events beside them.
    versions = 20 if runs == 1 else 1000
    key = "/bench/hist/config/h"
    post(etcd, "/v3/kv/compaction", {"revision": str(revision(etcd)), "physical": True})
    start = revision(etcd) + 1
    for i in range(versions):
        post(etcd, "/v3/kv/put", {"key": b64(key), "value": b64(f"value-{i}")})
    write_conf(etcd.port, "hist", "v3")
    watch = [PYTHON, os.path.join(PEERS, "watch_until.py"), str(3 * versions), "env",
             "ETCDCTL_API=3", "etcdctl", f"--endpoints=127.0.0.1:{etcd.port}", "watch",
             f"--rev={start}", key]
    lines = kit.must([cfgctl, "history", key], capture=True).out.count(b"\n")
    if lines != versions + 1:
        raise SystemExit(f"bench: history printed {lines} lines, expected {versions + 1}")

    th = apply_rounds(runs, {
        "cfgctl history (whole process)": lambda _: kit.must([cfgctl, "history", key]).seconds,
        "etcdctl watch --rev until the last event": lambda _: float(
            kit.must(watch, capture=True).out)})
    floor = med(th["etcdctl watch --rev until the last event"])
    rep.table(["history", "time", "ratio to etcdctl"],
              [[name, spread(t), f"{med(t) / floor:.3f}"] for name, t in th.items()])
    ratioh = med(th["cfgctl history (whole process)"]) / floor
    write_conf(etcd.port, "hist2", "v3")
    kit.must([cfgctl, "set-from-file", "a.json"])  # other keys' events after the key's
    write_conf(etcd.port, "hist", "v3")
    busy = med([kit.must([cfgctl, "history", key]).seconds for _ in range(max(1, runs))])
    rep.add(f"history of a key with {versions:,} revisions against `etcdctl watch --rev` "
            f"collecting the same events: **{ratioh:.3f}** (target ≤ 1.5: {verdict(ratioh, 1.5)})."
            f" cfgctl watches the tree's range alone, so other trees' events cost it little: with "
            f"the {leaves:,} events of an import of another tree after the key's, the same history "
            f"took {busy * 1000:.1f} ms.")
    rep.add()
    return ratio3, ratio2, ratioh
