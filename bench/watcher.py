"""CPU of the sign-out watcher thread over an idle minute, with the whole UI process's CPU
with shared sign-in on against off over the same minute, for context.

Two runs of the loopback program side by side on one page of the loopback panel, each
with fresh user folders and a private sign-in directory: one with shared sign-in on
(no record is stored, so the hand-off ends at once and only the watcher is left), one
with VELTO_SHARED_SIGNIN=0, which has no watcher. Once both pages have loaded and
settled, both are sampled over the same period.

The watcher is the thread that sleeps in nanosleep between its checks (every 1.5 s):
the one task of the "on" run seen in a nanosleep (by its wchan, or its current system
call where wchan is hidden) at every poll of a few seconds. It is taken as verified when
the "off" run has no such thread and its count of runs on a CPU over the period matches
two per 1.5 s: one when its sleep ends, one when the main thread has answered the
window's address, which each check waits for.

CPU is utime+stime from /proc/PID/task/TID/stat (clock ticks) and, where the kernel
keeps it, the nanoseconds on a CPU from .../schedstat, which the short wake-ups of the
watcher need: one tick is already a third of the target over a minute.

Run through bench/run.sh (BENCH=watcher), which starts this in a private session.
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import driver  # noqa: E402
import panel as panel_mod  # noqa: E402
import signin_support as ss  # noqa: E402

TARGET_PERCENT = 0.05
WATCH_INTERVAL_S = 1.5
RUNS_PER_CHECK = 2
SETTLE_S = 5.0
FIND_POLLS, FIND_SPACING_S = 16, 0.25  # 4 s: more than two of the watcher's periods
NANOSLEEP_WCHAN = ("hrtimer_nanosleep", "do_nanosleep", "common_nsleep")
NANOSLEEP_SYSCALLS = ("35", "230")  # x86-64 nanosleep, clock_nanosleep
TICK = os.sysconf("SC_CLK_TCK")

PAGE = panel_mod.page(
    "<p>idle</p>",
    """<script>
window.addEventListener('load', () => {
  e2e.report('loaded', { who: new URLSearchParams(location.search).get('who') });
});
</script>""",
)


def read(path):
    try:
        with open(path) as f:
            return f.read().strip()
    except OSError:
        return ""


def cpu_ticks(stat_path):
    """utime + stime of a /proc stat file; the name field may hold blanks and brackets."""
    text = read(stat_path)
    fields = text[text.rfind(")") + 2:].split()
    return int(fields[11]) + int(fields[12]) if len(fields) > 12 else None


def schedstat(task_dir):
    """(nanoseconds on a CPU, runs on a CPU), or None where the kernel keeps no schedstat."""
    fields = read(os.path.join(task_dir, "schedstat")).split()
    return (int(fields[0]), int(fields[2])) if len(fields) >= 3 else None


def tasks_ns(pid):
    """Nanoseconds on a CPU of each live task of `pid`, by tid."""
    out = {}
    for tid in tasks(pid):
        stat = schedstat(f"/proc/{pid}/task/{tid}")
        if stat:
            out[tid] = stat[0]
    return out


def tasks(pid):
    try:
        return sorted(int(t) for t in os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return []


def in_nanosleep(pid, tid):
    task_dir = f"/proc/{pid}/task/{tid}"
    wchan = read(os.path.join(task_dir, "wchan"))
    if wchan and wchan != "0":
        return wchan in NANOSLEEP_WCHAN
    return read(os.path.join(task_dir, "syscall")).split(" ")[0] in NANOSLEEP_SYSCALLS


def always_in_nanosleep(pid):
    """The tasks of `pid` seen in a nanosleep at every one of the polls."""
    found = None
    for poll in range(FIND_POLLS):
        now = {tid for tid in tasks(pid) if in_nanosleep(pid, tid)}
        found = now if found is None else found & now
        if poll + 1 < FIND_POLLS:
            time.sleep(FIND_SPACING_S)
    return sorted(found)


def start(program, port, who, env):
    address = f"https://localhost:{port}/app/gorvane?standalone=1&sv=1.0.0.2&who={who}"
    app = driver.App([address], env={"LANG": "en_US.UTF-8", **env}, program=program)
    app.start()
    return app


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--port", required=True, type=int)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--floor", help="unused: bench/run.sh passes it to every runner")
    parser.add_argument("--runs", help="unused: bench/run.sh passes it to every runner")
    options = parser.parse_args()

    text, _ = run(options.program, options.port, options.cert, options.key, options.seconds)
    print(text)


def run(program, port, cert, key, seconds):
    """Both runs over one idle period: the report's text and its figures."""
    ss.clear_store()
    directory = ss.signin_dir()
    base_env = ss.program_env(cert, directory)
    apps = {}
    with panel_mod.Panel(cert, key, port) as panel:
        panel.app.route("/app/gorvane", PAGE)
        ss.route_api(panel.app)
        try:
            for who, flag in (("on", None), ("off", "0")):
                apps[who] = start(program, port, who, {**base_env, "VELTO_SHARED_SIGNIN": flag})
                panel.inbox.wait("loaded", where=lambda r, w=who: r["who"] == w,
                                 alive=apps[who].problem)
            print(f"both pages loaded; settling {SETTLE_S:.0f} s", file=sys.stderr)
            time.sleep(SETTLE_S)
            return measure(apps, seconds)
        finally:
            for app in apps.values():
                app.stop()
            for app in apps.values():
                app.verify_clean_end()
                app.profile.remove()
            ss.clear_store()


