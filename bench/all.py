"""The whole table in one run: every figure beside its floor, measured in the same session.

- start-up, memory and the page-command round trip (bench.py's page), program and floor
  in turns, RUNS runs a side after one warm-up each;
- installer chunks (chunks.py's page), the channel against a bare POST, in turns;
- base64 decoding, the installer-chunk decoder against GLib (base64_decode);
- the sign-in hand-off against its two POSTs and keyring load and store (handoff_cost);
- the watcher thread over an idle period (watcher.py).

Progress goes to standard error, the table to standard output. QUICK=1 makes fewer runs
and a shorter watcher window, for trying it; its figures are rough. Run through
`bench/run.sh all` (or `make bench`), which builds what is needed and starts this in a
private session.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import bench  # noqa: E402
import chunks  # noqa: E402
import panel as panel_mod  # noqa: E402
import watcher  # noqa: E402

OURS, FLOOR = "velto-gorvane", "floor"
BASE64_MIB = 64  # base64_decode's text


def progress(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


def interleaved(runs, one_run, describe):
    return bench.interleaved((OURS, FLOOR), runs, one_run, describe, progress)


def page_sides(options):
    address = f"https://localhost:{options.port}/app/gorvane?standalone=1&sv=1.0.0.2"
    return {OURS: (options.program, []), FLOOR: (options.floor, [address, options.cert])}


def measure_page(options, runs):
    sides = page_sides(options)
    with panel_mod.Panel(options.cert, options.key, options.port) as panel:
        panel.app.route("/app/gorvane", bench.BENCH_PAGE)
        progress("start-up, memory and round trip: one warm-up run a side")
        for side, (program, args) in sides.items():
            bench.one_run(side, program, args, panel)
        return interleaved(
            runs,
            lambda side: bench.one_run(side, *sides[side], panel),
            lambda r: ", ".join(f"{k} {v:.3f}" for k, v in r.items()),
        )


def measure_chunks(options, runs):
    sides = page_sides(options)
    with panel_mod.Panel(options.cert, options.key, options.port) as panel:
        panel.app.route("/app/gorvane", chunks.CHUNK_PAGE)
        return interleaved(
            runs,
            lambda side: chunks.one_run(side, *sides[side], panel),
            lambda r: ", ".join(f"{size >> 10} KiB {rate:.0f} MiB/s" for size, rate in r.items()),
        )


def samples_of(argv, stderr=None):
    """Runs a C++ bench with a samples file and reads its lines back: name -> values."""
    with tempfile.NamedTemporaryFile("r", prefix="bench-samples.") as samples:
        done = subprocess.run([*argv, samples.name], stdout=subprocess.PIPE, stderr=stderr,
                              text=True)
        if done.returncode != 0:
            raise AssertionError(f"{os.path.basename(argv[0])} failed: {done.stdout.strip()}")
        out = {}
        for line in samples.read().splitlines():
            name, *values = line.split()
            out[name] = [float(v) for v in values]
        return out


class Table:
    def __init__(self):
        self.rows = []

    def add(self, label, ours, floor, higher_is_better=False):
        """One figure: medians with the best run in brackets, and their ratio."""
        best = max if higher_is_better else min
        ours_m, floor_m = statistics.median(ours), statistics.median(floor)
        self.rows.append([label, cell(ours_m, best(ours)), cell(floor_m, best(floor)),
                          f"{ours_m / floor_m:.3f}", "", ""])
        return ours_m, floor_m

    def judge(self, target, met=None):
        """The last figure's target, and whether it was met."""
        self.rows[-1][4:] = [target, "" if met is None else ("met" if met else "MISSED")]

    def note(self, label, ours, floor="", target="", met=None):
        """A line with no medians of its own to compare."""
        self.rows.append([label, ours, floor, "", target, ""])
        if met is not None:
            self.judge(target, met)

    def print(self, header):
        print()
        print(header)
        widths = [44, 22, 22, 7, 30, 6]
        titles = ("", OURS, "floor", "ratio", "target", "")
        print("  ".join(t.ljust(w) if i in (0, 4) else t.rjust(w)
                        for i, (t, w) in enumerate(zip(titles, widths))).rstrip())
        for row in self.rows:
            print("  ".join(t.ljust(w) if i in (0, 4, 5) else t.rjust(w)
                            for i, (t, w) in enumerate(zip(row, widths))).rstrip())


def cell(median, best):
    return f"{median:9.3f} ({best:8.3f})"


