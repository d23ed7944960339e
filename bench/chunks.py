"""Installer chunks through the real page-command channel, against bare POSTs of the same
bodies to the floor's custom scheme, in the same session.

The program's page (the application's own page) begins a download and sends the same
base64 chunk, awaited one after another, with `core.invoke("velto_update_chunk")`: the
channel, the JSON reading, the decoding, the file write and the progress event are all
in the figure. The floor's page POSTs the same JSON body with a bare fetch to a scheme
that reads it and answers a constant. The rate is decoded installer bytes per second of
the page's own time. Chunks of 64 KiB, 256 KiB and 1 MiB, 64 MiB of installer each.

Run through bench/run.sh (BENCH=chunks), which builds what is needed and starts this in
a private session.
"""

import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import bench  # noqa: E402
import driver  # noqa: E402
import panel as panel_mod  # noqa: E402

SIZES = [64 * 1024, 256 * 1024, 1024 * 1024]
TOTAL = 64 * 1024 * 1024
WARMUP = 4

CHUNK_PAGE = panel_mod.page(
    "<p>chunks</p>",
    """<script>
const SIZES = %s, TOTAL = %d, WARMUP = %d;
const program = !!window.__FRAMEKIT__;
function b64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}
function randomText(size) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
  return b64(bytes);
}
async function send(data) {
  if (program) return window.__FRAMEKIT__.core.invoke('velto_update_chunk', { data: data });
  const r = await fetch('floor-ipc://localhost/chunk', {
    method: 'POST', body: JSON.stringify({ data: data }), headers: { 'Content-Type': 'text/plain' } });
  return JSON.parse(await r.text());
}
async function measure() {
  const out = {};
  for (const size of SIZES) {
    const text = randomText(size);
    if (program) await window.__FRAMEKIT__.core.invoke('velto_update_begin', { filename: 'bench.AppImage' });
    let last;
    for (let i = 0; i < WARMUP; i++) last = await send(text);
    const count = TOTAL / size;
    const start = performance.now();
    for (let i = 0; i < count; i++) last = await send(text);
    out[size] = { ms: performance.now() - start, bytes: size * count, last: last };
  }
  return out;
}
window.addEventListener('load', () => setTimeout(async () => {
  try {
    e2e.report('chunks', { results: await measure() });
  } catch (error) {
    e2e.report('chunks', { error: String(error) });
  }
}, 1000));
</script>"""
    % (SIZES, TOTAL, WARMUP),
)


def one_run(side, program, args, panel):
    tmp = tempfile.mkdtemp(prefix="bench-chunks.")
    app = driver.App(args, env={"LANG": "en_US.UTF-8", "TMPDIR": tmp}, program=program)
    try:
        app.start()
        report = panel.inbox.wait("chunks", timeout=300, alive=app.problem)
        if "error" in report:
            raise AssertionError(f"{side}: {report['error']}")
        rates = {}
        for size in SIZES:
            result = report["results"][str(size)]
            expected = (WARMUP + TOTAL // size) * size if side == "velto-gorvane" else "1.0.0"
            if result["last"] != expected:
                raise AssertionError(f"{side}: the last chunk of {size} answered {result['last']!r}")
            rates[size] = result["bytes"] / (1024 * 1024) / (result["ms"] / 1000)
        return rates
    finally:
        app.stop()
        app.verify_clean_end()
        app.profile.remove()
        driver.shutil.rmtree(tmp, ignore_errors=True)


def main():
    options = bench.runner_arguments(3).parse_args()

    address = f"https://localhost:{options.port}/app/gorvane?standalone=1&sv=1.0.0.2"
    sides = {"velto-gorvane": (options.program, []), "floor": (options.floor, [address, options.cert])}
    with panel_mod.Panel(options.cert, options.key, options.port) as panel:
        panel.app.route("/app/gorvane", CHUNK_PAGE)
        results = bench.interleaved(
            tuple(sides), options.runs, lambda side: one_run(side, *sides[side], panel),
            lambda r: ", ".join(f"{size >> 10} KiB {rate:.0f} MiB/s" for size, rate in r.items()))

    print(f"\n{options.runs} runs a side; MiB/s of installer bytes, median (best)")
    print(f"{'chunk':10} {'velto-gorvane':>18} {'bare POST':>18} {'ratio':>7}")
    for size in SIZES:
        ours = [r[size] for r in results["velto-gorvane"]]
        bare = [r[size] for r in results["floor"]]
        ratio = statistics.median(ours) / statistics.median(bare)
        print(f"{size >> 10:>6} KiB {statistics.median(ours):9.0f} ({max(ours):6.0f}) "
              f"{statistics.median(bare):9.0f} ({max(bare):6.0f}) {ratio:7.2f}")
    mib = statistics.median(r[SIZES[-1]] for r in results["velto-gorvane"])
    ratio = mib / statistics.median(r[SIZES[-1]] for r in results["floor"])
    print()
    print(f"1 MiB chunks          {mib:6.0f} MiB/s (target >= 200)  {bench.verdict(mib >= 200)}")
    print(f"against the bare POST {ratio:6.2f}x     (target >= 0.8) {bench.verdict(ratio >= 0.8)}")


if __name__ == "__main__":
    main()
