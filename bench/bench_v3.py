"""The v3 sections of the benchmarks (bench.py runs them): the import and the get with
etcd_api = v3 beside bare gateway clients, and migrate beside the two commands it stands for."""
import base64
import json
import os
import shutil
import subprocess
import time

# The helpers of bench.py, which runs these sections as its main program.
import __main__ as kit
from __main__ import PEERS, PYTHON, fmt_ms, med, rounds, spread, verdict


def must(argv, **kw):
    return kit.must(argv, **kw)


def grpc_python():
    """An interpreter that has Debian's python3-grpcio and python3-protobuf (this one or the
    system's), with protoc on the PATH: what peers/txn_grpc.py needs. None without them."""
    if not shutil.which("protoc"):
        return None
    for python in dict.fromkeys([PYTHON, "/usr/bin/python3"]):
        probe = [python, "-c", "import grpc, google.protobuf"]
        if os.path.exists(python) and subprocess.run(probe, capture_output=True).returncode == 0:
            return python
    return None


GRPC_MISSING = ("python3-grpcio, python3-protobuf or protoc is missing: the native gRPC "
                "client (`peers/txn_grpc.py`) is left out.")


def conf(port, runmode, api):
    return (f"etcd_addrs = 127.0.0.1:{port}\nrunmode = {runmode}\nproject_name = bench\n"
            f"encrypt_key =\nset = yes\netcd_api = {api}\n")


def write_conf(port, runmode, api):
    with open("app.conf", "w") as f:
        f.write(conf(port, runmode, api))


def b64(text):
    return base64.b64encode(text.encode()).decode()


def range_body(prefix):
    end = prefix[:-1] + chr(ord(prefix[-1]) + 1)
    return json.dumps({"key": b64(prefix), "range_end": b64(end)})


def delete_prefix(etcd, prefix):
    """Empties a v3 prefix between runs (untimed)."""
    end = prefix[:-1] + chr(ord(prefix[-1]) + 1)
    subprocess.run(["curl", "-s", "-X", "POST", "-d",
                    json.dumps({"key": b64(prefix), "range_end": b64(end)}),
                    etcd.url("/v3/kv/deleterange"), "-o", "/dev/null"], check=True)


