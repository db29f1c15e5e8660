"""Section 9 of the benchmarks (bench.py runs it): the import and the get with encrypt_mode = gcm
beside the same runs in ECB mode, same key, same data, interleaved round by round."""
import json
import os
import time
import urllib.request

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
            results[name].append(kit.must(argv, env=env))
    return results


def ratios(results, a, b, field="seconds"):
    """The ratio of the medians of a and b, and the median of the per-round ratios."""
    xs = [getattr(run, field) for run in results[a]]
    ys = [getattr(run, field) for run in results[b]]
    return med(xs) / med(ys), med([x / y for x, y in zip(xs, ys)])


def compare(rep, what, results, limit):
    rep.table(["run", "time", "CPU"],
              [[name, spread([r.seconds for r in runs]), f"{med([r.cpu for r in runs]) * 1000:.0f} ms"]
               for name, runs in results.items()])
    ratio, paired = ratios(results, "gcm", "ecb")
    cpu, cpu_paired = ratios(results, "gcm", "ecb", "cpu")
    rep.add(f"{what}: gcm against ecb **{ratio:.3f}** (target ≤ {limit}: {verdict(ratio, limit)}; "
            f"median of the per-round ratios {paired:.3f}); cfgctl's CPU time {cpu:.3f} "
            f"(per round {cpu_paired:.3f}).")
    rep.add()
    return ratio


def bench_crypto(rep, etcd, cfgctl, runs, leaves, shape):
    rep.add(f"### 9. Encryption: encrypt_mode = gcm against ecb (AES-256, one key)")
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
    gets, sizes = {}, {}
    started = time.perf_counter()
    for mode in ("ecb", "gcm"):
        env = contender(etcd.port, f"{mode}get", mode)
        kit.must([cfgctl, "set-from-file", "tree.json"], env=env)
        gets[mode] = ([cfgctl, "get", f"/bench/{mode}get/config"], env)
        url = etcd.url(f"/v2/keys/bench/{mode}get/config?quorum=false&recursive=true&sorted=false")
        with urllib.request.urlopen(url) as r:
            sizes[mode] = len(r.read())
        gets[f"curl, {mode} tree"] = (["curl", "-s", url, "-o", "/dev/null"], env)
    loaded = time.perf_counter() - started
    outs = {mode: kit.must(gets[mode][0], env=gets[mode][1], capture=True).out
            for mode in ("ecb", "gcm")}
    for mode, out in outs.items():
        lines = sorted(line.split(b" ", 1)[1] for line in out.splitlines())
        if len(lines) != a * b * c:
            raise SystemExit(f"bench: get in {mode} mode printed {len(lines)} lines")
        outs[mode] = lines
    if outs["ecb"] != outs["gcm"]:
        raise SystemExit("bench: the ecb and gcm trees read back differently")
    rep.add(f"Get of {a * b * c:,} leaves (values of 32 characters), each tree written by "
            f"`set-from-file` in its mode ({loaded:.1f} s for both); both outputs checked once to "
            f"hold the same values. Replies: {sizes['ecb'] / 1e6:.2f} MB (ecb), "
            f"{sizes['gcm'] / 1e6:.2f} MB (gcm). curl fetching the same URL shows what etcd alone "
            f"takes for each tree. {runs} rounds:")
    rep.add()
    results = interleaved(gets, runs)
    get_ratio = compare(rep, "Get", results, 1.10)
    floor, floor_paired = ratios(results, "curl, gcm tree", "curl, ecb tree")
    rep.add(f"curl alone, gcm tree against ecb tree: {floor:.3f} (median of the per-round ratios "
            f"{floor_paired:.3f}); cfgctl against curl: ecb {ratios(results, 'ecb', 'curl, ecb tree')[0]:.3f}, "
            f"gcm {ratios(results, 'gcm', 'curl, gcm tree')[0]:.3f}.")
    rep.add()
    return import_ratio, get_ratio
