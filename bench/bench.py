"""cfgctl benchmarks: starts its own etcd, makes its own data, measures cfgctl side by side with
its peers and prints a Markdown report. Run it through bench/run, which builds first.

    bench.py --build-dir DIR [--smoke] [--runs N] [--report FILE] [--only SECTIONS]
"""
import argparse
import collections
import datetime
import json
import os
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "peers")
PYTHON = sys.executable
MEASURE = None  # the measure helper, set by main
BASELINE = None  # another cfgctl binary to measure beside the build's (--baseline)


# ---------------------------------------------------------------------------------------------
# Processes and timing


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


Run = collections.namedtuple("Run", "seconds rss_kib status cpu out")


def run_timed(argv, env=None, capture=False):
    """Runs argv in the current directory through the measure helper, standard output to
    /dev/null (or captured). Returns a Run: wall seconds, peak RSS in KiB, exit status, CPU
    seconds (user and system) and the captured standard output."""
    result = subprocess.run([MEASURE] + argv, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    lines = result.stderr.decode(errors="replace").rstrip("\n").split("\n")
    if result.returncode != 0 or not lines[-1].startswith("measure: "):
        sys.exit(f"bench: could not run {' '.join(argv)}: {lines[-1]}")
    seconds, rss, status, cpu = lines[-1].split()[1:]
    return Run(float(seconds), int(rss), int(status), float(cpu), result.stdout or b"")


def must(argv, expect=0, **kw):
    result = run_timed(argv, **kw)
    if result.status != expect:
        sys.exit(f"bench: {' '.join(argv)} exited with {result[2]}, expected {expect}")
    return result


def rounds(contenders, runs):
    """Runs each contender (name -> argv) once untimed, then `runs` rounds of all of them in
    turn, so that a slow moment of the machine hits every one. Each round starts one contender
    further on: whoever runs right after the Python reader meets an etcd still cleaning up after
    it (measured: the first of the round was 10-15 % slower, whichever binary it was). Returns
    name -> its Runs."""
    results = {name: [] for name in contenders}
    for argv in contenders.values():
        must(argv)
    order = list(contenders.items())
    for r in range(runs):
        for name, argv in order[r % len(order):] + order[:r % len(order)]:
            results[name].append(must(argv))
    return results


class Etcd:
    """One etcd member with the v2 API on free loopback ports, data on /dev/shm when it exists."""

    def __init__(self):
        base = "/dev/shm" if os.path.isdir("/dev/shm") else None
        self.dir = tempfile.mkdtemp(prefix="cfgctl-bench-", dir=base)
        self.port = free_port()
        peer = free_port()
        self.log = open(os.path.join(self.dir, "etcd.log"), "wb")
        self.proc = subprocess.Popen(
            ["etcd", "--name", "bench", "--data-dir", os.path.join(self.dir, "data"),
             "--enable-v2=true",
             "--listen-client-urls", f"http://127.0.0.1:{self.port}",
             "--advertise-client-urls", f"http://127.0.0.1:{self.port}",
             "--listen-peer-urls", f"http://127.0.0.1:{peer}",
             "--initial-advertise-peer-urls", f"http://127.0.0.1:{peer}",
             "--initial-cluster", f"bench=http://127.0.0.1:{peer}", "--log-level", "error"],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        for _ in range(200):
            if self.proc.poll() is not None:
                break
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/health", timeout=1) as r:
                    if b"true" in r.read():
                        return
            except OSError:
                pass
            time.sleep(0.05)
        self.stop()
        sys.exit("bench: etcd did not start")

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# Figures


def med(values):
    return statistics.median(values)


def fmt_ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds >= 0.01 else f"{seconds * 1000:.2f} ms"


def spread(values):
    return f"{fmt_ms(med(values))} ({fmt_ms(min(values))}–{fmt_ms(max(values))})"


class Report:
    def __init__(self):
        self.lines = []

    def add(self, text=""):
        self.lines.append(text)
        print(text, flush=True)

    def table(self, header, rows):
        self.add("| " + " | ".join(header) + " |")
        self.add("|" + "|".join("---" for _ in header) + "|")
        for row in rows:
            self.add("| " + " | ".join(str(c) for c in row) + " |")
        self.add()


def verdict(value, limit):
    return "met" if value <= limit else "MISSED"


# ---------------------------------------------------------------------------------------------
# Data


def import_document(leaves):
    """A nested settings document with `leaves` string leaves: services, groups, keys."""
    doc, n = {}, 0
    for s in range(max(1, leaves // 200)):
        service = doc.setdefault(f"service{s:02d}", {})
        for g in range(10):
            group = service.setdefault(f"group{g}", {})
            for k in range(20):
                if n == leaves:
                    return doc
                group[f"setting{k:02d}"] = f"value-{n:05d}-" + "x" * 24
                n += 1
    return doc


def yaml_text(doc, indent=0):
    """`doc` (nested dicts of strings) as YAML block mappings, every value double-quoted."""
    lines = []
    for name, value in doc.items():
        if isinstance(value, dict):
            lines.append(f"{' ' * indent}{name}:\n{yaml_text(value, indent + 2)}")
        else:
            lines.append(f"{' ' * indent}{name}: {json.dumps(value)}\n")
    return "".join(lines)


def app_conf(port, project, runmode):
    return (f"etcd_addrs = 127.0.0.1:{port}\nrunmode = {runmode}\nproject_name = {project}\n"
            f"encrypt_key =\nset = yes\n")


# ---------------------------------------------------------------------------------------------
# Sections


def bench_import(rep, etcd, cfgctl, runs, leaves):
    rep.add(f"### 1. Import: `cfgctl set-from-file` of {leaves:,} string leaves")
    rep.add()
    with open("app.conf", "w") as f:
        f.write(app_conf(etcd.port, "bench", "imp"))
    with open("import.json", "w") as f:
        json.dump(import_document(leaves), f, indent=2)
    with open("import.yaml", "w") as f:
        f.write(yaml_text(import_document(leaves)))
    base = "/bench/imp/config"
    contenders = {
        "cfgctl set-from-file": [cfgctl, "set-from-file", "import.json"],
        "cfgctl set-from-file (YAML)": [cfgctl, "set-from-file", "import.yaml"],
        **({"baseline cfgctl": [BASELINE, "set-from-file", "import.json"]} if BASELINE else {}),
        "python raw socket loop": [PYTHON, os.path.join(PEERS, "put_raw.py"), str(etcd.port),
                                   "import.json", base],
        "python http.client": [PYTHON, os.path.join(PEERS, "put_httpclient.py"), str(etcd.port),
                               "import.json", base],
    }
    wall = {name: [] for name in contenders}
    loop = {name: [] for name in contenders}
    cpu = {name: [] for name in contenders}
    server_cpu = {name: [] for name in contenders}
    for argv in contenders.values():  # warm-up, untimed
        must(argv, capture=True)
    for _ in range(runs):
        for name, argv in contenders.items():
            before = etcd.cpu_seconds()
            run = must(argv, capture=True)
            server_cpu[name].append(etcd.cpu_seconds() - before)
            wall[name].append(run.seconds)
            cpu[name].append(run.cpu)
            loop[name].append(float(run.out) if name.startswith("python") else run.seconds)
    raw = med(loop["python raw socket loop"])
    rows = []
    for name in contenders:
        rows.append([name, spread(wall[name]),
                     spread(loop[name]) if name.startswith("python") else "(same)",
                     f"{med(loop[name]) / leaves * 1e6:.0f} µs",
                     f"{med(cpu[name]) * 1000:.0f} ms",
                     f"{med(server_cpu[name]) / leaves * 1e6:.0f} µs",
                     f"{med(loop[name]) / raw:.3f}"])
    rep.table(["client", "whole process", "requests only", "per key", "client CPU",
               "etcd CPU per key", "ratio to raw loop"], rows)
    ratio = med(wall["cfgctl set-from-file"]) / raw
    paired = med([a / b for a, b in zip(wall["cfgctl set-from-file"],
                                        loop["python raw socket loop"])])
    rep.add(f"cfgctl (whole process: start-up and file decoding included) against the raw loop "
            f"(its requests only): **{ratio:.3f}** (target ≤ 1.05: {verdict(ratio, 1.05)}); "
            f"median of the per-round ratios {paired:.3f}. Client CPU includes the interpreter's "
            f"start for the Python clients.")
    yaml_ratio = med(wall["cfgctl set-from-file (YAML)"]) / med(wall["cfgctl set-from-file"])
    rep.add(f"The same document as YAML against JSON, whole processes: **{yaml_ratio:.3f}** "
            f"(target ≤ 1.3: {verdict(yaml_ratio, 1.3)}).")
    rep.add()
    return ratio


def bench_get(rep, etcd, cfgctl, runs, shape, value_length):
    a, b, c = shape
    leaves = a * b * c
    rep.add(f"### 2. Get: `cfgctl get` of a directory of {leaves:,} leaves")
    rep.add()
    with open("app.conf", "w") as f:
        f.write(app_conf(etcd.port, "bench", "get"))
    started = time.perf_counter()
    must([PYTHON, os.path.join(PEERS, "load.py"), str(etcd.port), "/bg", str(a), str(b), str(c),
          str(value_length)])
    loaded = time.perf_counter() - started
    url = etcd.url("/v2/keys/bg?quorum=false&recursive=true&sorted=false")
    with urllib.request.urlopen(url) as r:
        size = len(r.read())
    out = must([cfgctl, "get", "/bg"], capture=True).out
    lines = out.count(b"\n")
    if lines != leaves:
        sys.exit(f"bench: cfgctl get printed {lines} lines, expected {leaves}")
    ref = must([PYTHON, os.path.join(PEERS, "get_py.py"), str(etcd.port), "/bg"],
               capture=True).out
    if sorted(ref.split(b"\n")) != sorted(out.split(b"\n")):
        sys.exit("bench: cfgctl get and the python reader disagree")
    rep.add(f"{leaves:,} leaves in /bg/dAA/dBBB/kCCCC ({a}×{b}×{c}), values of {value_length} "
            f"characters, loaded in {loaded:.1f} s; reply {size / 1e6:.2f} MB (chunked). Output "
            f"to /dev/null; the output was checked once against the python reader's.")
    rep.add()
    contenders = {
        "cfgctl get /bg": [cfgctl, "get", "/bg"],
        **({"baseline cfgctl get /bg": [BASELINE, "get", "/bg"]} if BASELINE else {}),
        "curl -s URL -o /dev/null": ["curl", "-s", url, "-o", "/dev/null"],
        "python fetch, decode, print": [PYTHON, os.path.join(PEERS, "get_py.py"), str(etcd.port),
                                        "/bg"],
    }
    measured = rounds(contenders, runs)
    wall = {name: [run.seconds for run in measured[name]] for name in contenders}
    cpu = {name: [run.cpu for run in measured[name]] for name in contenders}
    rss = {name: [run.rss_kib for run in measured[name]] for name in contenders}
    curl = med(wall["curl -s URL -o /dev/null"])
    rows = []
    for name in contenders:
        peak = med(rss[name]) * 1024
        rows.append([name, spread(wall[name]), f"{med(wall[name]) / curl:.3f}",
                     f"{med(cpu[name]) * 1000:.0f} ms", f"{peak / 1e6:.1f} MB",
                     f"{peak / size:.2f}"])
    rep.table(["reader", "time", "ratio to curl", "CPU", "peak RSS", "RSS / reply size"], rows)
    ratio = med(wall["cfgctl get /bg"]) / curl
    paired = med([a / b for a, b in zip(wall["cfgctl get /bg"],
                                        wall["curl -s URL -o /dev/null"])])
    memory = med(rss["cfgctl get /bg"]) * 1024 / size
    rep.add(f"cfgctl against curl: **{ratio:.3f}** (target ≤ 1.15: {verdict(ratio, 1.15)}; "
            f"median of the per-round ratios {paired:.3f}); peak memory **{memory:.2f}×** the "
            f"reply (target ≤ 3: {verdict(memory, 3)}).")
    rep.add()
    return ratio, memory


def bench_process(rep, etcd, cfgctl, startup_ref, runs_set, runs_start):
    rep.add("### 3. One key per process, and start-up")
    rep.add()
    with open("app.conf", "w") as f:
        f.write(app_conf(etcd.port, "bench", "one"))
    env = dict(os.environ, ETCDCTL_API="2")
    contenders = {
        "cfgctl set k v": ([cfgctl, "set", "/bench/one/k", "v"], None, 0),
        **({"baseline cfgctl set k v": ([BASELINE, "set", "/bench/one/k", "v"], None, 0)}
           if BASELINE else {}),
        "etcdctl set k v": (["etcdctl", "--endpoints", etcd.url(""), "set", "/bench/one/k", "v"],
                            env, 0),
    }
    wall = {name: [] for name in contenders}
    for argv, e, status in contenders.values():
        must(argv, env=e, expect=status)
    for _ in range(runs_set):
        for name, (argv, e, status) in contenders.items():
            wall[name].append(must(argv, env=e, expect=status).seconds)
    ratio = med(wall["cfgctl set k v"]) / med(wall["etcdctl set k v"])
    rep.table(["command", "time per process", "ratio"],
              [[name, spread(wall[name]),
                f"{med(wall[name]) / med(wall['etcdctl set k v']):.3f}"] for name in contenders])
    rep.add(f"cfgctl against etcdctl: **{ratio:.3f}** (target ≤ 0.25: {verdict(ratio, 0.25)}).")
    rep.add()
    starts = {
        "cfgctl (no arguments: app.conf, client, usage)": ([cfgctl], 1),
        "minimal program, same shared libraries": ([startup_ref], 1),
        **({"baseline cfgctl (no arguments)": ([BASELINE], 1)} if BASELINE else {}),
    }
    wall = {name: [] for name in starts}
    for argv, status in starts.values():
        must(argv, expect=status)
    for _ in range(runs_start):
        for name, (argv, status) in starts.items():
            wall[name].append(must(argv, expect=status).seconds)
    names = list(starts)
    extra = med(wall[names[0]]) - med(wall[names[1]])
    rep.table(["command", "time per process"], [[name, spread(wall[name])] for name in starts])
    rep.add(f"cfgctl's own start-up work: **{extra * 1000:.2f} ms** on top of the minimal program "
            f"(target ≤ 1 ms: {verdict(extra, 0.001)}).")
    rep.add()
    check = hyperfine([f"{cfgctl} set /bench/one/k v",
                       f"etcdctl --endpoints {etcd.url('')} set /bench/one/k v",
                       cfgctl, startup_ref], runs_set, env)
    if check:
        rep.add(f"Cross-check with hyperfine (`-N`, medians of {runs_set} runs): cfgctl set "
                f"{fmt_ms(check[0])}, etcdctl set {fmt_ms(check[1])} (ratio {check[0] / check[1]:.3f}); "
                f"cfgctl with no arguments {fmt_ms(check[2])}, minimal program {fmt_ms(check[3])} "
                f"({(check[2] - check[3]) * 1000:+.2f} ms).")
        rep.add()
    return ratio, extra


def hyperfine(commands, runs, env):
    """Medians in seconds from hyperfine (no shell, exit statuses ignored); None without it."""
    if not shutil.which("hyperfine"):
        return None
    subprocess.run(["hyperfine", "-N", "-i", "--warmup", "3", "--runs", str(max(runs, 3)),
                    "--export-json", "hyperfine.json", *commands], env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open("hyperfine.json") as f:
        return [result["median"] for result in json.load(f)["results"]]


def bench_micro(rep, micro, smoke):
    rep.add("### 4. Micro-benchmarks (Google Benchmark)")
    rep.add()
    args = [micro, "--benchmark_format=json"]
    if smoke:
        args += ["--benchmark_min_time=0.01"]
    else:
        args += ["--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"]
    rows = []
    for b in json.loads(must(args, capture=True).out)["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1}[b["time_unit"]]
        speed = f"{b['bytes_per_second'] / 1e6:.0f} MB/s" if "bytes_per_second" in b else ""
        items = (f"{b['items_per_second'] / 1e6:.2f} M/s" if "items_per_second" in b else "")
        rows.append([name, fmt_time(b["real_time"] * unit), speed, items])
    rep.table(["benchmark", "time per iteration (median)", "bytes", "items"], rows)


def fmt_time(seconds):
    if seconds >= 1e-3:
        return fmt_ms(seconds)
    if seconds >= 1e-6:
        return f"{seconds * 1e6:.2f} µs"
    return f"{seconds * 1e9:.0f} ns"


# ---------------------------------------------------------------------------------------------


def machine(rep):
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) / 1024 / 1024
    with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
        thp = f.read().strip()
    etcd = subprocess.run(["etcd", "--version"], capture_output=True, text=True).stdout
    rep.add(f"- Machine: {model}, {os.cpu_count()} CPUs, {mem:.0f} GiB; {platform.platform()}; "
            f"THP `{thp}`")
    rep.add(f"- etcd {etcd.split()[2]}; Python {platform.python_version()}")
    rep.add(f"- Load average at start: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one run: a check")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--only", default="123456789wb",
                        help="sections to run, e.g. 12 (w: watch, b: the build)")
    parser.add_argument("--cfgctl", help="the cfgctl binary to measure (default: the build's)")
    parser.add_argument("--baseline", help="another cfgctl binary, measured beside it")
    parser.add_argument("--report", help="also write the report to this file")
    opts = parser.parse_args()
    build = os.path.abspath(opts.build_dir)
    cfgctl = os.path.join(build, "cfgctl")
    startup_ref = os.path.join(build, "bench", "startup_ref")
    micro = os.path.join(build, "bench", "cfgctl_micro")
    global MEASURE, BASELINE
    BASELINE = os.path.abspath(opts.baseline) if opts.baseline else None
    MEASURE = os.path.join(build, "bench", "measure")
    if opts.cfgctl:
        cfgctl = os.path.abspath(opts.cfgctl)
    runs = 1 if opts.smoke else opts.runs
    work = tempfile.mkdtemp(prefix="cfgctl-bench-work-")
    os.chdir(work)
    rep = Report()
    rep.add(f"## cfgctl benchmarks, {datetime.datetime.now():%Y-%m-%d %H:%M}"
            + (" (smoke run: tiny sizes, not figures)" if opts.smoke else ""))
    rep.add()
    machine(rep)
    rep.add(f"- Medians of {runs} runs ({2 * runs} for the import; range in brackets), "
            f"contenders interleaved round by round, one warm-up run each")
    rep.add()
    etcd = None
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("bench: terminated"))
    try:
        if set(opts.only) & set("12356789w"):
            etcd = Etcd()
        if "1" in opts.only:
            bench_import(rep, etcd, cfgctl, runs if opts.smoke else 2 * runs,
                         200 if opts.smoke else 2000)
        if "2" in opts.only:
            bench_get(rep, etcd, cfgctl, runs, (2, 10, 20) if opts.smoke else (10, 100, 100),
                      32)
        if "3" in opts.only:
            bench_process(rep, etcd, cfgctl, startup_ref, 2 if opts.smoke else 5 * runs,
                          3 if opts.smoke else 30 * runs)
            import bench_v3
            bench_v3.bench_v3_set(rep, etcd, cfgctl, 2 if opts.smoke else 5 * runs)
        if "4" in opts.only:
            bench_micro(rep, micro, opts.smoke)
        if set(opts.only) & set("567"):
            import bench_v3
            if "5" in opts.only:
                bench_v3.bench_v3_import(rep, etcd, cfgctl, runs if opts.smoke else 2 * runs,
                                         200 if opts.smoke else 2000)
            if "6" in opts.only:
                bench_v3.bench_v3_get(rep, etcd, cfgctl, runs,
                                      (2, 10, 20) if opts.smoke else (10, 100, 100), 32)
            if "7" in opts.only:
                bench_v3.bench_migrate(rep, etcd, cfgctl, 1 if opts.smoke else max(3, runs // 2),
                                       (2, 10, 20) if opts.smoke else (10, 100, 100), 32)
        if "8" in opts.only:
            import bench_apply
            bench_apply.bench_apply(rep, etcd, cfgctl, runs, 200 if opts.smoke else 2000)
        if "9" in opts.only:
            import bench_crypto
            bench_crypto.bench_crypto(rep, etcd, cfgctl, runs, 200 if opts.smoke else 2000,
                                      (2, 10, 20) if opts.smoke else (10, 100, 100))
        if "b" in opts.only:
            import bench_build
            bench_build.bench_build(rep, os.path.dirname(HERE), build, opts.smoke)
        if "w" in opts.only:
            import bench_watch
            bench_watch.bench_watch(rep, etcd, cfgctl, 50 if opts.smoke else 1000,
                                    100 if opts.smoke else 1000,
                                    1000 if opts.smoke else 100000)
    finally:
        if etcd:
            etcd.stop()
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)
    rep.add(f"- Load average at end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    if opts.report:
        with open(opts.report, "w") as f:
            f.write("\n".join(rep.lines) + "\n")


if __name__ == "__main__":
    main()