def tree_document(a, b, c, length):
    """The nested document whose import writes the keys load.py writes under a prefix."""
    doc, i = {}, 0
    for x in range(a):
        for y in range(b):
            group = doc.setdefault(f"d{x:02d}", {}).setdefault(f"d{y:03d}", {})
            for z in range(c):
                text = f"value-{i:07d}-"
                group[f"k{z:04d}"] = (text * (length // len(text) + 1))[:length]
                i += 1
    return doc


def bench_v3_import(rep, etcd, cfgctl, runs, leaves):
    rep.add(f"### 5. v3 import: `cfgctl set-from-file` of {leaves:,} string leaves, etcd_api = v3")
    rep.add()
    with open("import.json", "w") as f:
        json.dump(kit.import_document(leaves), f, indent=2)
    base = "/bench/imp3/config"
    gateway_loop = "python gateway txn loop (128 puts per txn)"
    grpc_loop = "python gRPC txn loop (128 puts per txn)"
    python = grpc_python()
    contenders = {
        "cfgctl v3 set-from-file": ("v3", [cfgctl, "set-from-file", "import.json"]),
        "cfgctl v3-gateway set-from-file": ("v3-gateway", [cfgctl, "set-from-file", "import.json"]),
        "cfgctl v2 set-from-file": ("v2", [cfgctl, "set-from-file", "import.json"]),
        gateway_loop: (None, [PYTHON, os.path.join(PEERS, "txn_raw.py"), str(etcd.port),
                              "import.json", base]),
        **({grpc_loop: (None, [python, os.path.join(PEERS, "txn_grpc.py"), str(etcd.port),
                               "import.json", base])} if python else {}),
    }
    wall = {name: [] for name in contenders}
    cpu = {name: [] for name in contenders}

    def run(name):
        api, argv = contenders[name]
        if api:
            write_conf(etcd.port, "imp3", api)
        result = must(argv, capture=True)
        return result, (float(result.out) if api is None else result.seconds)

    for name in contenders:
        run(name)
    names = list(contenders)
    for r in range(runs):  # each round starts one contender further on, as rounds() does
        for name in names[r % len(names):] + names[:r % len(names)]:
            result, seconds = run(name)
            wall[name].append(seconds)
            cpu[name].append(result.cpu)
    loops = [loop for loop in (gateway_loop, grpc_loop) if loop in contenders]
    rows = [[name, spread(wall[name]), f"{med(cpu[name]) * 1000:.0f} ms",
             *(f"{med(wall[name]) / med(wall[loop]):.3f}" for loop in loops)]
            for name in contenders]
    rep.table(["client", "time", "client CPU", "ratio to the gateway loop",
               *(["ratio to the gRPC loop"] if python else [])], rows)
    speedup = med(wall["cfgctl v2 set-from-file"]) / med(wall["cfgctl v3 set-from-file"])
    gateway = verdict_line(wall, "cfgctl v3-gateway set-from-file", gateway_loop, 1.15,
                           "cfgctl v3-gateway")
    rep.add("The loops are timed from their first request to their last reply (the gRPC loop's "
            "channel connected and its messages built before), cfgctl as a whole process. "
            f"{gateway} v3 is {speedup:.2f}× faster than cfgctl's v2 import.")
    rep.add()
    if not python:
        rep.add(GRPC_MISSING)
        rep.add()
        return None
    rep.add(verdict_line(wall, "cfgctl v3 set-from-file", grpc_loop, 1.05, "cfgctl v3 (gRPC)"))
    rep.add()
    return med(wall["cfgctl v3 set-from-file"]) / med(wall[grpc_loop])


def verdict_line(wall, name, against, target, label):
    """The sentence that gives `name`'s ratio to `against` (medians, then the median of the
    per-round ratios) and whether it meets `target`."""
    ratio = med(wall[name]) / med(wall[against])
    paired = med([a / b for a, b in zip(wall[name], wall[against])])
    return (f"{label} against {against}: **{ratio:.3f}** (target ≤ {target}: "
            f"{verdict(ratio, target)}; median of the per-round ratios {paired:.3f}).")


def bench_v3_set(rep, etcd, cfgctl, runs):
    """One key per process with etcd_api = v3 against etcdctl's put, beside the server's own
    floor: one put on a connection that is already open."""
    rep.add("#### v3: one key per process")
    rep.add()
    envs = {}
    for api in ("v3", "v3-gateway"):
        path = os.path.abspath(f"set-{api}.conf")
        with open(path, "w") as f:
            f.write(conf(etcd.port, "one3", api))
        envs[api] = dict(os.environ, CFGCTL_CONFIG=path)
    key = "/bench/one3/k"
    etcdctl = ["etcdctl", f"--endpoints=127.0.0.1:{etcd.port}", "put", key, "v"]
    contenders = {
        "cfgctl set k v (v3, gRPC)": ([cfgctl, "set", "/k", "v"], envs["v3"]),
        "cfgctl set k v (v3-gateway)": ([cfgctl, "set", "/k", "v"], envs["v3-gateway"]),
        "ETCDCTL_API=3 etcdctl put k v": (etcdctl, dict(os.environ, ETCDCTL_API="3")),
    }
    wall = {name: [] for name in contenders}
    for argv, env in contenders.values():
        must(argv, env=env)
    order = list(contenders.items())
    for r in range(runs):
        for name, (argv, env) in order[r % len(order):] + order[:r % len(order)]:
            wall[name].append(must(argv, env=env).seconds)
    base = med(wall["ETCDCTL_API=3 etcdctl put k v"])
    rows = [[name, spread(wall[name]), f"{med(wall[name]) / base:.3f}"] for name in contenders]
    python = grpc_python()
    if python:
        floor = float(must([python, os.path.join(PEERS, "txn_grpc.py"), str(etcd.port), "--puts",
                            key, str(max(20, 10 * runs))], capture=True).out)
        rows.append(["etcd alone: one put on an open gRPC connection (median)", fmt_ms(floor),
                     f"{floor / base:.3f}"])
    rep.table(["command", "time per process", "ratio to etcdctl put"], rows)
    rep.add(verdict_line(wall, "cfgctl set k v (v3, gRPC)", "ETCDCTL_API=3 etcdctl put k v", 0.25,
                         "cfgctl set (v3, gRPC)"))
    rep.add()
    if not python:
        rep.add(GRPC_MISSING)
        rep.add()
    return med(wall["cfgctl set k v (v3, gRPC)"]) / base


def bench_v3_get(rep, etcd, cfgctl, runs, shape, value_length):
    a, b, c = shape
    leaves = a * b * c
    rep.add(f"### 6. v3 get: `cfgctl get` of {leaves:,} keys, etcd_api = v3 (gRPC)")
    rep.add()
    started = time.perf_counter()
    must([PYTHON, os.path.join(PEERS, "txn_raw.py"), str(etcd.port), "--tree", "/bg3", str(a),
          str(b), str(c), str(value_length)], capture=True)
    loaded = time.perf_counter() - started
    write_conf(etcd.port, "get3", "v3")
    body = range_body("/bg3/")
    curl = ["curl", "-s", "-X", "POST", "-d", body, etcd.url("/v3/kv/range"), "-o", "/dev/null"]
    size = len(subprocess.run(curl[:-2], capture_output=True, check=True).stdout)
    out = must([cfgctl, "get", "/bg3"], capture=True).out
    printed = out.count(b"\n")
    if printed != leaves or not out.startswith(b"/bg3/d00/d000/k0000 value-0000000-"):
        raise SystemExit(f"bench: cfgctl v3 get printed {printed} lines, expected {leaves}")
    rep.add(f"{leaves:,} keys /bg3/dAA/dBBB/kCCCC loaded in {loaded:.1f} s; the whole range in one "
            f"reply is {size / 1e6:.2f} MB. cfgctl reads it in pages of 50,000 keys at one "
            f"revision and prints each page as it arrives.")
    rep.add()
    etcdctl = ["env", "ETCDCTL_API=3", "etcdctl", f"--endpoints=127.0.0.1:{etcd.port}", "get",
               "--prefix", "/bg3/"]
    contenders = {"cfgctl v3 get /bg3": [cfgctl, "get", "/bg3"],
                  "curl -X POST range -o /dev/null": curl,
                  "etcdctl get --prefix": etcdctl}
    measured = rounds(contenders, runs)
    wall = {name: [run.seconds for run in measured[name]] for name in contenders}
    cpu = {name: [run.cpu for run in measured[name]] for name in contenders}
    rss = {name: [run.rss_kib for run in measured[name]] for name in contenders}
    base = med(wall["curl -X POST range -o /dev/null"])
    rows = [[name, spread(wall[name]), f"{med(wall[name]) / base:.3f}",
             f"{med(cpu[name]) * 1000:.0f} ms", f"{med(rss[name]) * 1024 / 1e6:.1f} MB",
             f"{med(rss[name]) * 1024 / size:.2f}"] for name in contenders]
    rep.table(["reader", "time", "ratio to curl", "CPU", "peak RSS", "RSS / reply size"], rows)
    ratio = med(wall["cfgctl v3 get /bg3"]) / base
    memory = med(rss["cfgctl v3 get /bg3"]) * 1024 / size
    to_etcdctl = med(wall["cfgctl v3 get /bg3"]) / med(wall["etcdctl get --prefix"])
    rep.add(f"cfgctl v3 (gRPC) get against etcdctl: **{to_etcdctl:.3f}** (target ≤ 0.6: "
            f"{verdict(to_etcdctl, 0.6)}); against the gateway's whole range by curl: "
            f"{ratio:.3f}; peak memory **{memory:.2f}×** the gateway's JSON reply (target ≤ 3: "
            f"{verdict(memory, 3)}).")
    grpc_size = len(must(etcdctl + ["--write-out=protobuf"], capture=True).out)
    over_grpc = med(rss["cfgctl v3 get /bg3"]) * 1024 / grpc_size
    rep.add(f"Over gRPC the whole range is {grpc_size / 1e6:.2f} MB of protobuf: cfgctl's peak "
            f"memory is **{over_grpc:.2f}×** that reply (target ≤ 2: {verdict(over_grpc, 2)}).")
    rep.add()
    return ratio, memory


def bench_migrate(rep, etcd, cfgctl, runs, shape, value_length):
    a, b, c = shape
    leaves = a * b * c
    rep.add(f"### 7. migrate of {leaves:,} keys from v2 to v3")
    rep.add()
    root = "/bench/mig/config"
    must([PYTHON, os.path.join(PEERS, "load.py"), str(etcd.port), root, str(a), str(b), str(c),
          str(value_length)])
    with open("tree.json", "w") as f:
        json.dump(tree_document(a, b, c, value_length), f)
    contenders = {
        "cfgctl migrate": ("v2", [cfgctl, "migrate"]),
        "cfgctl migrate (v3-gateway)": ("v3-gateway", [cfgctl, "migrate"]),
        "cfgctl v2 get": ("v2", [cfgctl, "get", root]),
        "cfgctl v3 set-from-file": ("v3", [cfgctl, "set-from-file", "tree.json"]),
    }
    wall = {name: [] for name in contenders}
    for _ in range(runs + 1):  # the first round is the warm-up
        for name, (api, argv) in contenders.items():
            write_conf(etcd.port, "mig", api)
            if name != "cfgctl v2 get":
                delete_prefix(etcd, root + "/")
            result = must(argv, capture=name.startswith("cfgctl migrate"))
            if name.startswith("cfgctl migrate") and not result.out.endswith(
                    f"verified {leaves} keys in v3: all match\n".encode()):
                raise SystemExit("bench: migrate did not verify: " + result.out[-200:].decode())
            wall[name].append(result.seconds)
    for name in wall:
        wall[name] = wall[name][1:]
    both = [g + i for g, i in zip(wall["cfgctl v2 get"], wall["cfgctl v3 set-from-file"])]
    rows = [[name, spread(wall[name])] for name in contenders]
    rows.append(["v2 get + v3 import (sum per round)", spread(both)])
    rep.table(["command", "time"], rows)
    ratio = med(wall["cfgctl migrate"]) / med(both)
    rep.add(f"migrate (v2 read, v3 read, writes, v3 read back and compared) against v2 get + v3 "
            f"import: **{ratio:.3f}** (target ≤ 1: {verdict(ratio, 1.0)}).")
    to_gateway = med(wall["cfgctl migrate"]) / med(wall["cfgctl migrate (v3-gateway)"])
    rep.add(f"migrate writing over gRPC against migrate through the JSON gateway: "
            f"**{to_gateway:.3f}** (target ≤ 0.5: {verdict(to_gateway, 0.5)}).")
    rep.add()
    return ratio
