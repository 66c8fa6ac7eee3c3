#!/usr/bin/env python3
"""Measures what `#[corresponds]` costs the compiler; run through run.sh.

Builds the macro libraries the way a user's cargo build does, generates the
benchmark sources, compiles each three ways (velquor_macros, the passthrough
floor, no attribute), interleaved, and prints the figures with the targets
they are held against. Raw numbers go to WORK/results.json.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
GENERATE = os.path.join(BENCH, "generate.py")
SUMMARY = os.path.join(BENCH, "callgrind_summary.py")
MIN_STACK_1GIB = "1073741824"

TARGETS = {
    "use_ratio": 1.5,
    "token_flatness": 1.3,
    "memory_ratio": 1.5,
}


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def run(command, env=None, cwd=None, check=True):
    done = subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)
    if check and done.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}\n{done.stdout}{done.stderr}")
    return done


# --- the libraries, as a user's cargo builds them ---------------------------

USER_MANIFEST = """\
[package]
name = "vq_bench_user"
version = "0.1.0"
edition = "2021"
publish = false

[dependencies]
velquor_macros = {{ path = "{root}" }}
velquor_passthrough = {{ path = "{bench}/passthrough" }}

[workspace]
"""

# Records each command line of the C++ compiler, then runs it.
CXX_LOGGER = """\
#!/bin/sh
printf '%s\\n' "$*" >> "{log}"
exec {cxx} "$@"
"""

# name: (cargo arguments, extra environment, profile directory)
BUILDS = {
    "dev": ([], {}, "debug"),
    "release": (["--release"], {}, "release"),
    # What the adapter would cost optimised: the user opts in per package.
    "opt3": ([], {"CARGO_PROFILE_DEV_BUILD_OVERRIDE_OPT_LEVEL": "3"}, "debug"),
}


def snapshot_sources(work, head):
    """A copy of the library to build: the committed HEAD, or the work
    tree as it is. Fresh files make every build run the core's build script,
    so its compiler log is this build's."""
    source = os.path.join(work, "source")
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    if head:
        archive = subprocess.run(
            ["git", "-C", ROOT, "archive", "HEAD"], capture_output=True, check=True
        ).stdout
        subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    else:
        for name in ("Cargo.toml", "build.rs"):
            shutil.copy(os.path.join(ROOT, name), source)
        shutil.copytree(os.path.join(ROOT, "src"), os.path.join(source, "src"))
        shutil.copytree(
            os.path.join(BENCH, "passthrough"), os.path.join(source, "bench", "passthrough"),
            ignore=shutil.ignore_patterns("target", "Cargo.lock"),
        )
    return source


def build_libraries(work, names, source):
    user = os.path.join(work, "user")
    os.makedirs(os.path.join(user, "src"), exist_ok=True)
    with open(os.path.join(user, "Cargo.toml"), "w") as out:
        out.write(USER_MANIFEST.format(root=source, bench=os.path.join(source, "bench")))
    with open(os.path.join(user, "src", "lib.rs"), "w") as out:
        out.write("pub use velquor_macros::corresponds;\n")
    libraries, checks = {}, {}
    for name in names:
        arguments, extra, profile = BUILDS[name]
        target = os.path.join(work, "target-" + name)
        cxx_log = os.path.join(work, f"cxx-{name}.log")
        logger = os.path.join(work, f"cxx-{name}.sh")
        with open(logger, "w") as out:
            out.write(CXX_LOGGER.format(log=cxx_log, cxx=os.environ.get("CXX", "c++")))
        os.chmod(logger, 0o755)
        if os.path.exists(cxx_log):
            os.remove(cxx_log)
        env = dict(os.environ, CARGO_TARGET_DIR=target, CXX=logger, **extra)
        env.pop("RUSTFLAGS", None)
        log(f"building the libraries ({name})")
        done = run(["cargo", "build", "-v", "--offline", *arguments], env=env, cwd=user)
        deps = os.path.join(target, profile, "deps")
        libraries[name] = {
            crate: newest(deps, f"lib{crate}-", ".so")
            for crate in ("velquor_macros", "velquor_passthrough")
        }
        checks[name] = build_flags(done.stderr, cxx_log)
    return libraries, checks


