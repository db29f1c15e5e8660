"""The build section: the tool's target (cfgctl alone, what scripts/demo builds) compiled from a
clean folder with no compiler cache, timed as one process through the measure helper (its CPU
time holds every compiler it ran), and the slowest units from ninja's log.

--smoke builds nothing (a clean build takes minutes): it reads the log of the folder bench/run
has just built, so that the section's code runs, and gives no figure."""
import os
import shutil
import subprocess
import sys
import tempfile

import __main__ as kit


def ninja_units(build_dir):
    """(seconds, output) of each step in the folder's .ninja_log (its latest run), slowest
    first."""
    units = {}
    with open(os.path.join(build_dir, ".ninja_log")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            start_ms, end_ms, _, output, _ = line.rstrip("\n").split("\t")
            units[output] = (int(end_ms) - int(start_ms)) / 1000
    return sorted(((seconds, output) for output, seconds in units.items()), reverse=True)


def unit_name(output, build_dir):
    """CMakeFiles/cfgctl_http.dir/src/http/transport.cpp.o -> src/http/transport.cpp; a unity
    batch (CMakeFiles/cfgctl_v3.dir/Unity/unity_0_cxx.cxx.o) -> its module and its sources,
    read from the batch in the build folder."""
    target, _, name = output.partition(".dir/")
    name = name[:-2] if name.endswith(".o") else name or output
    if not name.startswith("Unity/"):
        return name
    try:
        with open(os.path.join(build_dir, output[:-2])) as f:
            sources = [line.split('"')[1].split("/src/", 1)[-1] for line in f
                       if line.startswith("#include")]
    except (OSError, IndexError):
        sources = []
    return f"{target.rsplit('/', 1)[-1]} batch: {', '.join(sources) or name}"


def configure(root, folder, env):
    done = subprocess.run(
        ["cmake", "-S", root, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
        env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"bench: cmake failed:\n{done.stdout}{done.stderr}")


def slowest_rows(units, build_dir):
    return [[unit_name(output, build_dir), f"{seconds:.1f} s"] for seconds, output in units[:8]]


def bench_build(rep, root, build_dir, smoke):
    rep.add("### Build: the tool's target from a clean folder")
    rep.add()
    if not shutil.which("ninja"):
        rep.add("ninja is not installed: section left out.")
        rep.add()
        return
    if smoke:
        rep.add(f"Smoke run: no clean build. The slowest steps in {build_dir}'s log (ccache hits "
                "and incremental steps: not figures):")
        rep.add()
        if os.path.exists(os.path.join(build_dir, ".ninja_log")):
            rep.table(["unit", "time"], slowest_rows(ninja_units(build_dir), build_dir))
        return
    env = dict(os.environ, CCACHE_DISABLE="1")
    jobs = str(os.cpu_count())
    folder = tempfile.mkdtemp(prefix="cfgctl-bench-build-", dir=os.getcwd())
    try:
        configure(root, folder, env)
        run = kit.must(["ninja", "-C", folder, "-j", jobs, "cfgctl"], env=env)
        units = ninja_units(folder)
        slowest = slowest_rows(units, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    rep.table(["target", "steps", "wall", "CPU (user + system)"],
              [["cfgctl", str(len(units)), f"{run.seconds:.1f} s", f"**{run.cpu:.1f} s**"]])
    rep.add(f"Release, g++, `ninja -j {jobs} cfgctl`, `CCACHE_DISABLE=1`, one build. Its CPU "
            "time moves less with the machine's load than its wall time, but it does move: compare "
            "builds made at the same load. The slowest units (ninja's log: wall time of each "
            "step):")
    rep.add()
    rep.table(["unit", "time"], slowest)
