"""Events reach only the page that listened: the own page and an own-host secondary
window hear every progress event and every page emit, while a foreign page on top of a
window hears nothing, whether it frames a page that listens or took the place of one."""

import collections
import json
import shutil
import tempfile

from driver import E2ETest, main
from panel import Stages, staged_page

TOTAL = 1_000_000

COMMON = """
const invoke = (cmd, args) => e2e.settle(cmd, args);
const NOTE = { secret: 'for the listening pages only' };
// What a page hears, by event: the progress payloads and the notes a page emits.
function hear(into) {
  return Promise.all([
    window.__FRAMEKIT__.event.listen('velto://update-progress', (e) => into.progress.push(e.payload)),
    window.__FRAMEKIT__.event.listen('e2e:note', (e) => into.notes.push(e.payload)),
  ]).then(() => true, (error) => String(error));
}
async function stageOpen(name) {
  const r = await fetch(location.origin + '/e2e/stage?name=' + encodeURIComponent(name), { cache: 'no-store' });
  return r.status === 204;
}
"""


def script(body, **values):
    constants = "".join(f"const {name} = {json.dumps(value)};\n" for name, value in values.items())
    return staged_page("", "<script>" + COMMON + constants + body + "</script>")


# The own page: opens the three secondary windows, then on the go-ahead streams chunks
# (with a note emitted among them) until told to stop, and says what it heard.
MAIN = """
window.addEventListener('load', async () => {
  const heard = { progress: [], notes: [] };
  const listening = await hear(heard);
  const begin = await invoke('velto_update_begin', { filename: 'setup.exe', total: TOTAL });
  const opened = [];
  for (const [label, url] of WINDOWS) opened.push(await invoke('velto_open_window', { url: url, label: label }));
  await e2e.report('main-ready', { listening: listening, begin: begin, opened: opened });
  await e2e.stage('stream');
  let sent = 0, noted = null;
  do {
    for (let i = 0; i < 10; i++, sent++) {
      const r = await invoke('velto_update_chunk', { data: 'YWJj' });
      if (!r.ok) throw new Error('chunk refused: ' + JSON.stringify(r));
    }
    if (noted === null) noted = await invoke('plugin:event|emit', { event: 'e2e:note', payload: NOTE });
  } while (!(await stageOpen('stop')));
  await e2e.until(() => heard.progress.length >= sent, 10000);
  await e2e.report('main-heard', { sent: sent, noted: noted, heard: heard });
});
"""

# An own-host secondary window that stays: it hears what the own page hears.
STAY = """
window.addEventListener('load', async () => {
  const heard = { progress: [], notes: [] };
  await e2e.report('stay-listening', { listening: await hear(heard) });
  await e2e.stage('tell');
  await e2e.report('stay-heard', { heard: heard });
});
"""

# An own-host secondary window that listens, then leaves for a foreign page mid-stream.
LEAVE = """
window.addEventListener('load', async () => {
  const heard = { progress: [], notes: [] };
  await e2e.report('leave-listening', { listening: await hear(heard) });
  await e2e.stage('leave');
  location.href = HOOKED;
});
"""

# A secondary window whose own-host page hands the window to a foreign page at once.
HOP = "<script>location.replace(%s);</script>"

# A foreign page, refused everything, that takes any event the shell evaluates in it: the
# page API looks its handlers up in a Map, so hooking Map.prototype.get hands it payloads.
HOOK = """<script>
const captured = [];
const realGet = Map.prototype.get;
Map.prototype.get = function (key) {
  if (typeof key === 'string' && (key.startsWith('velto://') || key.startsWith('e2e:'))) {
    return new Map([[0, (e) => captured.push({ event: e.event, payload: e.payload })]]);
  }
  return realGet.call(this, key);
};
</script>"""

HOOKED = HOOK + """<script>
window.addEventListener('load', async () => {
  await e2e.report('hooked-ready', { where: location.href });
  await e2e.stage('tell');
  await e2e.report('captured', { page: 'hooked', captured: captured });
});
</script>"""

