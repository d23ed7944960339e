"""The application's own page: the main window's top page on the application host, and
no frame inside it, decides the gate and readiness commands."""

import subprocess

from driver import Config, E2ETest, main, wait_until
from panel import Stages, page, staged_page

IPC = "framekit-ipc://localhost/"

NULL = {"ok": True, "value": None}
GATE_REFUSED = {"ok": False, "error": "gate: not the application's own page", "type": "string"}
READY_REFUSED = {"ok": False, "error": "ready: not the application's own page", "type": "string"}

# A frame has no page API (the shell's scripts run in the top frame only), so it calls
# the channel as any script of the frame could, and reports through its own origin.
FRAME_PAGE = page(
    "frame",
    """<script>
async function raw(cmd) {
  try {
    const r = await fetch('%s' + encodeURIComponent(cmd), {
      method: 'POST', body: '{}', headers: { 'Content-Type': 'text/plain' } });
    const body = JSON.parse(await r.text());
    return r.status === 200 ? { ok: true, value: body } : { ok: false, error: body, type: typeof body };
  } catch (error) {
    return { thrown: String(error) };
  }
}
window.addEventListener('load', async () => {
  const out = {};
  for (const cmd of ['plugin:app|name', 'velto_gate_open', 'velto_gate_show', 'velto_app_ready']) {
    out[cmd] = await raw(cmd);
  }
  e2e.report('frame', { origin: location.origin, results: out });
});
</script>""" % IPC,
)

# The top page: its frames first, then the commands itself.
TOP_PAGE = page(
    "",
    """<script>
window.addEventListener('load', async () => {
  const frame = document.createElement('iframe');
  frame.src = new URLSearchParams(location.search).get('frame');
  document.body.appendChild(frame);
  const out = {};
  for (const cmd of ['velto_gate_open', 'velto_gate_show', 'velto_app_ready']) {
    out[cmd] = await e2e.settle(cmd);
  }
  e2e.report('top', { href: location.href, results: out });
});
</script>""",
)

# Waits until the test has hidden the window, then asks the gate to show it.
GATE_PAGE = staged_page(
    "",
    """<script>
window.addEventListener('load', async () => {
  await e2e.report('gate-ready');
  await e2e.stage('hidden');
  await e2e.report('gate', { result: await e2e.settle('velto_gate_open') });
});
</script>""",
)


def hidden(window):
    return "_NET_WM_STATE_HIDDEN" in window.state or not window.geometry()["viewable"]


class OwnPageTest(E2ETest):
    def test_a_frame_of_an_admitted_host_is_not_the_own_page(self):
        frame = self.site.url("/app/frame", host="127.0.0.1")
        self.site.route("/app/gorvane", TOP_PAGE)
        self.site.route("/app/frame", FRAME_PAGE)
        # The start address chooses the frame; the panel's own host is the top page.
        self.start([self.site.url("/app/gorvane?frame=" + frame)])

        top = self.report("top")
        self.assertEqual(top["results"], {cmd: NULL for cmd in top["results"]})
        framed = self.report("frame")
        self.assertEqual(framed["origin"], self.site.origin("127.0.0.1"))
        self.assertEqual(framed["results"], {
            # The access list admits the frame's host: only the own-page test stops it.
            "plugin:app|name": {"ok": True, "value": "Velto-gorvane"},
            "velto_gate_open": GATE_REFUSED,
            "velto_gate_show": GATE_REFUSED,
            "velto_app_ready": READY_REFUSED,
        })

    def test_the_panel_host_on_another_port_never_reaches_the_own_page_test(self):
        # The own-page test ignores ports (see the router's unit tests), but the access
        # list names the app host with its port, so such a page is refused before it.
        other = self.panel.foreign
        self.assertEqual(other.host, "localhost")
        self.assertNotEqual(other.port, Config.port)
        other.route("/app/elsewhere", TOP_PAGE)
        self.start([other.url("/app/elsewhere?x=1&frame=about:blank")])
        top = self.report("top")
        self.assertEqual(top["href"], other.url("/app/elsewhere?x=1&frame=about:blank"))
        self.assertEqual(top["results"], {
            cmd: {"ok": False, "error": f"Command {cmd} not allowed by ACL", "type": "string"}
            for cmd in ["velto_gate_open", "velto_gate_show", "velto_app_ready"]})

    def test_the_gate_shows_a_main_window_hidden_from_outside(self):
        for how in ["windowminimize", "windowunmap"]:
            with self.subTest(how):
                stages = Stages(self.site)
                self.site.route("/app/gorvane", GATE_PAGE)
                app = self.start()
                self.report("gate-ready")
                window = app.window()
                wait_until(lambda: window.maximized, what="a maximised main window")
                subprocess.run(["xdotool", how, "--sync", str(window.id)], check=True, timeout=10)
                wait_until(lambda: hidden(window), 5, "the main window hidden")
                stages.open("hidden")
                self.assertEqual(self.report("gate")["result"], NULL)
                wait_until(lambda: not hidden(window), 5, f"the main window shown ({window.state})")
                self.finish(app)


if __name__ == "__main__":
    main()
