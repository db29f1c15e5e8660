"""Section 8 of the benchmarks (bench.py runs it): the import and the get with encrypt_mode = gcm
beside the same runs in ECB mode, same key, same data, interleaved round by round."""
import json
import os
import time

# The helpers of bench.py, which runs this section as its main program.
import __main__ as kit
from __main__ import med, spread, verdict
from bench_v3 import tree_document

KEY = "3f786850e387550fdab836ed7e6dc881"  # 32 bytes: AES-256 in both modes


def conf(port, runmode, mode):
    return (f"etcd_addrs = 127.0.0.1:{port}\nrunmode = {runmode}\nproject_name = bench\n"
            f"encrypt_key = {KEY}\nencrypt_mode = {mode}\nset = yes\n")


def contender(port, runmode, mode):
    """The environment that points cfgctl at its own settings file."""
    path = os.path.abspath(f"{runmode}.conf")
    with open(path, "w") as f:
        f.write(conf(port, runmode, mode))
    return dict(os.environ, CFGCTL_CONFIG=path)


def interleaved(contenders, runs):
    """As bench.py's rounds(), each contender (name -> (argv, env)) with its own environment."""
    results = {name: [] for name in contenders}
    for argv, env in contenders.values():
        kit.must(argv, env=env)
    order = list(contenders.items())
    for r in range(runs):
        for name, (argv, env) in order[r % len(order):] + order[:r % len(order)]:
            results[name].append(kit.must(argv, env=env).seconds)
    return results


def compare(rep, what, results, limit):
    ecb, gcm = results["ecb"], results["gcm"]
    rep.table(["encrypt_mode", "time"], [["ecb", spread(ecb)], ["gcm", spread(gcm)]])
    ratio = med(gcm) / med(ecb)
    paired = med([g / e for g, e in zip(gcm, ecb)])
    rep.add(f"{what}: gcm against ecb **{ratio:.3f}** (target ≤ {limit}: {verdict(ratio, limit)}; "
            f"median of the per-round ratios {paired:.3f}).")
    rep.add()
    return ratio


def bench_crypto(rep, etcd, cfgctl, runs, leaves, shape):
    rep.add(f"### 8. Encryption: encrypt_mode = gcm against ecb (AES-256, one key)")
    rep.add()
    with open("import.json", "w") as f:
        json.dump(kit.import_document(leaves), f)
    imports = {mode: ([cfgctl, "set-from-file", "import.json"],
                      contender(etcd.port, f"{mode}imp", mode)) for mode in ("ecb", "gcm")}
    rep.add(f"Import of {leaves:,} string leaves (`set-from-file`), {2 * runs} rounds:")
    rep.add()
    import_ratio = compare(rep, "Import", interleaved(imports, 2 * runs), 1.10)

    a, b, c = shape
    with open("tree.json", "w") as f:
        json.dump(tree_document(a, b, c, 32), f)
    gets = {}
    started = time.perf_counter()
    for mode in ("ecb", "gcm"):
        env = contender(etcd.port, f"{mode}get", mode)
        kit.must([cfgctl, "set-from-file", "tree.json"], env=env)
        gets[mode] = ([cfgctl, "get", f"/bench/{mode}get/config"], env)
    loaded = time.perf_counter() - started
    outs = {mode: kit.must(argv, env=env, capture=True).out for mode, (argv, env) in gets.items()}
    for mode, out in outs.items():
        lines = sorted(line.split(b" ", 1)[1] for line in out.splitlines())
        if len(lines) != a * b * c:
            raise SystemExit(f"bench: get in {mode} mode printed {len(lines)} lines")
        outs[mode] = lines
    if outs["ecb"] != outs["gcm"]:
        raise SystemExit("bench: the ecb and gcm trees read back differently")
    rep.add(f"Get of {a * b * c:,} leaves (values of 32 characters), each tree written by "
            f"`set-from-file` in its mode ({loaded:.1f} s for both); both outputs checked once to "
            f"hold the same values. {runs} rounds:")
    rep.add()
    get_ratio = compare(rep, "Get", interleaved(gets, runs), 1.10)
    return import_ratio, get_ratio
