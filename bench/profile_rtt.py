"""Records the UI process with `perf record -g` while the round-trip page of bench.py runs.

One run of one side (the program by default, or the floor with --side floor): perf is
attached once the page has reported its load, so start-up stays out of the profile, and
stopped once the round trips are reported. Then `perf report --no-children` gives the
top entries. Run through bench/run.sh (BENCH=profile_rtt PERF_DATA=FILE, PERF_SIDE=floor
for the floor).
"""

import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import bench  # noqa: E402
import driver  # noqa: E402
import panel as panel_mod  # noqa: E402


def main():
    parser = bench.runner_arguments(1)
    parser.add_argument("--side", default=os.environ.get("PERF_SIDE", "velto-gorvane"),
                        choices=("velto-gorvane", "floor"))
    parser.add_argument("--output", default=os.environ.get("PERF_DATA", "perf.data"))
    options = parser.parse_args()

    address = f"https://localhost:{options.port}/app/gorvane?standalone=1&sv=1.0.0.2"
    program, args = (
        (options.program, []) if options.side == "velto-gorvane" else (options.floor, [address, options.cert])
    )
    with panel_mod.Panel(options.cert, options.key, options.port) as panel:
        panel.app.route("/app/gorvane", bench.BENCH_PAGE)
        app = driver.App(args, env={"LANG": "en_US.UTF-8"}, program=program)
        try:
            app.start()
            panel.inbox.wait("loaded", alive=app.problem)
            perf = subprocess.Popen(
                ["perf", "record", "--call-graph", os.environ.get("PERF_CALL_GRAPH", "fp"), "-F", "4000", "-o", options.output, "-p", str(app.pid)],
                stdout=sys.stderr,
            )
            rtt = panel.inbox.wait("rtt", timeout=60, alive=app.problem)
            perf.send_signal(signal.SIGINT)
            perf.wait(timeout=60)
            per_call = rtt["perCall"]
            print(f"{options.side}: round trip median {bench.statistics.median(per_call):.3f} ms",
                  file=sys.stderr)
        finally:
            app.stop()
            app.verify_clean_end()
            app.profile.remove()


if __name__ == "__main__":
    main()
