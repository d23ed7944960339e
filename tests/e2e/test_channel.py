"""Page commands through the shell's channel: replies, refusals and who may call."""

import json
import time

from driver import E2ETest, main
from panel import page

IPC = "framekit-ipc://localhost/"

# A frame calls plugin:app|name through the page API (when the frame has it) and
# through a plain CORS fetch of the channel, and posts both outcomes to its parent.
FRAME_PAGE = """<!doctype html><html><head><script>
(async () => {
  const id = window.name;
  let api = null;
  if (window.__FRAMEKIT__) {
    try { api = { ok: true, value: await __FRAMEKIT__.core.invoke('plugin:app|name') }; }
    catch (error) { api = { ok: false, error: error, type: typeof error }; }
  }
  let raw;
  try {
    const r = await fetch('IPC' + encodeURIComponent('plugin:app|name'), {
      method: 'POST', body: '{}', headers: { 'Content-Type': 'text/plain' } });
    raw = { status: r.status, body: await r.text() };
  } catch (error) { raw = { thrown: String(error) }; }
  parent.postMessage({ e2eFrame: id, api: api, raw: raw }, '*');
})();
</script></head><body>frame</body></html>""".replace("IPC", IPC)

PANEL_SCRIPT = """<script>
const IPC = %(ipc)s, FRAMES = %(frames)s, FRAME_PAGE = %(frame_page)s, NEXT = %(next)s;
const invoke = (cmd, args) => e2e.settle(cmd, args);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(test, ms) {
  const end = Date.now() + ms;
  while (!test() && Date.now() < end) await sleep(20);
  return test();
}

function frameResults() {
  return new Promise((resolve) => {
    const results = {};
    window.addEventListener('message', (event) => {
      const data = event.data || {};
      if (!data.e2eFrame) return;
      results[data.e2eFrame] = { origin: event.origin, api: data.api, raw: data.raw };
      if (Object.keys(results).length === FRAMES.length) resolve(results);
    });
    for (const [id, src] of FRAMES) {
      const frame = document.createElement('iframe');
      frame.name = id;
      if (src === null) {
        frame.setAttribute('sandbox', 'allow-scripts');
        frame.srcdoc = FRAME_PAGE;
      } else {
        frame.src = src;
      }
      document.body.appendChild(frame);
    }
    setTimeout(() => resolve(results), 15000);
  });
}

async function noCors() {
  const heard = [];
  await __FRAMEKIT__.event.listen('e2e-nocors', () => heard.push('nocors'));
  await __FRAMEKIT__.event.listen('e2e-after', () => heard.push('after'));
  const attempts = {};
  for (const [name, cmd, args] of [
    ['emit', 'plugin:event|emit', { event: 'e2e-nocors' }],
    ['toggle', 'plugin:window|internal_toggle_maximize', {}],
  ]) {
    try {
      const r = await fetch(IPC + encodeURIComponent(cmd), {
        method: 'POST', mode: 'no-cors', body: JSON.stringify(args),
        headers: { 'Content-Type': 'text/plain' } });
      attempts[name] = { type: r.type, status: r.status, body: await r.text() };
    } catch (error) {
      attempts[name] = { thrown: String(error) };
    }
  }
  // Events reach the page in the order they were emitted, so once 'after' is heard a
  // delivery of the refused emit would have been heard before it.
  const after = await invoke('plugin:event|emit', { event: 'e2e-after' });
  await until(() => heard.includes('after'), 5000);
  return { attempts: attempts, after: after, heard: heard, next: await invoke('plugin:app|name') };
}

window.addEventListener('load', async () => {
  const calls = {};
  for (const [cmd, args] of [
    ['plugin:app|name'], ['plugin:app|version'], ['tirp_devtools'],
    ['plugin:window|set_size', { width: 300, height: 300 }], ['plugin:menu|new'],
    ['plugin:window|is_maximized'],
  ]) {
    calls[cmd] = await invoke(cmd, args);
  }
  const frames = await frameResults();
  await e2e.report('channel', { calls: calls, frames: frames, nocors: await noCors() });
  location.href = NEXT;
});
</script>"""

# A top-level page that calls one command, reports, and goes on to ?next=.
TOP_PAGE = page(
    "",
    """<script>
window.addEventListener('load', async () => {
  const result = await e2e.settle('plugin:app|name');
  await e2e.report('top', { href: location.href, result: result });
  const next = new URLSearchParams(location.search).get('next');
  if (next) location.href = next;
});
</script>""",
)