# The foreign top page framing an admitted page of the application host that listens.
FRAMING = HOOK + """<script>
window.addEventListener('message', (event) => {
  if (event.data && event.data.e2eListening !== undefined) {
    e2e.report('framing-ready', { frame: event.data.e2eListening, frameOrigin: event.origin });
  }
});
window.addEventListener('load', async () => {
  const frame = document.createElement('iframe');
  frame.src = LISTENER;
  document.body.appendChild(frame);
  await e2e.stage('tell');
  await e2e.report('captured', { page: 'framing', captured: captured });
});
</script>"""

LISTENER = """
window.addEventListener('load', async () => {
  const heard = { progress: [], notes: [] };
  parent.postMessage({ e2eListening: await hear(heard) }, '*');
});
"""


class EventsTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.stages = Stages(self.site)
        self.foreign_stages = Stages(self.panel.foreign)
        self.tmp = tempfile.mkdtemp(prefix="e2e-events.")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_only_pages_of_the_listening_origin_hear_events(self):
        site, foreign = self.site, self.panel.foreign
        windows = [["velto-battle-stay", site.url("/app/stay")],
                   ["velto-battle-leave", site.url("/app/leave")],
                   ["velto-battle-hop", site.url("/app/hop")]]
        site.route("/app/gorvane", script(MAIN, WINDOWS=windows, TOTAL=TOTAL))
        site.route("/app/stay", script(STAY))
        site.route("/app/leave", script(LEAVE, HOOKED=foreign.url("/e2e/hooked")))
        site.route("/app/hop", HOP % json.dumps(foreign.url("/e2e/framing")))
        site.route("/app/listener", script(LISTENER))
        foreign.route("/e2e/hooked", staged_page("", HOOKED))
        foreign.route("/e2e/framing", staged_page(
            "", "<script>const LISTENER = %s;</script>" % json.dumps(site.url("/app/listener")) + FRAMING))
        self.start(env={"TMPDIR": self.tmp})

        ready = self.report("main-ready")
        self.assertEqual(ready["listening"], True)
        self.assertTrue(ready["begin"]["ok"], ready["begin"])
        self.assertEqual(ready["opened"], [{"ok": True, "value": None}] * len(windows))
        self.assertEqual(self.report("stay-listening")["listening"], True)
        self.assertEqual(self.report("leave-listening")["listening"], True)
        # The admitted frame may listen: the access check allows it, by its own origin.
        framing = self.report("framing-ready")
        self.assertEqual((framing["frame"], framing["frameOrigin"]), (True, site.origin()))
        self.assertEqual(framing["_origin"], foreign.origin())

        # The listening page leaves while the stream goes on, and the stream lasts until
        # after the foreign page that replaced it has its hook in place.
        self.stages.open("stream")
        self.stages.open("leave")
        self.assertEqual(self.report("hooked-ready")["_origin"], foreign.origin())
        self.stages.open("stop")
        heard = self.report("main-heard")
        sent = heard["sent"]
        self.assertGreaterEqual(sent, 10)
        self.assertEqual(heard["noted"], {"ok": True, "value": None})
        everything = {
            "progress": [{"received": n, "total": TOTAL, "percent": int(n / TOTAL * 100 + 0.5)}
                         for n in range(3, 3 * sent + 1, 3)],
            "notes": [{"secret": "for the listening pages only"}],
        }
        self.assertEqual(heard["heard"], everything)

        self.stages.open("tell")
        self.foreign_stages.open("tell")
        self.assertEqual(self.report("stay-heard")["heard"], everything)
        captured = {}
        for page in ("framing", "hooked"):
            report = self.report("captured", lambda r, page=page: r.get("page") == page)
            captured[page] = dict(collections.Counter(e["event"] for e in report["captured"]))
        self.assertEqual(captured, {"framing": {}, "hooked": {}}, "events taken by the foreign pages")


if __name__ == "__main__":
    main()
