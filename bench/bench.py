#!/usr/bin/env python3
"""Runs the benchmarks and prints their table.

bench.py SOURCE_DIR BUILD_DIR: BUILD_DIR holds the Release build of
the bench programs; the images and the source tree are made there once, keyed
by a hash of make_tree.py, and reused by later runs. Commands of one
comparison run alternately (A B C A B C ...) after a warm-up round, so that
a change in the machine's load spreads over all of them.
"""
import datetime
import filecmp
import hashlib
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 3
# Deep nesting (-D) keeps folders below the sixth level in the image.
GENISOIMAGE = ["-quiet", "-udf", "-D"]
STARTUP_RUNS = 10


def log(text):
    print(text, file=sys.stderr, flush=True)


def run_measured(argv):
    """Runs argv; answers (wall seconds, peak resident KiB). Fails on a non-zero exit.

    The peak comes from GNU time: a child forked straight from this Python
    process would report Python's own size."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv,
                                stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            raise SystemExit(f"{argv[0]} failed with exit code {result.returncode}")
        return elapsed, int(peak.read().split()[-1])


# ---- Images ------------------------------------------------------------------


def make_image(source_dir, data, scale, keep_tree):
    """The UDF image of the tree make_tree.py gives for `scale` GiB; cached."""
    image = os.path.join(data, f"udf-{scale}.iso")
    tree = os.path.join(data, f"tree-{scale}")
    if os.path.exists(image) and (not keep_tree or os.path.isdir(tree)):
        return image, tree
    log(f"making the {scale} GiB tree and its UDF image in {data}")
    shutil.rmtree(tree, ignore_errors=True)
    subprocess.run([sys.executable, os.path.join(source_dir, "bench", "make_tree.py"), tree, str(scale)],
                   check=True, stdout=subprocess.DEVNULL)
    partial = image + ".partial"
    subprocess.run(["genisoimage"] + GENISOIMAGE + ["-o", partial, tree], check=True)
    os.rename(partial, image)
    if not keep_tree:
        shutil.rmtree(tree)
    return image, tree


def make_many_files_image(data, count=5000):
    """A UDF image of `count` small files in 50 folders; cached."""
    image = os.path.join(data, f"files-{count}.iso")
    if os.path.exists(image):
        return image
    log(f"making the {count}-file image in {data}")
    tree = os.path.join(data, f"files-{count}")
    shutil.rmtree(tree, ignore_errors=True)
    for i in range(count):
        folder = os.path.join(tree, f"folder{i % 50:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"File Number {i:05d}.txt"), "wb") as f:
            f.write(b"x" * (i % 3000))
    partial = image + ".partial"
    subprocess.run(["genisoimage"] + GENISOIMAGE + ["-o", partial, tree], check=True)
    os.rename(partial, image)
    shutil.rmtree(tree)
    return image


def image_data_dir(source_dir, build_dir):
    with open(os.path.join(source_dir, "bench", "make_tree.py"), "rb") as f:
        key = hashlib.sha256(f.read() + repr(GENISOIMAGE).encode()).hexdigest()[:16]
    data = os.path.join(build_dir, "bench-data", key)
    os.makedirs(data, exist_ok=True)
    # Images of an older make_tree.py are of no further use.
    for old in os.listdir(os.path.dirname(data)):
        if old != key:
            shutil.rmtree(os.path.join(os.path.dirname(data), old))
    return data


# ---- Copy comparisons -------------------------------------------------------------


def remove(path):
    shutil.rmtree(path, ignore_errors=True)


def copy_commands(extractor, image, tree, target, flush):
    """(name, list of argv run one after the other) for each contender."""
    sync = [["sync", "-f", os.path.dirname(target)]] if flush else []
    return [
        # Our extractor flushes the target's file system itself, as the worker does.
        ("stickwright", [[extractor, image, target]]),
        ("7z x -tudf", [["7z", "x", "-tudf", "-bd", "-y", "-o" + target, image]] + sync),
        ("cp -r", [["cp", "-r", tree, target]] + sync),
    ]


def files_below(root):
    found = set()
    for folder, _, names in os.walk(root):
        found.update(os.path.relpath(os.path.join(folder, name), root) for name in names)
    return found


def same_files(a, b):
    """Whether both trees hold the same files with the same content. Folders
    are not compared: the extractor, like the worker, makes a folder only for
    the files in it."""
    names = files_below(a)
    return names == files_below(b) and all(
        filecmp.cmp(os.path.join(a, name), os.path.join(b, name), shallow=False) for name in names)


def compare_copies(extractor, image, tree, folder, flush):
    target = os.path.join(folder, "target")
    commands = copy_commands(extractor, image, tree, target, flush)
    times = {name: [] for name, _ in commands}
    peaks = {name: 0 for name, _ in commands}
    for round_number in range(RUNS + 1):
        for name, steps in commands:
            remove(target)
            subprocess.run(["sync", "-f", folder], check=True)
            elapsed = 0.0
            for argv in steps:
                seconds, peak = run_measured(argv)
                elapsed += seconds
                peaks[name] = max(peaks[name], peak)
            if round_number == 0:
                if not same_files(tree, target):
                    raise SystemExit(f"{name}: the copy differs from the source tree")
            else:
                times[name].append(elapsed)
    remove(target)
    return times, peaks


def copy_rows(where, times, peaks):
    ours = times["stickwright"]
    rows = []
    for name, values in times.items():
        pairs = [a / b for a, b in zip(ours, values)]
        rows.append([where, name, f"{statistics.median(values):.2f}",
                     " ".join(f"{v:.2f}" for v in values),
                     "" if name == "stickwright" else f"{statistics.median(pairs):.2f}",
                     f"{peaks[name] / 1024:.1f}"])
    return rows


# ---- Cost of the digest --------------------------------------------------------------

DIGEST_PAIRS = 9


def run_cpu(argv):
    """Runs argv; answers (wall seconds, user + system CPU seconds)."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{argv[0]} failed")
    return elapsed, usage.ru_utime + usage.ru_stime


