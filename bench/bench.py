"""Start-up time, memory and page-command round trip of velto-gorvane against the floor.

The floor is bench/floor_launcher: a bare GTK + WebKitGTK window showing the same page
the same way, whose custom scheme answers a constant. Both sides load one page from
the loopback panel on the build's port, in turns, each run with fresh user folders:

- start: wall time from exec until the panel receives the report the page sends from
  its load event (so the first load has finished);
- rss: VmRSS and the Pss of smaps_rollup of the program's own (UI) process one second
  after that; the RSS of the WebKit child processes is shown separately, summed;
- round trip: in the page, `core.invoke("plugin:app|version")` for the program and a
  bare fetch of the floor's scheme for the floor, each awaited one after the other.
  WebKit clamps performance.now() to 1 ms, so calls are timed in batches of 50 and
  each batch gives one per-call figure; median and p95 are over those.

Run through bench/run.sh, which builds what is needed and starts this in a private
session.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import driver  # noqa: E402
import panel as panel_mod  # noqa: E402

CALLS, BATCH, WARMUP = 5000, 50, 200
RSS_SETTLE = 1.0
RTT_START_DELAY_MS = 2000

BENCH_PAGE = panel_mod.page(
    "<p>bench</p>",
    """<script>
const CALLS = %d, BATCH = %d, WARMUP = %d;
const call = window.__FRAMEKIT__
  ? () => window.__FRAMEKIT__.core.invoke('plugin:app|version')
  : async () => {
      const r = await fetch('floor-ipc://localhost/version', {
        method: 'POST', body: '{}', headers: { 'Content-Type': 'text/plain' } });
      return JSON.parse(await r.text());
    };
async function roundTrips() {
  let value;
  for (let i = 0; i < WARMUP; i++) value = await call();
  const perCall = [];
  const first = performance.now();
  for (let b = 0; b < CALLS / BATCH; b++) {
    const start = performance.now();
    for (let i = 0; i < BATCH; i++) value = await call();
    perCall.push((performance.now() - start) / BATCH);
  }
  return { perCall: perCall, meanMs: (performance.now() - first) / CALLS, value: value };
}
window.addEventListener('load', () => {
  setTimeout(async () => {
    const t = performance.timing;
    await e2e.report('loaded', { navigationStart: t.navigationStart, loadEventEnd: t.loadEventEnd });
    setTimeout(async () => e2e.report('rtt', await roundTrips()), %d);
  }, 0);
});
</script>"""
    % (CALLS, BATCH, WARMUP, RTT_START_DELAY_MS),
)


def vm_rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pss_kib(pid):
    """The process's proportional share of its resident pages (shared pages split among
    the processes that map them), from smaps_rollup."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def one_run(side, program, args, panel):
    app = driver.App(args, env={"LANG": "en_US.UTF-8"}, program=program)
    try:
        app.start()
        loaded = panel.inbox.wait("loaded", alive=app.problem)
        start_s = time.monotonic() - app.started_at
        time.sleep(RSS_SETTLE)
        rss = vm_rss_kib(app.pid)
        pss = pss_kib(app.pid)
        children = sum(vm_rss_kib(pid) for pid in descendants(app.pid))
        rtt = panel.inbox.wait("rtt", timeout=60, alive=app.problem)
        if rtt["value"] != "1.0.0":
            raise AssertionError(f"{side}: the round trip answered {rtt['value']!r}")
        per_call = rtt["perCall"]
        return {
            "start_ms": start_s * 1000,
            "load_ms": loaded["loadEventEnd"] - app.started_at_epoch * 1000,
            "rss_mib": rss / 1024,
            "pss_mib": pss / 1024,
            "children_mib": children / 1024,
            "rtt_median_ms": statistics.median(per_call),
            "rtt_p95_ms": percentile(per_call, 0.95),
            "rtt_mean_ms": rtt["meanMs"],
        }
    finally:
        app.stop()
        app.verify_clean_end()
        app.profile.remove()


def interleaved(sides, runs, one_run, describe, progress=None):
    """`runs` runs of each of the two `sides`, the order swapped every run so that drift
    hits both alike; each run's figures, described, go to standard error."""
    progress = progress or (lambda text: print(text, file=sys.stderr))
    results = {side: [] for side in sides}
    for run in range(runs):
        for side in sides if run % 2 == 0 else tuple(reversed(sides)):
            results[side].append(one_run(side))
            progress(f"run {run + 1}/{runs} {side}: {describe(results[side][-1])}")
    return results


def runner_arguments(runs, runs_help=None):
    """The options that bench/run.sh gives every runner: both programs, the panel's port,
    certificate and key, and the number of runs."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--port", required=True, type=int)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--runs", type=int, default=runs, help=runs_help)
    return parser


def main():
    options = runner_arguments(10).parse_args()

    address = f"https://localhost:{options.port}/app/gorvane?standalone=1&sv=1.0.0.2"
    sides = {
        "velto-gorvane": (options.program, []),
        "floor": (options.floor, [address, options.cert]),
    }
    with panel_mod.Panel(options.cert, options.key, options.port) as panel:
        panel.app.route("/app/gorvane", BENCH_PAGE)
        # One unmeasured run of each side first, so both start with warm file caches.
        for side, (program, args) in sides.items():
            one_run(side, program, args, panel)
        results = interleaved(tuple(sides), options.runs,
                              lambda side: one_run(side, *sides[side], panel),
                              lambda r: ", ".join(f"{k} {v:.3f}" for k, v in r.items()))

    print_table(results, options.runs)


def print_table(results, runs):
    rows = [
        ("start: exec to load report (ms)", "start_ms"),
        ("  exec to loadEventEnd (ms)", "load_ms"),
        ("RSS, UI process (MiB)", "rss_mib"),
        ("PSS, UI process (MiB)", "pss_mib"),
        ("  RSS, WebKit children (MiB)", "children_mib"),
        ("round trip median (ms)", "rtt_median_ms"),
        ("round trip p95 (ms)", "rtt_p95_ms"),
        ("round trip mean (ms)", "rtt_mean_ms"),
    ]
    print(f"\n{runs} runs a side; median (min)")
    print(f"{'':34} {'velto-gorvane':>20} {'floor':>20}")
    for label, key in rows:
        cells = []
        for side in ("velto-gorvane", "floor"):
            values = [r[key] for r in results[side]]
            cells.append(f"{statistics.median(values):10.3f} ({min(values):7.3f})")
        print(f"{label:34} {cells[0]:>20} {cells[1]:>20}")

    def med(side, key):
        return statistics.median(r[key] for r in results[side])

    start_ratio = med("velto-gorvane", "start_ms") / med("floor", "start_ms")
    rss_delta = med("velto-gorvane", "rss_mib") - med("floor", "rss_mib")
    rtt = med("velto-gorvane", "rtt_median_ms")
    rtt_ratio = rtt / med("floor", "rtt_median_ms")
    print()
    print(f"start time ratio      {start_ratio:6.3f}   (target <= 1.10)  {verdict(start_ratio <= 1.10)}")
    print(f"RSS over the floor    {rss_delta:+6.1f} MiB (target <= +15) {verdict(rss_delta <= 15)}")
    print(f"round trip median     {rtt:6.3f} ms (target < 1)     {verdict(rtt < 1)}")
    print(f"round trip ratio      {rtt_ratio:6.3f}   (target <= 1.10)  {verdict(rtt_ratio <= 1.10)}")


def verdict(ok):
    return "met" if ok else "MISSED"


if __name__ == "__main__":
    main()
