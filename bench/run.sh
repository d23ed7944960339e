#!/usr/bin/env bash
# Builds the loopback program and the floor launcher, then measures both in one
# private session (Xvfb, openbox, D-Bus), RUNS times a side (default 10; 3 for chunks).
#   bench/run.sh [BUILD_DIR]        RUNS=20 bench/run.sh        BENCH=chunks bench/run.sh
# The sign-in's two: BENCH=handoff (RUNS hand-offs a side, default 200) and
# BENCH=watcher (the watcher thread over an idle minute).
# The whole table, every figure against its floor (several minutes; QUICK=1 to try it):
#   bench/run.sh all [BUILD_DIR]    (what `make bench` runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bench=${BENCH:-bench}
if [ "${1:-}" = all ]; then
  bench=all
  shift
fi
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")
case "$bench" in
  chunks) runs=${RUNS:-3} ;;
  handoff) runs=${RUNS:-200} ;;
  all) runs=${RUNS:-} ;;
  *) runs=${RUNS:-10} ;;
esac

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" >/dev/null
fi
if [ "$bench" = handoff ]; then
  cmake --build "$build" -j "$(nproc)" --target handoff_cost >/dev/null
  # The hand-off's log line is part of its cost, not of the table.
  VELTO_NO_DISPLAY=1 exec "$root/tools/test-session" bash -c 'exec "$0" "$1" 2>/dev/null' \
    "$build/bench/handoff_cost" "$runs"
fi
port=$(sed -n 's/^VELTO_E2E_PORT:STRING=//p' "$build/CMakeCache.txt")
common=(--program "$build/e2e/velto-gorvane-e2e" --floor "$build/bench/floor_launcher"
        --port "$port" --cert "$build/e2e/cert.pem" --key "$build/e2e/key.pem")
if [ "$bench" = all ]; then
  echo "building the program, the floor and the benches in $build" >&2
  cmake --build "$build" -j "$(nproc)" \
    --target velto-gorvane-e2e floor_launcher base64_decode handoff_cost >/dev/null
  exec "$root/tools/test-session" python3 "$here/all.py" "${common[@]}" \
    --base64 "$build/bench/base64_decode" --handoff "$build/bench/handoff_cost" \
    ${runs:+--runs "$runs"}
fi
# The `bench` target has built both already.
if [ "${BENCH_SKIP_BUILD:-0}" != 1 ]; then
  cmake --build "$build" -j "$(nproc)" --target velto-gorvane-e2e floor_launcher >/dev/null
fi

exec "$root/tools/test-session" python3 "$here/$bench.py" "${common[@]}" --runs "$runs"