def main():
    parser = bench.runner_arguments(None, "start-up runs a side (default 10, QUICK 3)")
    parser.add_argument("--base64", required=True, help="the base64_decode bench")
    parser.add_argument("--handoff", required=True, help="the handoff_cost bench")
    options = parser.parse_args()

    quick = os.environ.get("QUICK", "0") not in ("", "0")
    runs = options.runs or (3 if quick else 10)
    chunk_runs = 1 if quick else 3
    base64_runs = 3 if quick else 9
    handoff_runs = 40 if quick else 200
    watcher_seconds = 15.0 if quick else 60.0
    started = time.monotonic()

    page = measure_page(options, runs)
    progress(f"installer chunks: {chunk_runs} run(s) a side")
    chunk = measure_chunks(options, chunk_runs)
    progress(f"base64 decoding: {base64_runs} runs a side")
    b64 = samples_of([options.base64, str(base64_runs)])
    progress(f"sign-in hand-off: {handoff_runs} runs a side")
    # The hand-off's log line on standard error is part of its cost, not of the table.
    handoff = samples_of([options.handoff, str(handoff_runs)], stderr=subprocess.DEVNULL)
    progress(f"watcher thread: {watcher_seconds:.0f} s idle")
    watcher_text, idle = watcher.run(options.program, options.port, options.cert, options.key,
                                     watcher_seconds)

    t = Table()
    col = lambda side, key: [r[key] for r in page[side]]  # noqa: E731
    ours, floor = t.add("start: exec to the load report (ms)", col(OURS, "start_ms"),
                        col(FLOOR, "start_ms"))
    t.judge("<= 1.10x", ours / floor <= 1.10)
    t.add("  exec to loadEventEnd (ms)", col(OURS, "load_ms"), col(FLOOR, "load_ms"))
    ours, floor = t.add("RSS, UI process (MiB)", col(OURS, "rss_mib"), col(FLOOR, "rss_mib"))
    t.judge(f"<= +15 MiB ({ours - floor:+.1f})", ours - floor <= 15)
    ours, floor = t.add("PSS, UI process (MiB)", col(OURS, "pss_mib"), col(FLOOR, "pss_mib"))
    t.judge(f"({ours - floor:+.1f} MiB)")
    t.add("  RSS, WebKit children (MiB)", col(OURS, "children_mib"), col(FLOOR, "children_mib"))
    ours, floor = t.add("round trip, median of a run (ms)", col(OURS, "rtt_median_ms"),
                        col(FLOOR, "rtt_median_ms"))
    t.judge("< 1 ms, <= 1.10x", ours < 1 and ours / floor <= 1.10)
    t.add("  p95 of batch means (ms)", col(OURS, "rtt_p95_ms"), col(FLOOR, "rtt_p95_ms"))
    t.add("  mean of the 5000 calls (ms)", col(OURS, "rtt_mean_ms"), col(FLOOR, "rtt_mean_ms"))

    for size in chunks.SIZES:
        ours, floor = t.add(f"installer chunks of {size >> 10} KiB (MiB/s)",
                            [r[size] for r in chunk[OURS]], [r[size] for r in chunk[FLOOR]],
                            higher_is_better=True)
        if size == chunks.SIZES[-1]:
            t.judge(">= 200 MiB/s, >= 0.8x", ours >= 200 and ours / floor >= 0.8)

    rate = lambda seconds: [BASE64_MIB / s for s in seconds]  # noqa: E731
    ours, floor = t.add("base64 decoding, allocating (MiB/s)", rate(b64["ours"]), rate(b64["glib"]),
                        higher_is_better=True)
    t.judge(">= 2x GLib", ours / floor >= 2)
    t.add("  into a touched buffer (MiB/s)", rate(b64["ours_warm"]), rate(b64["glib_warm"]),
          higher_is_better=True)

    ours, floor = t.add("sign-in hand-off (ms)", handoff["handoff"], handoff["floor"])
    t.judge(f"<= +2 ms ({ours - floor:+.3f})", ours - floor <= 2)
    pairwise = [h - f for h, f in zip(handoff["handoff"], handoff["floor"])]
    t.note("  pairwise difference, median (ms)", f"{statistics.median(pairwise):9.3f}")

    share = idle["thread_pct"]
    t.note(f"watcher thread, {idle['seconds']:.0f} s idle (% of a core)", f"{share:9.4f}",
           target=f"< {watcher.TARGET_PERCENT}%" + ("" if idle["verified"] else " (unverified)"),
           met=share < watcher.TARGET_PERCENT)
    t.note("  UI process, sign-in on / off (%)", f"{idle['process_on_pct']:9.4f}",
           f"{idle['process_off_pct']:9.4f}")

    minutes = (time.monotonic() - started) / 60
    progress(f"done in {minutes:.1f} min")
    print(watcher_text, file=sys.stderr)
    t.print(f"{runs} start-up runs a side, {chunk_runs} chunk run(s), {base64_runs} decoding "
            f"runs, {handoff_runs} hand-offs a side{', QUICK' if quick else ''}: "
            f"median (best run); the floor of the watcher's line is shared sign-in off")


if __name__ == "__main__":
    main()