def newest(directory, prefix, suffix):
    found = [
        os.path.join(directory, f)
        for f in os.listdir(directory)
        if f.startswith(prefix) and f.endswith(suffix)
    ]
    if not found:
        sys.exit(f"no {prefix}*{suffix} in {directory}")
    return max(found, key=os.path.getmtime)


def build_flags(cargo_output, cxx_log):
    """The opt-level cargo gave the macro crate, and whether every C++
    compile of the core had -O2 as its last optimisation flag."""
    rust_level = None
    for line in cargo_output.splitlines():
        if "--crate-name velquor_macros" in line and "build_script" not in line:
            levels = re.findall(r"opt-level=(\w+)", line)
            rust_level = levels[-1] if levels else "0"
    compiles = []
    if os.path.exists(cxx_log):
        with open(cxx_log) as lines:
            compiles = [l for l in lines if " -c " in f" {l} "]
    levels = [re.findall(r"(?:^| )(-O\w*)", c) for c in compiles]
    return {
        "adapter_opt_level": rust_level,
        "core_compiles": len(compiles),
        "core_all_O2": bool(compiles) and all(l and l[-1] == "-O2" for l in levels),
    }


# --- sources ----------------------------------------------------------------

def generate(work, *arguments):
    directory = os.path.join(work, "src", "-".join(arguments))
    run([sys.executable, GENERATE, *arguments, directory])
    with open(os.path.join(directory, "tokens")) as f:
        tokens, uses = (int(n) for n in f.read().split())
    return {"dir": directory, "tokens": tokens, "uses": uses}


# --- one compile ------------------------------------------------------------

def rustc_path():
    """The compiler itself, not the toolchain proxy in front of it."""
    if not hasattr(rustc_path, "found"):
        sysroot = run(["rustc", "--print", "sysroot"]).stdout.strip()
        rustc_path.found = os.path.join(sysroot, "bin", "rustc")
    return rustc_path.found


PASS = re.compile(r'^time: (\{"pass":.*\})$')


def compile_once(source, libraries, emit, env_extra=None, time_passes=True):
    rustc = rustc_path()
    out_dir = os.path.dirname(source)
    output = os.path.join(out_dir, "out." + emit.replace("-", "_"))
    command = [
        "/usr/bin/time", "-f", "MAXRSS %M", rustc,
        "--edition", "2021", "--crate-type", "lib", "--crate-name", "bench",
        f"--emit={emit}", "-o", output, "-A", "warnings",
        "--extern", "velquor_macros=" + libraries["velquor_macros"],
        "--extern", "velquor_passthrough=" + libraries["velquor_passthrough"],
    ]
    if time_passes:
        command += ["-Z", "time-passes", "-Z", "time-passes-format=json"]
    command.append(source)
    env = dict(os.environ, RUSTC_BOOTSTRAP="1")
    env.pop("RUST_MIN_STACK", None)
    env.update(env_extra or {})
    started = time.monotonic()
    done = subprocess.run(command, env=env, capture_output=True, text=True)
    wall = time.monotonic() - started
    passes, max_rss, other = {}, None, []
    for line in done.stderr.splitlines():
        match = PASS.match(line)
        if match:
            record = json.loads(match.group(1))
            passes.setdefault(record["pass"], record)
        elif line.startswith("MAXRSS "):
            max_rss = int(line.split()[1]) * 1024
        else:
            other.append(line)
    return {
        "status": done.returncode,
        "expand": passes.get("expand_crate", {}).get("time"),
        "expand_rss": (
            passes["expand_crate"]["rss_end"] - passes["expand_crate"]["rss_start"]
            if "expand_crate" in passes else None
        ),
        "total": passes.get("total", {}).get("time"),
        "wall": wall,
        "max_rss": max_rss,
        "messages": other,
    }


def first_error(result):
    for line in result["messages"]:
        if line.startswith("error") or "overflow" in line or "panicked" in line:
            return line.strip()
    return f"exit {result['status']}"


# --- interleaved timing -----------------------------------------------------

def variant_source(case, variant):
    return os.path.join(case["dir"], variant.split("@")[0] + ".rs")


