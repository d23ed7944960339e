"""Windows a page opens and controls: secondary windows in the same program, a second
copy of the program, and the window-control command."""

import json
import os
import shutil
import subprocess
import tempfile

from driver import (
    Config,
    E2ETest,
    FakeSpeech,
    activate,
    active_window,
    centring_error,
    children,
    cmdline,
    end_process,
    frame_extents,
    main,
    move,
    program_copies,
    wait_equal,
    wait_until,
    zombie_children,
)
from panel import Stages, staged_page

DEFAULT_TITLE = "ولتو"
NO_PONG_WAIT_MS = 1500
CENTRE_SLACK = 3  # pixels of rounding between logical and screen units


def acl(cmd):
    return {"ok": False, "error": f"Command {cmd} not allowed by ACL", "type": "string"}


def refused(text):
    return {"ok": False, "error": text, "type": "string"}


NULL = {"ok": True, "value": None}

COMMON = """
const invoke = (cmd, args) => e2e.settle(cmd, args);
function ping(ms) {
  return new Promise((resolve) => {
    const heard = (event) => {
      if (!event.data || event.data.type !== 'velto.tts.pong') return;
      window.removeEventListener('message', heard);
      resolve(true);
    };
    window.addEventListener('message', heard);
    window.postMessage({ type: 'velto.tts.ping' }, '*');
    setTimeout(() => { window.removeEventListener('message', heard); resolve(false); }, ms);
  });
}
const inner = () => [innerWidth, innerHeight];
const innerIs = (w, h) => e2e.until(() => innerWidth === w && innerHeight === h, 10000);
async function table(cases) {
  const out = {};
  for (const [name, cmd, args] of cases) out[name] = await invoke(cmd, args);
  return out;
}
"""


def js(value):
    """A JSON value written into an inline script; "</" would end the script element."""
    return json.dumps(value).replace("</", "<\\/")


def script(body, **values):
    """A page script: the shared helpers, then `body` with `values` as JSON constants."""
    constants = "".join(f"const {name} = {js(value)};\n" for name, value in values.items())
    return staged_page("", "<script>" + COMMON + constants + body + "</script>")


# The main window opens the secondary windows, one stage at a time.
OPENER = """
window.addEventListener('load', async () => {
  await e2e.report('opened-game', { result: await invoke('velto_open_window', { url: GAME }) });
  await e2e.stage('again');
  // Existing labels: the window comes forward, and the address is not used.
  const main = await invoke('velto_open_window', { url: OTHER, label: 'main' });
  const game = await invoke('velto_open_window', { url: OTHER });
  await e2e.report('again', { main: main, game: game });
  await e2e.report('refusals', { results: await table(REFUSALS) });
  await e2e.stage('battle');
  await e2e.report('opened-battle', { result: await invoke('velto_open_window', BATTLE) });
  await e2e.report('main-own', {
    gate: await invoke('velto_gate_show'), ready: await invoke('velto_app_ready') });
});
"""

# Under the default label the window may call nothing, its bridge included.
GAME = """
window.addEventListener('load', async () => {
  await e2e.report('game', {
    panel: window.__VT_PANEL_URL, bootLang: typeof window.__VT_BOOT_LANG, href: location.href,
    desktop: window.__VELTO_DESKTOP__, inner: inner(),
    results: await table(COMMANDS), pong: await ping(NO_PONG_WAIT_MS) });
});
"""

BATTLE = """
window.addEventListener('load', async () => {
  await e2e.report('battle-open', {
    href: location.href, inner: inner(), name: await invoke('plugin:app|name'),
    available: await invoke('tts_available'), pong: await ping(10000) });
  await e2e.stage('battle-size');
  const size = await invoke('velto_window_ctl', { op: 'size', width: 100, height: 100 });
  await innerIs(320, 240);
  await e2e.report('battle', {
    size: size, inner: inner(),
    gate: await invoke('velto_gate_show'), ready: await invoke('velto_app_ready') });
  for (const [name, args] of OPS) {
    await e2e.stage('op ' + name);
    await e2e.report('op', { name: name, result: await invoke('velto_window_ctl', args) });
  }
});
"""

CONTROL = """
window.addEventListener('load', async () => {
  await e2e.report('ctl-refusals', { results: await table(CTL_CASES) });
  await e2e.stage('size');
  const size = await invoke('velto_window_ctl', { op: 'size' });
  await innerIs(1280, 800);
  await e2e.report('sized', { size: size, inner: inner() });
  await e2e.report('app-window', { results: await table(APP_WINDOW_CASES) });
  location.href = OWN_ELSEWHERE;
});
"""