def digest_cost(extractor, image):
    """The same copy onto tmpfs with and without the digest, in alternating
    pairs after a warm-up pair; answers the rows of its table."""
    folder = tempfile.mkdtemp(prefix="stickwright-bench-", dir="/dev/shm")
    target = os.path.join(folder, "target")
    runs = {"with digest": [], "without digest": []}
    try:
        for pair in range(DIGEST_PAIRS + 1):
            for name, extra in (("with digest", []), ("without digest", ["--no-digest"])):
                remove(target)
                sample = run_cpu([extractor, image, target] + extra)
                if pair:
                    runs[name].append(sample)
    finally:
        remove(folder)
    rows = []
    for name, samples in runs.items():
        rows.append([name, f"{statistics.median(s[0] for s in samples):.3f}",
                     f"{statistics.median(s[1] for s in samples):.3f}"])
    pairs = list(zip(runs["with digest"], runs["without digest"]))
    wall = statistics.median(a[0] / b[0] for a, b in pairs)
    cpu = statistics.median(a[1] / b[1] for a, b in pairs)
    rows.append(["ratio (median of the pairs)", f"{wall:.3f}", f"{cpu:.3f}"])
    return rows


# ---- Window benchmarks ------------------------------------------------------------


def device_list(build_dir):
    program = os.path.join(build_dir, "bench", "bench_devicelist")
    if not os.path.exists(program):
        return None
    out = subprocess.run([program], check=True, capture_output=True, text=True,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    return float(out.split()[0])


def job_check(build_dir, images):
    """(item count, first ms, median ms) of the check before the wipe, per image."""
    program = os.path.join(build_dir, "bench", "bench_check")
    out = subprocess.run([program] + images, check=True, capture_output=True, text=True).stdout
    return [(int(line.split()[0]), float(line.split()[3]), float(line.split()[6]))
            for line in out.splitlines()]


def start_up(build_dir):
    """Median ms from the spawn of the program to its window shown."""
    program = os.path.join(build_dir, "bench", "bench_startup")
    if not os.path.exists(program):
        return None
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    samples = []
    for i in range(STARTUP_RUNS + 1):
        start = time.perf_counter()
        process = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        line = process.stdout.readline()
        shown = time.perf_counter()
        process.stdout.close()
        if process.wait() != 0 or not line.startswith(b"shown"):
            raise SystemExit("bench_startup did not show its window")
        if i:
            samples.append((shown - start) * 1000)
    return statistics.median(samples), samples


# ---- Report ---------------------------------------------------------------------------


def machine(source_dir):
    with open("/proc/meminfo") as f:
        memory_kib = int(f.readline().split()[1])
    commit = subprocess.run(["git", "-C", source_dir, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", source_dir, "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()
    model = ""
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return (f"{os.cpu_count()} cores ({model}), {memory_kib / (1 << 20):.1f} GiB memory, "
            f"kernel {platform.release()}; {datetime.date.today().isoformat()}; "
            f"commit {commit}{' (with local changes)' if dirty else ''}")


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def main():
    source_dir, build_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    extractor = os.path.join(build_dir, "bench", "bench_extract")
    data = image_data_dir(source_dir, build_dir)
    image1, tree1 = make_image(source_dir, data, 1, keep_tree=True)
    image4, _ = make_image(source_dir, data, 4, keep_tree=False)

    report = [f"Machine: {machine(source_dir)}", ""]
    rows = []
    for where, parent, flush in (("tmpfs", "/dev/shm", False), ("disk", data, True)):
        log(f"copy comparison, target on {where}")
        folder = tempfile.mkdtemp(prefix="stickwright-bench-", dir=parent)
        try:
            times, peaks = compare_copies(extractor, image1, tree1, folder, flush)
        finally:
            remove(folder)
        rows += copy_rows(where, times, peaks)
    report += [f"Copy of the 1 GiB image (median of {RUNS} alternating runs after a warm-up; "
               "ratio = ours / theirs, median of the pairs; on disk the flush is included)", "",
               table(["target", "command", "median s", "runs s", "ratio", "peak RSS MiB"], rows), ""]

    log("cost of the digest")
    report += [f"Digest of every file written (XXH3), the 1 GiB image onto tmpfs, {DIGEST_PAIRS} alternating "
               "pairs after a warm-up pair (medians)", "",
               table(["copy", "wall s", "CPU s (user + system)"], digest_cost(extractor, image1)), ""]

    log("peak memory of the extractor")
    memory_rows = []
    for label, image in (("1 GiB", image1), ("4 GiB", image4)):
        folder = tempfile.mkdtemp(prefix="stickwright-bench-", dir="/dev/shm")
        try:
            seconds, peak = run_measured([extractor, image, os.path.join(folder, "target")])
        finally:
            remove(folder)
        memory_rows.append([label, f"{os.path.getsize(image) / (1 << 30):.2f}", f"{seconds:.2f}",
                            f"{peak / 1024:.1f}"])
    report += ["Peak resident memory of the extractor (target on tmpfs)", "",
               table(["image", "size GiB", "wall s", "peak RSS MiB"], memory_rows), ""]

    window_rows = []
    log("device list refresh")
    refresh = device_list(build_dir)
    window_rows.append(["FillDeviceList, 24 volumes, median per refresh",
                        "not built" if refresh is None else f"{refresh:.2f} ms"])
    log("check before the wipe")
    checked = job_check(build_dir, [image1, make_many_files_image(data)])
    for label, (items, first, median) in zip(("the 1 GiB image", "a 5,000-file image"), checked):
        window_rows.append([f"the check before the wipe, {label} ({items} items), median of 21 (first run)",
                            f"{median:.2f} ms ({first:.2f} ms)"])
    log("start-up")
    started = start_up(build_dir)
    window_rows.append([f"start-up to the main window shown, median of {STARTUP_RUNS}",
                        "not built" if started is None else f"{started[0]:.1f} ms"])
    report += ["Window", "", table(["measure", "value"], window_rows), ""]

    text = "\n".join(report)
    with open(os.path.join(build_dir, "RESULTS.md"), "w") as f:
        f.write("# Benchmark results\n\n" + text)
    print(text)


if __name__ == "__main__":
    main()