def variant_libraries(libraries, variant):
    build = variant.split("@")[1] if "@" in variant else "dev"
    return libraries[build]


LONG_TOTAL = 100000


def time_cases(cases, libraries, runs):
    """cases: name -> (case, emit, variants). Every run goes once through
    every case and variant, the variant order rotated from run to run."""
    samples = {name: {v: [] for v in entry[2]} for name, entry in cases.items()}
    for r in range(runs):
        log(f"timing run {r + 1}/{runs}")
        for name, (case, emit, variants) in cases.items():
            order = variants[r % len(variants):] + variants[: r % len(variants)]
            time_variants(samples[name], name, case, emit, order, libraries)
    return samples


def time_variants(samples, name, case, emit, order, libraries):
    for variant in order:
        result = compile_once(
            variant_source(case, variant), variant_libraries(libraries, variant), emit
        )
        if result["status"] != 0 or result["expand"] is None:
            sys.exit(f"{name} {variant} did not compile: {first_error(result)}")
        samples[variant].append(result)


def median_of(results, key):
    values = [r[key] for r in results if r[key] is not None]
    return statistics.median(values) if values else None


def summarise(samples, cases):
    summary = {}
    for name, by_variant in samples.items():
        case = cases[name][0]
        base = {k: median_of(by_variant["none"], k) for k in ("expand", "total", "max_rss")}
        entry = {"tokens": case["tokens"], "uses": case["uses"], "variants": {}}
        for variant, results in by_variant.items():
            medians = {k: median_of(results, k) for k in ("expand", "total", "max_rss", "expand_rss")}
            spread = [r["expand"] for r in results]
            medians["expand_min"], medians["expand_max"] = min(spread), max(spread)
            if variant != "none":
                overhead = medians["expand"] - base["expand"]
                medians["overhead"] = overhead
                medians["overhead_per_use"] = overhead / case["uses"]
                medians["overhead_per_token"] = overhead / case["tokens"]
                medians["total_overhead"] = medians["total"] - base["total"]
                medians["extra_max_rss"] = medians["max_rss"] - base["max_rss"]
            entry["variants"][variant] = medians
        summary[name] = entry
    return summary


# --- depth ------------------------------------------------------------------

# (shape, depth, stack): what must expand, and what probes for crashes.
DEPTH_REQUIRED = [("parens", 1000, None), ("parens", 20000, MIN_STACK_1GIB)]
DEPTH_PROBES = [
    ("parens", 1150, None), ("parens", 1300, None), ("parens", 5000, None),
    ("blocks", 400, None), ("blocks", 800, None),
    ("brackets", 1000, None), ("unary", 1000, None), ("unary", 5000, None),
    ("references", 1000, None), ("closures", 1000, None), ("else_if", 1000, None),
    ("blocks", 20000, MIN_STACK_1GIB), ("brackets", 20000, MIN_STACK_1GIB),
    ("unary", 20000, MIN_STACK_1GIB), ("references", 20000, MIN_STACK_1GIB),
    ("closures", 20000, MIN_STACK_1GIB), ("else_if", 20000, MIN_STACK_1GIB),
    ("parens", 60000, MIN_STACK_1GIB),
]


def outcome(result):
    if result["status"] == 0:
        return "expands"
    crashed = result["status"] < 0 or result["status"] > 1 or any(
        "overflow" in m or "panicked" in m or "SIGSEGV" in m for m in result["messages"]
    )
    return "crash" if crashed else "error"


def depth_checks(work, libraries, quick):
    rows = []
    probes = DEPTH_PROBES[:4] if quick else DEPTH_PROBES
    todo = [(s, d, k, True) for s, d, k in DEPTH_REQUIRED]
    todo += [(s, d, k, False) for s, d, k in probes]
    for shape, depth, stack, required in todo:
        case = generate(work, "deep", shape, str(depth))
        env = {"RUST_MIN_STACK": stack} if stack else {}
        found = {}
        for variant in ("none", "velquor"):
            result = compile_once(
                variant_source(case, variant), libraries["dev"], "dep-info", env, time_passes=False
            )
            found[variant] = (outcome(result), "" if result["status"] == 0 else first_error(result))
        rows.append({
            "shape": shape, "depth": depth, "stack": "1 GiB" if stack else "default",
            "required": required,
            "compiler": found["none"][0], "velquor": found["velquor"][0],
            "velquor_message": found["velquor"][1][:160],
            "compiler_message": found["none"][1][:160],
        })
        log(f"depth {shape} {depth} ({rows[-1]['stack']}): compiler {found['none'][0]}, "
            f"velquor {found['velquor'][0]}")
    return rows