# The main window, but on a host that may call and is not the panel's.
OWN = """
window.addEventListener('load', async () => {
  await e2e.report('own-elsewhere', {
    gate: await invoke('velto_gate_show'), ready: await invoke('velto_app_ready'),
    name: await invoke('plugin:app|name') });
});
"""

SECOND = """
window.addEventListener('load', () => {
  e2e.report('second', { panel: window.__VT_PANEL_URL, href: location.href });
});
"""


def hidden(window):
    return "_NET_WM_STATE_HIDDEN" in window.state


def fullscreen(window):
    return "_NET_WM_STATE_FULLSCREEN" in window.state


def restored_to_default(window):
    return (not fullscreen(window) and not window.maximized and window.size() == (1280, 800)
            and max(centring_error(window)) <= CENTRE_SLACK)


def gone(window, app):
    return window.id not in [w.id for w in app.windows()] and len(app.windows()) == 2


# (op, its arguments, what the test does first, what the window is like after it), in
# this order on the battle window.
BATTLE_OPS = [
    ("maximize", {"op": "maximize"}, None, lambda w, _: w.maximized),
    ("fullscreen", {"op": "fullscreen"}, None, lambda w, _: fullscreen(w)),
    # Out of full screen and maximised both, to the default size.
    ("size", {"op": "size", "width": None}, None, lambda w, _: restored_to_default(w)),
    ("frameless", {"op": "frameless"}, None, lambda w, _: frame_extents(w) == (0, 0, 0, 0)),
    ("framed", {"op": "framed"}, None, lambda w, _: frame_extents(w) != (0, 0, 0, 0)),
    ("front", {"op": "front"}, lambda w: minimize(w),
     lambda w, _: not hidden(w) and w.geometry()["viewable"] and active_window() == w.id),
    ("close", {"op": "close", "width": 5}, None, gone),
]


def minimize(window):
    subprocess.run(["xdotool", "windowminimize", "--sync", str(window.id)], check=True, timeout=10)
    wait_until(lambda: hidden(window), 5, "the window minimised")


class WindowsTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.stages = Stages(self.site)
        root = tempfile.mkdtemp(prefix="e2e-windows.")
        self.addCleanup(shutil.rmtree, root, True)
        # Speech is there, so that a missing pong can only mean a refused probe.
        self.speech = FakeSpeech(root)

    def start(self, args=()):
        return super().start(args, env={"PATH": self.speech.path()})

    def windows_by_title(self, app, count):
        windows = wait_until(lambda: len(app.windows()) == count and app.windows(), 10,
                             f"{count} windows of the program")
        return {w.title: w for w in windows}

    def test_secondary_windows_open_once_per_label_and_call_by_label(self):
        site, port = self.site, Config.port
        game_url = site.url("/app/game?seat=1")
        battle_url = f"HTTPS://LOCALHOST:{port}/app/battle"
        refusals = [
            # Under the label of the open window: the address is judged before the label.
            ["secondary host", "velto_open_window", {"url": site.url("/app/game", host="127.0.0.1")}],
            ["plain http", "velto_open_window", {"url": f"http://localhost:{port}/app/game", "label": "r2"}],
            ["foreign site", "velto_open_window", {"url": "https://example.com/", "label": "r3"}],
            ["no host", "velto_open_window", {"url": "data:text/html,x", "label": "r4"}],
            ["relative", "velto_open_window", {"url": "/app/game"}],
            ["no address", "velto_open_window", {"label": "r6"}],
        ]
        site.route("/app/main", script(OPENER, GAME=game_url, OTHER=site.url("/app/other"), REFUSALS=refusals,
                                       BATTLE={"url": battle_url, "label": "velto-battle-x", "title": "Battle X",
                                               "width": 100, "height": 100}))
        commands = [[cmd, cmd, args] for cmd, args in [
            ("tts_available", {}), ("plugin:app|name", {}), ("velto_window_ctl", {"op": "size"}),
            ("velto_open_window", {"url": game_url, "label": "velto-battle-y"}), ("velto_gate_show", {}),
        ]]
        site.route("/app/game", script(GAME, COMMANDS=commands, NO_PONG_WAIT_MS=NO_PONG_WAIT_MS))
        site.route("/app/battle", script(BATTLE, OPS=[[name, args] for name, args, _, _ in BATTLE_OPS]))
        site.route("/app/other", script(SECOND))

        # Started on another address of the host: the secondary windows still get the built-in one.
        app = self.start([site.url("/app/main?from=argv")])
        main_window = app.window()
        wait_until(lambda: main_window.maximized, what="a maximised main window")

        with self.subTest("a window under the default label"):
            self.assertEqual(self.report("opened-game")["result"], NULL)
            game = self.report("game")
            windows = self.windows_by_title(app, 2)
            self.assertIn(DEFAULT_TITLE, windows)
            game_window = windows[DEFAULT_TITLE]
            self.assertEqual(game["panel"], self.builtin_address)
            self.assertEqual(game["bootLang"], "undefined")
            self.assertEqual(game["href"], game_url)
            self.assertIs(game["desktop"], True)
            self.assertEqual(game["inner"], [1280, 800])
            self.assertEqual(game_window.size(), (1280, 800))
            self.assertEqual(game["results"], {cmd: acl(cmd) for cmd, _, _ in commands})
            self.assertIs(game["pong"], False)

        with self.subTest("an existing label again, and the label main"):
            activate(main_window)
            wait_until(lambda: active_window() == main_window.id, 5, "the main window active")
            self.stages.open("again")
            again = self.report("again")
            self.assertEqual((again["main"], again["game"]), (NULL, NULL))
            wait_until(lambda: active_window() == game_window.id, 5, "the game window active again")
            self.assertEqual(len(app.windows()), 2)
            self.assertEqual([r.query for r in site.log("GET", "/app/game")], ["seat=1"])
            self.assertEqual(site.log(path="/app/other"), [])

        with self.subTest("addresses that are not https on the app host"):
            results = self.report("refusals")["results"]
            expected = {
                "secondary host": refused("velto_open_window: foreign host refused"),
                "plain http": refused("velto_open_window: foreign host refused"),
                "foreign site": refused("velto_open_window: foreign host refused"),
                "no host": refused("velto_open_window: foreign host refused"),
                "relative": refused("velto_open_window: bad address"),
                "no address": refused("invalid args `url` for command `velto_open_window`: "
                                      "command velto_open_window missing required key url"),
            }
            self.assertEqual(results, expected)
            self.assertEqual(len(app.windows()), 2)

        with self.subTest("a velto-battle- window may call, but is not the app's own page"):
            self.stages.open("battle")
            self.assertEqual(self.report("opened-battle")["result"], NULL)
            opened = self.report("battle-open")
            battle_window = self.windows_by_title(app, 3)["Battle X"]
            # Written as the parser writes it; the host in capitals was still the app host.
            self.assertEqual(opened["href"], site.url("/app/battle"))
            self.assertEqual(opened["name"], {"ok": True, "value": "Velto-gorvane"})
            self.assertEqual(opened["available"], {"ok": True, "value": True})
            self.assertIs(opened["pong"], True)
            # A new secondary window is never smaller than 480x360 ...
            self.assertEqual(opened["inner"], [480, 360])
            wait_equal(battle_window.size, (480, 360), what="the new battle window's size")

            main_before = main_window.geometry()
            self.stages.open("battle-size")
            battle = self.report("battle")
            # ... but the window-control command goes down to 320x240.
            self.assertEqual(battle["size"], NULL)
            self.assertEqual(battle["inner"], [320, 240])
            wait_equal(battle_window.size, (320, 240), what="the battle window's size")
            wait_until(lambda: max(centring_error(battle_window)) <= CENTRE_SLACK, 5,
                       f"the battle window centred (frame {frame_extents(battle_window)})")
            self.assertEqual(main_window.geometry(), main_before, "the size went to the wrong window")
            self.assertEqual(battle["gate"], refused("gate: not the application's own page"))
            self.assertEqual(battle["ready"], refused("ready: not the application's own page"))

        with self.subTest("the other operations, on the calling window"):
            for name, _, prepare, check in BATTLE_OPS:
                if prepare:
                    prepare(battle_window)
                self.stages.open("op " + name)
                if name != "close":  # a closed page cannot report
                    self.assertEqual(self.report("op", lambda r: r["name"] == name)["result"], NULL, name)
                wait_until(lambda: check(battle_window, app), 5, f"the battle window after {name}")
            self.assertEqual(main_window.geometry(), main_before, "an operation went to the main window")
            self.assertIsNone(app.problem())

        with self.subTest("the main window on the panel is the app's own page"):
            own = self.report("main-own")
            self.assertEqual((own["gate"], own["ready"]), (NULL, NULL))


    def test_window_control_and_a_second_copy_of_the_program(self):
        site, port = self.site, Config.port
        ctl_cases = [
            [op or "empty op", "velto_window_ctl", {"op": op}] for op in ["nope", "SIZE", "Close", "minimize", ""]
        ] + [
            ["close with a text width", "velto_window_ctl", {"op": "close", "width": "x"}],
            ["size with a text height", "velto_window_ctl", {"op": "size", "height": "300"}],
            ["no op", "velto_window_ctl", {}],
        ]
        good = f"https://LOCALHOST:{port}/app/second?q=a b"
        written = site.url("/app/second?q=a%20b")
        app_window_cases = [
            ["secondary host", "velto_open_app_window", {"url": site.url("/app/second", host="127.0.0.1")}],
            ["plain http", "velto_open_app_window", {"url": f"http://localhost:{port}/app/second"}],
            ["relative", "velto_open_app_window", {"url": "/app/second"}],
            ["no address", "velto_open_app_window", {}],
            # Last, so that a copy wrongly started by a refused call is there to be seen.
            ["app host", "velto_open_app_window", {"url": good}],
        ]
        own_elsewhere = site.url("/app/own", host="127.0.0.1")
        site.route("/app/gorvane", script(CONTROL, CTL_CASES=ctl_cases, APP_WINDOW_CASES=app_window_cases,
                                          OWN_ELSEWHERE=own_elsewhere))
        site.route("/app/own", script(OWN))
        site.route("/app/second", script(SECOND))
        app = self.start()
        self.addCleanup(self.end_copies, app)
        window = app.window()
        wait_until(lambda: window.maximized, what="a maximised main window")

        with self.subTest("bad operations and arguments change nothing"):
            results = self.report("ctl-refusals")["results"]
            unknown = refused("velto_window_ctl: unknown op")
            for name in ["nope", "SIZE", "Close", "minimize", "empty op"]:
                self.assertEqual(results.pop(name), unknown, name)
            for name, key in [("close with a text width", "width"), ("size with a text height", "height"),
                              ("no op", "op")]:
                result = results.pop(name)
                self.assertEqual(result["type"], "string", name)
                prefix = f"invalid args `{key}` for command `velto_window_ctl`: "
                self.assertTrue(result["error"].startswith(prefix), (name, result))
            self.assertEqual(results, {})
            self.assertIsNone(app.problem())
            self.assertEqual(len(app.windows()), 1)
            self.assertTrue(window.maximized, window.state)

        with self.subTest("size without a size: 1280x800, restored and centred"):
            # Restored, the window would now come back small and in a corner, not as
            # the command must leave it.
            window.wm("unmaximize")
            wait_until(lambda: not window.maximized, 5, "the main window restored by the WM")
            window.resize(700, 500)
            move(window, 0, 0)
            wait_until(lambda: min(centring_error(window)) > 100, 5, "the main window off centre")
            window.wm("maximize")
            wait_until(lambda: window.maximized, 5, "the main window maximised again")
            self.stages.open("size")
            sized = self.report("sized")
            self.assertEqual(sized["size"], NULL)
            self.assertEqual(sized["inner"], [1280, 800])
            wait_until(lambda: not window.maximized, 5, "the main window restored")
            wait_equal(window.size, (1280, 800), what="the main window's size")
            wait_until(lambda: max(centring_error(window)) <= CENTRE_SLACK, 5,
                       f"the main window centred (frame {frame_extents(window)})")

        with self.subTest("a second copy of the program"):
            results = self.report("app-window")["results"]
            self.assertEqual(results, {
                "secondary host": refused("foreign host refused"),
                "plain http": refused("foreign host refused"),
                "relative": refused("bad address"),
                "no address": refused("invalid args `url` for command `velto_open_app_window`: "
                                      "command velto_open_app_window missing required key url"),
                "app host": NULL,
            })
            second = self.report("second")
            self.assertEqual(second["panel"], written)
            self.assertEqual(second["href"], written)
            (copy,) = program_copies(app)
            self.assertEqual(cmdline(copy), [os.path.realpath(app.program), written])
            # Once it ends it must not stay behind as a zombie of the first copy.
            end_process(copy)
            wait_until(lambda: copy not in children(app.pid), 5, "the second copy reaped")
            self.assertEqual(zombie_children(app.pid), [])
            self.assertIsNone(app.problem())

        with self.subTest("the main window on the secondary host is not the app's own page"):
            elsewhere = self.report("own-elsewhere")
            self.assertEqual(elsewhere["name"], {"ok": True, "value": "Velto-gorvane"})
            self.assertEqual(elsewhere["gate"], refused("gate: not the application's own page"))
            self.assertEqual(elsewhere["ready"], refused("ready: not the application's own page"))

    def end_copies(self, app):
        for copy in program_copies(app):
            end_process(copy)


if __name__ == "__main__":
    main()