def js(value):
    """A JSON value written into an inline script; "</" would end the script element."""
    return json.dumps(value).replace("</", "<\\/")


def acl(cmd):
    return f"Command {cmd} not allowed by ACL"


def refusal(text):
    return {"ok": False, "error": text, "type": "string"}


class ChannelTest(E2ETest):
    def setUp(self):
        super().setUp()
        site, foreign = self.site, self.panel.foreign
        # name -> (address, or None for a sandboxed srcdoc frame; whether it may call)
        self.frames = {
            "same-origin": (site.url("/app/frame"), True),
            "secondary-host": (site.url("/app/frame", host="127.0.0.1"), True),
            "foreign-port": (foreign.url("/frame"), False),
            "foreign-host": (foreign.url("/frame", host="127.0.0.1"), False),
            "sandboxed": (None, False),
        }
        self.foreign_top = foreign.url("/top", host="127.0.0.1")
        self.second = site.url("/app/second", host="127.0.0.1") + "?next=" + self.foreign_top
        script = PANEL_SCRIPT % {
            "ipc": js(IPC),
            "frames": js([[name, src] for name, (src, _) in self.frames.items()]),
            "frame_page": js(FRAME_PAGE),
            "next": js(self.second),
        }
        site.route("/app/gorvane", page("", script))
        site.route("/app/frame", FRAME_PAGE)
        foreign.route("/frame", FRAME_PAGE)
        site.route("/app/second", TOP_PAGE)
        foreign.route("/top", TOP_PAGE)

    def test_commands_answer_and_refuse_by_name_and_caller(self):
        app = self.start()
        report = self.report("channel")

        with self.subTest("replies and refusals by name"):
            self.assertEqual(
                report["calls"],
                {
                    "plugin:app|name": {"ok": True, "value": "Velto-gorvane"},
                    "plugin:app|version": {"ok": True, "value": "1.0.0"},
                    # Allowed by the access list, but nothing handles it.
                    "tirp_devtools": refusal("Command tirp_devtools not found"),
                    "plugin:window|set_size": refusal(acl("plugin:window|set_size")),
                    "plugin:menu|new": refusal("plugin menu not found"),
                    "plugin:window|is_maximized": {"ok": True, "value": True},
                },
            )

        with self.subTest("frames are judged by their own origin"):
            frames = report["frames"]
            self.assertEqual(sorted(frames), sorted(self.frames))
            for name, (_, allowed) in self.frames.items():
                raw, api = frames[name]["raw"], frames[name]["api"]
                if allowed:
                    self.assertEqual(api, {"ok": True, "value": "Velto-gorvane"}, name)
                    self.assertEqual(raw, {"status": 200, "body": '"Velto-gorvane"'}, name)
                elif name == "sandboxed":
                    # An opaque origin names no caller at all.
                    self.assertEqual((api["ok"], api["type"]), (False, "string"), name)
                    self.assertNotEqual(raw.get("status"), 200, (name, raw))
                    self.assertNotIn("Velto-gorvane", raw.get("body", ""), name)
                else:
                    self.assertEqual(api, refusal(acl("plugin:app|name")), name)
                    self.assertEqual(raw, {"status": 400, "body": json.dumps(acl("plugin:app|name"))}, name)

        with self.subTest("a no-cors request runs nothing"):
            nocors = report["nocors"]
            for name, attempt in nocors["attempts"].items():
                # Refused outright or opaque: either way the page reads no reply.
                if "thrown" not in attempt:
                    self.assertEqual((attempt["type"], attempt["status"], attempt["body"]),
                                     ("opaque", 0, ""), name)
            self.assertEqual(nocors["after"], {"ok": True, "value": None})
            self.assertEqual(nocors["heard"], ["after"])
            self.assertEqual(nocors["next"], {"ok": True, "value": "Velto-gorvane"})
            window = app.window()
            time.sleep(0.5)  # a toggle that ran would have restored the window by now
            self.assertTrue(window.maximized, window.state)

        with self.subTest("top-level pages: the secondary host may call, a foreign one may not"):
            first = self.report("top")
            self.assertEqual(first["href"], self.second)
            self.assertEqual(first["result"], {"ok": True, "value": "Velto-gorvane"})
            then = self.report("top")
            self.assertEqual(then["href"], self.foreign_top)
            self.assertEqual(then["result"], refusal(acl("plugin:app|name")))


if __name__ == "__main__":
    main()
