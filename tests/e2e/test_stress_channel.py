"""Many page commands at once from the main window and three secondary windows of the
real program: sync and task commands interleaved, each window's calls all in flight
through one Promise.all. Every call must settle once, with its own command's answer."""

import json

from driver import E2ETest, main
from panel import Stages, staged_page

CALLS = 3000
WINDOWS = ["velto-battle-1", "velto-battle-2", "velto-battle-3"]

# The commands by turn. A listen answers with the handler id it was given, so each of
# those answers is the call's own; the task command's refusal and the two sync answers
# differ by command, so an answer given to a neighbour shows.
STRESS = """
const TASK_REFUSAL = 'velto_window_ctl: unknown op';
function plan(i, base) {
  switch (i % 4) {
    case 0: return ['plugin:event|listen', { event: 'e2e-stress', handler: base + i },
                    { ok: true, value: base + i }];
    case 1: return ['plugin:app|name', {}, { ok: true, value: 'Velto-gorvane' }];
    case 2: return ['velto_window_ctl', { op: 'e2e-none' },
                    { ok: false, error: TASK_REFUSAL, type: 'string' }];
    default: return ['plugin:app|version', {}, { ok: true, value: '1.0.0' }];
  }
}
window.addEventListener('load', async () => {
  const label = new URLSearchParams(location.search).get('w') || 'main';
  const base = (LABELS.indexOf(label) + 1) * 1000000;
  if (label === 'main') {
    for (const w of LABELS.slice(1)) {
      const url = location.origin + '/app/battle?w=' + w;
      await e2e.settle('velto_open_window', { url: url, label: w });
    }
  }
  await e2e.report('ready', { label: label });
  await e2e.stage('go');
  const calls = [];
  for (let i = 0; i < CALLS; i++) {
    const [cmd, args] = plan(i, base);
    calls.push(e2e.settle(cmd, args));
  }
  const results = await Promise.all(calls);
  const wrong = [];
  results.forEach((r, i) => {
    if (JSON.stringify(r) !== JSON.stringify(plan(i, base)[2])) wrong.push([i, r]);
  });
  await e2e.report('settled', { label: label, count: results.length, wrongCount: wrong.length,
                                wrong: wrong.slice(0, 5) });
});
"""


class ChannelStressTest(E2ETest):
    foreign = False

    def test_every_call_from_every_window_settles_once_with_its_own_answer(self):
        labels = ["main", *WINDOWS]
        script = "<script>const LABELS = %s, CALLS = %d;%s</script>" % (
            json.dumps(labels), CALLS, STRESS)
        stages = Stages(self.site)
        self.site.route("/app/gorvane", staged_page("", script))
        self.site.route("/app/battle", staged_page("", script))
        app = self.start()
        ready = {self.report("ready")["label"] for _ in labels}
        self.assertEqual(ready, set(labels))
        self.assertEqual(len(app.windows()), len(labels))
        stages.open("go")
        settled = {}
        for _ in labels:
            report = self.report("settled", timeout=60)
            self.assertNotIn(report["label"], settled, "a window settled twice")
            settled[report["label"]] = report
        for label in labels:
            with self.subTest(label):
                report = settled[label]
                self.assertEqual(report["count"], CALLS)
                self.assertEqual(report["wrongCount"], 0, report["wrong"])
        # The program is still whole after the burst: a late answer would be a page error.
        self.assertEqual(self.panel.inbox.all("page-error"), [])
        self.assertIsNone(app.problem())
        self.finish(app)


if __name__ == "__main__":
    main()
