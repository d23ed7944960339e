"""Speech from the page: the bridge's window messages and the speech commands, as a
recording spd-say on the program's PATH sees them."""

import json
import shutil
import tempfile

from driver import E2ETest, FakeSpeech, main, wait_until, zombie_children
from panel import Reply, Stages, staged_page

# Long enough for a pong that is coming (the probe is one page command) to arrive.
NO_PONG_WAIT_MS = 1500

COMMON = """
async function calls() {
  const r = await fetch(location.origin + '/app/calls', { cache: 'no-store' });
  return r.json();
}
const callsReach = (n) => e2e.until(async () => (await calls()).length >= n, 10000);
// Pings this window's bridge, as panel code does, and waits for a pong.
function ping(ms) {
  return new Promise((resolve) => {
    const heard = (event) => {
      if (!event.data || event.data.type !== 'velto.tts.pong') return;
      window.removeEventListener('message', heard);
      resolve({ origin: event.origin, fromSelf: event.source === window });
    };
    window.addEventListener('message', heard);
    window.postMessage({ type: 'velto.tts.ping' }, '*');
    setTimeout(() => { window.removeEventListener('message', heard); resolve(null); }, ms);
  });
}
const say = (message) => window.postMessage(message, '*');
"""

# A frame posts the messages named in its window.name to its parent, listens for a
# pong, and tells the parent what it heard.
FRAME_PAGE = """<!doctype html><html><head><script>
const plan = JSON.parse(window.name);
const heard = [];
function done() {
  parent.postMessage({ e2eFrame: plan.id, heard: heard, bridge: typeof window.__VELTO_DESKTOP__ }, '*');
}
window.addEventListener('message', (event) => {
  if (event.data && event.data.type === 'velto.tts.pong') { heard.push(event.origin); done(); }
});
for (const message of plan.messages) parent.postMessage(message, '*');
setTimeout(done, %d);
</script></head><body>frame</body></html>""" % NO_PONG_WAIT_MS

WITH_SPEECH = """<script>""" + COMMON + """
const FRAMES = %(frames)s;

function frameResults() {
  return new Promise((resolve) => {
    const results = {};
    window.addEventListener('message', (event) => {
      const data = event.data || {};
      if (!data.e2eFrame || results[data.e2eFrame]) return;
      results[data.e2eFrame] = { heard: data.heard, bridge: data.bridge };
      if (Object.keys(results).length === FRAMES.length) resolve(results);
    });
    for (const [id, src, sandboxed, messages] of FRAMES) {
      const frame = document.createElement('iframe');
      frame.name = JSON.stringify({ id: id, messages: messages });
      if (sandboxed) frame.setAttribute('sandbox', 'allow-scripts');
      frame.src = src;
      document.body.appendChild(frame);
    }
    setTimeout(() => resolve(results), 15000);
  });
}

window.addEventListener('load', async () => {
  const out = { desktop: window.__VELTO_DESKTOP__ };
  // Before any probe the bridge does not know of native speech, so it stops nothing.
  say({ type: 'velto.tts.stop' });
  out.pong = await ping(10000);
  out.frames = await frameResults();
  out.callsAfterFrames = await calls();
  say({ type: 'velto.tts.speak', text: '  -hello  ', lang: 'fa-IR', rate: 1.5 });
  await callsReach(2);
  say({ type: 'velto.tts.stop' });
  await callsReach(3);
  // The commands themselves, as the bridge never calls them.
  out.available = await e2e.settle('tts_available');
  out.spaced = await e2e.settle('tts_speak', { text: '  two  words  ' });
  await callsReach(5);
  out.blank = await e2e.settle('tts_speak', { text: ' \\t\\n\\u3000 ', lang: 'en' });
  out.stop = await e2e.settle('tts_stop');
  await callsReach(6);
  // No program takes a NUL in an argument: refused, but only after current speech stopped.
  out.nul = await e2e.settle('tts_speak', { text: 'a\\u0000b' });
  await callsReach(7);
  out.noText = await e2e.settle('tts_speak', {});
  out.badRate = await e2e.settle('tts_speak', { text: 'x', rate: '1.5' });
  await e2e.report('speech', out);
});
</script>"""

# Without spd-say; once the test has installed it, a fresh document looks again.
WITHOUT_SPEECH = """<script>""" + COMMON + """
window.addEventListener('load', async () => {
  const later = new URLSearchParams(location.search).has('installed');
  const out = { pong: await ping(%(wait)d), available: await e2e.settle('tts_available') };
  if (!later) {
    out.speak = await e2e.settle('tts_speak', { text: 'hi' });
    out.stop = await e2e.settle('tts_stop');
    await e2e.report('without', out);
    await e2e.stage('installed');
    location.href = location.origin + location.pathname + '?installed=1';
    return;
  }
  out.speak = await e2e.settle('tts_speak', { text: 'now', lang: 'en_US' });
  await callsReach(2);
  await e2e.report('installed', out);
});
</script>"""


class SpeechTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.speech = None
        self.stages = Stages(self.site)
        self.site.route("/app/calls", self._calls)

    def _calls(self, request):
        calls = self.speech.calls() if self.speech else []
        return Reply(200, {"Content-Type": "application/json"}, json.dumps(calls))

    def start_with(self, speech):
        self.speech = speech
        return self.start(env={"PATH": speech.path()})

    def test_the_bridge_speaks_through_spd_say_for_trusted_messages_only(self):
        frames = [
            # Another port of the ecosystem domain: trusted, and the pong goes back to it.
            # This build's domain is localhost, which the bridge trusts by name anyway,
            # so this case passes even if the domain never reached the script; the
            # page-script unit tests check that it did.
            ["trusted-frame", self.panel.foreign.url("/frame"), False, [{"type": "velto.tts.ping"}]],
            # The same page sandboxed has the opaque origin "null": nothing it posts counts.
            ["opaque-frame", self.panel.foreign.url("/frame"), True, [
                {"type": "velto.tts.speak", "text": "from a frame"},
                {"type": "velto.tts.stop"},
                {"type": "velto.tts.ping"},
            ]],
        ]
        self.site.route("/app/gorvane", staged_page("", WITH_SPEECH % {"frames": json.dumps(frames)}))
        self.panel.foreign.route("/frame", FRAME_PAGE)
        speech = FakeSpeech(self.speech_root())
        app = self.start_with(speech)
        out = self.report("speech")

        self.assertIs(out["desktop"], True)
        self.assertEqual(out["pong"], {"origin": self.site.origin(), "fromSelf": True})
        self.assertEqual(
            out["frames"],
            {
                "trusted-frame": {"heard": [self.site.origin()], "bridge": "undefined"},
                "opaque-frame": {"heard": [], "bridge": "undefined"},
            },
        )
        # Neither the stop sent before any probe nor the opaque frame's messages ran anything.
        self.assertEqual(out["callsAfterFrames"], [])
        self.assertEqual(out["available"], {"ok": True, "value": True})
        for name in ("spaced", "blank", "stop"):
            self.assertEqual(out[name], {"ok": True, "value": None}, name)
        self.assertEqual(out["nul"], {"ok": False, "error": "nul byte found in provided data", "type": "string"})
        self.assertEqual(out["noText"], {
            "ok": False, "type": "string",
            "error": "invalid args `text` for command `tts_speak`: command tts_speak missing required key text",
        })
        self.assertEqual(out["badRate"]["type"], "string")
        self.assertTrue(out["badRate"]["error"].startswith("invalid args `rate` for command `tts_speak`: "),
                        out["badRate"])
        self.assertEqual(
            speech.calls(),
            [
                # The bridge's speak: current speech stopped first, the text trimmed by the page.
                ["-C"], ["-r", "50", "-l", "fa", "--", "-hello"],
                # The bridge's stop, now that the probe has found speech.
                ["-C"],
                # A direct speak: no language given, no "-l"; the text as the page sent it.
                ["-C"], ["-r", "0", "--", "  two  words  "],
                # The blank text started nothing; this is tts_stop.
                ["-C"],
                # The text with a NUL.
                ["-C"],
            ],
        )
        wait_until(lambda: not zombie_children(app.pid), 5, "no zombie children after speaking")

    def test_without_spd_say_there_is_no_pong_and_the_answer_is_kept(self):
        self.site.route("/app/gorvane", staged_page("", WITHOUT_SPEECH % {"wait": NO_PONG_WAIT_MS}))
        speech = FakeSpeech(self.speech_root(), installed=False)
        self.start_with(speech)

        out = self.report("without")
        self.assertIsNone(out["pong"])
        self.assertEqual(out["available"], {"ok": True, "value": False})
        self.assertEqual(out["speak"], {"ok": False, "error": "no tts backend", "type": "string"})
        self.assertEqual(out["stop"], {"ok": True, "value": None})

        # Installed while the program runs: speaking finds it at once, but the answer
        # to tts_available was given once for the life of the program.
        speech.install()
        self.stages.open("installed")
        out = self.report("installed")
        self.assertIsNone(out["pong"])
        self.assertEqual(out["available"], {"ok": True, "value": False})
        self.assertEqual(out["speak"], {"ok": True, "value": None})
        self.assertEqual(speech.calls(), [["-C"], ["-r", "0", "-l", "en", "--", "now"]])

    def speech_root(self):
        root = tempfile.mkdtemp(prefix="e2e-speech.")
        self.addCleanup(shutil.rmtree, root, True)
        return root


if __name__ == "__main__":
    main()