# --- profile ----------------------------------------------------------------

def profile(work, case, libraries, variants, emit="dep-info"):
    """Instruction counts and bridge calls under callgrind, which counts the
    same on a loaded machine."""
    if shutil.which("valgrind") is None:
        return None
    results = {}
    for variant in variants:
        source = variant_source(case, variant)
        out = os.path.join(case["dir"], f"callgrind.{variant.replace('@', '-')}.out")
        command = [
            "valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
            rustc_path(), "--edition", "2021", "--crate-type", "lib",
            "--crate-name", "bench", f"--emit={emit}",
            "-o", os.path.join(case["dir"], "out.d"), "-A", "warnings",
            "--extern", "velquor_macros=" + variant_libraries(libraries, variant)["velquor_macros"],
            "--extern", "velquor_passthrough="
            + variant_libraries(libraries, variant)["velquor_passthrough"],
            source,
        ]
        log(f"callgrind {os.path.basename(case['dir'])} {variant}")
        run(command)
        summary = run([sys.executable, SUMMARY, out, str(case["uses"])]).stdout
        results[variant] = json.loads(summary)
    base = results["none"]["instructions"]["expansion (compiler)"]
    for variant, r in results.items():
        r["tokens"] = case["tokens"]
        r["overhead_instructions_per_use"] = (
            r["instructions"]["expansion (compiler)"] - base
        ) / case["uses"]
        r["overhead_instructions_per_token"] = (
            r["instructions"]["expansion (compiler)"] - base
        ) / case["tokens"]
    return results


# --- report -----------------------------------------------------------------

def us(seconds):
    return f"{seconds * 1e6:9.1f} µs"


def mib(n):
    return f"{n / 2**20:7.1f} MiB"


def verdict(ok):
    return "met" if ok else "NOT MET"