def measure(apps, seconds):
    on, off = apps["on"].pid, apps["off"].pid
    watchers = always_in_nanosleep(on)
    off_sleepers = always_in_nanosleep(off)
    if len(watchers) != 1:
        raise AssertionError(f"expected one thread of the 'on' run in nanosleep, found {watchers}")
    tid = watchers[0]
    task_dir = f"/proc/{on}/task/{tid}"
    name = read(os.path.join(task_dir, "comm"))

    print(f"sampling {seconds:.0f} s; watcher tid {tid} ({name!r})", file=sys.stderr)
    t0 = time.monotonic()
    thread0, sched0 = cpu_ticks(f"{task_dir}/stat"), schedstat(task_dir)
    process0 = {who: cpu_ticks(f"/proc/{app.pid}/stat") for who, app in apps.items()}
    threads0 = {who: tasks_ns(app.pid) for who, app in apps.items()}
    time.sleep(seconds)
    thread1, sched1 = cpu_ticks(f"{task_dir}/stat"), schedstat(task_dir)
    process1 = {who: cpu_ticks(f"/proc/{app.pid}/stat") for who, app in apps.items()}
    threads1 = {who: tasks_ns(app.pid) for who, app in apps.items()}
    elapsed = time.monotonic() - t0
    if thread1 is None:
        raise AssertionError("the watcher thread ended during the period")

    def percent(cpu_seconds):
        return 100.0 * cpu_seconds / elapsed

    figures = {"seconds": elapsed}
    thread_tick_pct = percent((thread1 - thread0) / TICK)
    lines = [f"watcher thread CPU over {elapsed:.1f} s idle (share of one core)"]
    lines.append(f"  utime+stime: {thread1 - thread0} ticks of 1/{TICK} s = "
                 f"{thread_tick_pct:.4f}%")
    share = thread_tick_pct
    if sched0 and sched1:
        ns, runs = sched1[0] - sched0[0], sched1[1] - sched0[1]
        share = percent(ns / 1e9)
        expected_runs = RUNS_PER_CHECK * elapsed / WATCH_INTERVAL_S
        lines.append(f"  on a CPU (schedstat): {ns / 1e6:.3f} ms = {share:.4f}%, "
                     f"{runs} runs ({ns / 1e3 / max(runs, 1):.1f} us each)")
        lines.append(f"  found as: the one task in nanosleep at {FIND_POLLS} polls; runs "
                     f"{runs} against {expected_runs:.0f} expected at {RUNS_PER_CHECK} per "
                     f"{WATCH_INTERVAL_S} s; the 'off' run has {len(off_sleepers)} such "
                     f"task(s)")
        verified = not off_sleepers and abs(runs - expected_runs) <= 0.2 * expected_runs + 2
    else:
        lines.append(f"  found as: the one task in nanosleep at {FIND_POLLS} polls; the 'off' "
                     f"run has {len(off_sleepers)} such task(s); no schedstat to count runs")
        verified = not off_sleepers
    lines.append(f"  identification {'verified' if verified else 'NOT VERIFIED'}")
    lines.append("UI process CPU over the same period (utime+stime of all its threads; "
                 "schedstat summed over the threads alive throughout)")
    for who in ("on", "off"):
        ticks = process1[who] - process0[who]
        common = threads0[who].keys() & threads1[who].keys()
        ns = sum(threads1[who][t] - threads0[who][t] for t in common)
        # Ticks are too coarse for an idle minute; schedstat where the kernel keeps it.
        figures[f"process_{who}_pct"] = percent(ns / 1e9) if common else percent(ticks / TICK)
        lines.append(f"  shared sign-in {who:3}: {ticks} ticks = {percent(ticks / TICK):.4f}%; "
                     f"{ns / 1e6:.3f} ms = {percent(ns / 1e9):.4f}% over {len(common)} threads")
    ok = share < TARGET_PERCENT
    figures.update(thread_pct=share, verified=verified)
    lines.append(f"watcher thread: {share:.4f}% of one core, target under "
                 f"{TARGET_PERCENT}%: {'met' if ok else 'MISSED'}")
    return "\n".join(lines), figures


if __name__ == "__main__":
    main()