def report(summary, checks, depth, profiles, long_names, crate_name):
    lines = []
    say = lines.append
    say("== Builds (as a user's cargo builds the macro)")
    for name, c in checks.items():
        say(f"  {name:8} adapter opt-level {c['adapter_opt_level']}, C++ core: "
            f"{c['core_compiles']} compiles, all at -O2: {c['core_all_O2']}")
    say("")
    say("== Expansion phase (expand_crate), medians; overhead = with attribute minus without")
    for name, entry in summary.items():
        say(f"-- {name}: {entry['uses']} uses, {entry['tokens']} tokens in all")
        for variant, m in entry["variants"].items():
            if variant == "none":
                say(f"  {'none':18} expand {us(m['expand'])}   total {m['total']:7.3f} s   "
                    f"max RSS {mib(m['max_rss'])}")
                continue
            say(f"  {variant:18} expand {us(m['expand'])}   overhead {us(m['overhead'])}"
                f" = {us(m['overhead_per_use'])}/use, {m['overhead_per_token'] * 1e9:7.1f} ns/token"
                f"   whole process +{m['total_overhead'] * 1e3:7.1f} ms"
                f"   max RSS +{mib(m['extra_max_rss'])}")
        p = entry["variants"].get("passthrough")
        if p and p["overhead"] > 0:
            ratios = [
                f"{v} {m['overhead'] / p['overhead']:.2f}"
                for v, m in entry["variants"].items() if v not in ("none", "passthrough")
            ]
            say("  overhead / passthrough's: " + ", ".join(ratios))
    say("")
    say("== Figures")
    crate = summary.get(crate_name)
    if crate:
        v, p = crate["variants"]["velquor"], crate["variants"]["passthrough"]
        ratio = v["overhead"] / p["overhead"]
        say(f"  overhead per use, {crate_name}: velquor {us(v['overhead_per_use'])}, "
            f"passthrough {us(p['overhead_per_use'])}, ratio {ratio:.2f} "
            f"(at most {TARGETS['use_ratio']}): {verdict(ratio <= TARGETS['use_ratio'])}")
    counted = (profiles or {}).get("crate-200")
    if counted:
        per_use = {v: counted[v]["overhead_instructions_per_use"] for v in ("velquor", "passthrough")}
        say(f"    in instructions (callgrind, crate-200): velquor {per_use['velquor']:.0f}/use, "
            f"passthrough {per_use['passthrough']:.0f}/use, "
            f"ratio {per_use['velquor'] / per_use['passthrough']:.2f}")
    for variant in ("velquor", "reader", "passthrough"):
        values = [summary[n]["variants"][variant]["overhead_per_token"] for n in long_names]
        shown = ", ".join(f"{n}: {v * 1e9:.0f} ns" for n, v in zip(long_names, values))
        say(f"  time per token, {variant}: {shown}")
        if min(values) <= 0:
            say("    an overhead at or below zero: too noisy to judge")
            continue
        flat = max(values) / min(values)
        say(f"    max/min {flat:.2f}, largest/smallest size {values[-1] / values[0]:.2f}"
            + (f" (within {TARGETS['token_flatness']}): "
               f"{verdict(flat <= TARGETS['token_flatness'])}" if variant == "velquor" else ""))
    biggest = summary[long_names[-1]]
    v, p = biggest["variants"]["velquor"], biggest["variants"]["passthrough"]
    if p["extra_max_rss"] > 0:
        ratio = v["extra_max_rss"] / p["extra_max_rss"]
        say(f"  extra peak memory of expansion, {long_names[-1]}: velquor +{mib(v['extra_max_rss'])}, "
            f"passthrough +{mib(p['extra_max_rss'])}, ratio {ratio:.2f} "
            f"(at most {TARGETS['memory_ratio']}): {verdict(ratio <= TARGETS['memory_ratio'])}")
    if depth:
        say("")
        say("== Depth (expansion alone; 'compiler' is the same source without the attribute)")
        for row in depth:
            tag = "required" if row["required"] else "probe"
            say(f"  {row['shape']:10} {row['depth']:6} {row['stack']:7} {tag:8} compiler: "
                f"{row['compiler']:7} velquor: {row['velquor']:7} {row['velquor_message']}")
        required_ok = all(r["velquor"] == "expands" for r in depth if r["required"])
        no_crash = all(
            r["velquor"] != "crash" or r["compiler"] == "crash" for r in depth
        )
        say(f"  required depths expand: {verdict(required_ok)}; "
            f"no crash of the macro where the compiler survives: {verdict(no_crash)}")
    if profiles:
        say("")
        say("== Callgrind (instructions, deterministic), expansion only")
        for case_name, results in profiles.items():
            say(f"-- {case_name}")
            for variant, r in results.items():
                if variant == "none":
                    continue
                say(f"  {variant:18} {r['overhead_instructions_per_use']:12.0f} instructions/use, "
                    f"{r['overhead_instructions_per_token']:8.0f}/token, "
                    f"{r['bridge_calls'] / r['uses']:6.1f} bridge calls/use")
                calls = ", ".join(f"{k} {n / r['uses']:.1f}" for k, n in r["api_calls"].items())
                say(f"      bridge calls per use: {calls}")
                for part, n in r["instructions"].items():
                    say(f"      {part:34} {n / r['uses']:12.0f} /use")
    series = [n for n in ("long-1000", "long-10000", "long-100000") if n in profiles]
    if "tiny" in profiles and series:
        say("-- instructions per token of the long function, less one empty use")
        for variant in ("passthrough", "velquor"):
            call = profiles["tiny"][variant]["overhead_instructions_per_use"]
            values = [
                (profiles[n][variant]["overhead_instructions_per_use"] - call)
                / profiles[n][variant]["tokens"]
                for n in series
            ]
            shown = ", ".join(f"{n}: {v:.0f}" for n, v in zip(series, values))
            say(f"  {variant:18} {shown}; max/min {max(values) / min(values):.2f}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="fewer runs, no 10^6 tokens")
    parser.add_argument("--runs", type=int, help="timing runs per variant")
    parser.add_argument("--head", action="store_true",
                        help="measure the committed HEAD, not the work tree")
    parser.add_argument("--work", default=os.environ.get("VQ_BENCH_DIR", "/tmp/velquor-bench"))
    parser.add_argument("--skip", action="append", default=[],
                        choices=["depth", "profile", "builds"],
                        help="leave out a part (builds: only the dev build)")
    args = parser.parse_args()
    runs = args.runs or (3 if args.quick else 5)
    os.makedirs(args.work, exist_ok=True)
    started = time.monotonic()
    load_at_start = f"{os.getloadavg()[0]:.1f}"

    builds = ["dev"] if args.quick or "builds" in args.skip else list(BUILDS)
    source = snapshot_sources(args.work, args.head)
    libraries, checks = build_libraries(args.work, builds, source)

    log("generating sources")
    crates = {f"crate-{n}": generate(args.work, "crate", str(n)) for n in (200, 2000)}
    sizes = [1000, 10000, 100000] + ([] if args.quick else [1000000])
    # A function of 10^3 tokens expands in about a millisecond more than
    # without the attribute, within the noise of one compile: the smaller
    # sizes come as copies enough for 10^5 tokens in all, so that every size
    # is timed over a like amount of work.
    longs = {
        f"long-{n}": generate(args.work, "long", str(n), str(max(1, LONG_TOTAL // n)))
        for n in sizes
    }

    basic = ["none", "passthrough", "reader", "velquor"]
    extra = [f"{m}@{b}" for b in builds if b != "dev" for m in ("velquor", "passthrough")]
    cases = {name: (case, "metadata", basic + extra * (name == "crate-2000"))
             for name, case in crates.items()}
    # The long function's later passes take far longer than its expansion,
    # so these runs stop right after expansion; one full compile below
    # checks that the compiler accepts each.
    extra_long = [v for v in extra if v.endswith("@opt3")]
    cases.update({name: (case, "dep-info", basic + extra_long * (name == f"long-{sizes[-1]}"))
                  for name, case in longs.items()})
    samples = time_cases(cases, libraries, runs)
    summary = summarise(samples, cases)

    accepted = {}
    for name, case in longs.items():
        for variant in ["velquor"]:
            result = compile_once(variant_source(case, variant), libraries["dev"], "metadata")
            accepted[f"{name} {variant}"] = {
                "status": result["status"], "total": result["total"], "expand": result["expand"],
            }
            if result["status"] != 0:
                sys.exit(f"{name} {variant} is refused by the compiler: {first_error(result)}")
        log(f"{name}: full compile accepted")

    depth = [] if "depth" in args.skip else depth_checks(args.work, libraries, args.quick)
    profiles = {}
    if "profile" not in args.skip:
        optimised = [f"velquor@{b}" for b in builds if b != "dev"]
        profiles["crate-200"] = profile(
            args.work, crates["crate-200"], libraries, basic + optimised
        )
        if not args.quick:
            # Instructions per token at each size, free of the timing noise
            # that small sizes drown in.
            # One empty use, and one function of each size.
            single = {"tiny": generate(args.work, "tiny")}
            single.update({
                f"long-{n}": generate(args.work, "long", str(n), "1")
                for n in (1000, 10000, 100000)
            })
            for name, case in single.items():
                profiles[name] = profile(args.work, case, libraries, ["none", "passthrough", "velquor"])
        profiles = {k: v for k, v in profiles.items() if v}

    text = report(summary, checks, depth, profiles, list(longs), "crate-2000")
    print(text)
    print(f"\nload average at start {load_at_start}, at end {os.getloadavg()[0]:.1f} "
          f"on {os.cpu_count()} processors")
    print(f"\n(whole benchmark: {time.monotonic() - started:.0f} s, {runs} runs per variant; "
          f"raw figures in {args.work}/results.json)")
    with open(os.path.join(args.work, "results.json"), "w") as out:
        json.dump({
            "runs": runs, "builds": checks, "libraries": libraries, "summary": summary,
            "full_compiles": accepted, "depth": depth, "profiles": profiles,
            "samples": samples,
        }, out, indent=1)


if __name__ == "__main__":
    main()
