"""The demo page in the demo build of the program, driven through its own buttons: a drive
script clicks them in order and reports what each output element came to show, and the
test looks from outside at what each click caused."""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "demo-panel"))

import signin_support as ss  # noqa: E402
from demo_panel import INSTALLER, DemoPanel  # noqa: E402
from driver import App, Config, FakeSpeech, main, wait_equal, wait_until  # noqa: E402
from panel import PAGE_LIB, STAGES_LIB, Stages  # noqa: E402


SECOND_TITLE = "Velto demo: second window"
NO_HELPER = "This machine has no speech helper (spd-say): nothing was spoken."
SECRET_PREFIXES = ("demo-access-", "demo-refresh-", "demo-ticket-")

# Clicks the page's buttons as a user would. Which plan runs is named by the page
# address's "drive" parameter; a load without one is the reload after signing out. It
# reports, waits and stages with the e2e page helpers, loaded in front of it.
DRIVE = PAGE_LIB + STAGES_LIB + r"""
(function () {
  'use strict';
  const $ = (id) => document.getElementById(id);
  const { report, until, stage } = window.e2e;
  const seq = (id) => Number($(id).dataset.seq || 0);
  const shown = (id) => ({ state: $(id).dataset.state || '', text: $(id).textContent });
  // Clicks a button and gives the output's next finished result.
  async function press(button, output) {
    const before = seq(output);
    $(button).click();
    if (!(await until(() => seq(output) > before, 20000))) {
      throw new Error(button + ': nothing finished in ' + output + ': ' +
                      JSON.stringify(shown(output)));
    }
    return shown(output);
  }
  function set(id, value) { $(id).value = String(value); }
  const view = () => ({
    inner: [innerWidth, innerHeight],
    scrollWidth: document.documentElement.scrollWidth,
    clientWidth: document.documentElement.clientWidth,
  });
  // The page reads the sign-in state and probes for speech as it loads.
  async function loaded() {
    const ready = () => seq('state-out') > 0 && $('speech-status').textContent !== 'checking…';
    if (!(await until(ready, 10000))) throw new Error('the page never finished loading');
  }

  async function everything() {
    await loaded();
    await report('loaded', {
      env: { desktop: $('env-desktop').textContent, panel: $('env-panel-url').textContent,
             lang: $('env-boot-lang').textContent, note: $('env-note').textContent },
      state: shown('state-out'), badge: $('signin-status').textContent,
      speech: $('speech-status').textContent });

    set('speak-text', 'Hello from the demo'); set('speak-lang', 'en-US'); set('speak-rate', 1.5);
    const speak = await press('speak', 'speak-out');
    await report('speech', { speak: speak, stop: await press('stop', 'stop-out') });

    await report('opened', { out: await press('open-window', 'open-out') });
    const ops = [['resize', 960, 640], ['fullscreen'], ['unfullscreen', 960, 640], ['maximize'],
                 ['resize', 480, 360]];
    for (const [button, width, height] of ops) {
      const name = button + (width || '');
      await stage(name);
      if (width) { set('size-width', width); set('size-height', height); }
      const out = await press(button, 'window-out');
      await until(() => !width || (innerWidth === width && innerHeight === height), 5000);
      await report('window', { stage: name, out: out, view: view() });
    }

    await stage('signin');
    const before = await press('read-state', 'state-out');
    const signin = await press('sign-in', 'signin-out');
    await report('signed-in', {
      before: before, signin: signin, state: shown('state-out'),
      badge: $('signin-status').textContent, text: document.body.innerText });

    await stage('signout');
    $('sign-out').click();
    await report('signing-out', { out: shown('signout-out') });
  }

  async function withoutSpeech() {
    await loaded();
    const probeMs = performance.now();
    const status = $('speech-status').textContent;
    const speak = await press('speak', 'speak-out');
    await report('speech', {
      status: status, probeMs: probeMs, speak: speak, stop: await press('stop', 'stop-out') });
    // The same page where the program gives less: a secondary window has no boot language.
    await window.__FRAMEKIT__.core.invoke('velto_open_window', {
      url: location.origin + '/app/gorvane?drive=environment', label: 'velto-battle-env' });
  }

  async function environment() {
    await loaded();
    await report('environment', {
      desktop: $('env-desktop').textContent, panel: $('env-panel-url').textContent,
      lang: $('env-boot-lang').textContent, note: $('env-note').textContent });
  }

  async function afterSignOut() {
    await loaded();
    await report('reloaded', { href: location.href, state: shown('state-out'),
                               badge: $('signin-status').textContent });
    await stage('update');
    const bar = $('update-progress');
    const seen = [];
    new MutationObserver(() => seen.push(bar.value))
      .observe(bar, { attributes: true, attributeFilter: ['value'] });
    const out = await press('update', 'update-out');
    // The last progress event may come after the install's answer.
    await until(() => bar.value === bar.max, 5000);
    await report('updated', {
      out: out, seen: seen, max: bar.max,
      status: $('update-status').textContent, note: $('update-note').textContent });
  }

  // The second window's page gets this script too; it only says what it shows.
  async function secondWindow() {
    await report('second', {
      size: $('battle-size').textContent, desktop: $('battle-desktop').textContent,
      inner: [innerWidth, innerHeight] });
  }

  const plans = { everything: everything, 'without-speech': withoutSpeech, environment: environment };
  const plan = location.pathname === '/app/battle'
    ? secondWindow : plans[new URLSearchParams(location.search).get('drive')] || afterSignOut;
  plan().catch((error) => report('drive-error', { message: String(error && error.message || error) }));
})();
"""


def fullscreen(window):
    return "_NET_WM_STATE_FULLSCREEN" in window.state


class DemoTest(unittest.TestCase):
    def setUp(self):
        ss.clear_store()
        self.addCleanup(ss.clear_store)
        self.panel = DemoPanel(Config.demo_cert, Config.demo_key, Config.demo_port, drive_script=DRIVE)
        self.addCleanup(self.panel.close)
        # The demo program knows only its own port; a panel elsewhere would never be asked.
        self.assertEqual(self.panel.port, Config.demo_port, f"port {Config.demo_port} is taken")
        self.stages = Stages(self.panel.site)
        self.root = tempfile.mkdtemp(prefix="e2e-demo.")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.app = None

    @property
    def start_address(self):
        return self.panel.url("/app/gorvane?standalone=1&sv=1.0.0.2")

    def start(self, plan, speech):
        directory = os.path.join(self.root, "signin")
        os.mkdir(directory, 0o700)
        os.mkdir(os.path.join(self.root, "tmp"), 0o700)
        env = {**ss.program_env(Config.demo_cert, directory), "PATH": speech.path(),
               "LANG": "en_US.UTF-8", "TMPDIR": os.path.join(self.root, "tmp")}
        app = App([f"{self.start_address}&drive={plan}"], env=env, program=Config.demo_program)
        self.addCleanup(app.profile.remove)
        app.start()
        self.addCleanup(app.verify_clean_end)
        self.addCleanup(app.stop)
        self.app = app
        return app

    def report(self, kind, where=None, timeout=20):
        try:
            return self.panel.inbox.wait(kind, where, timeout, alive=self.app.problem)
        except AssertionError as error:
            problems = self.panel.inbox.all("drive-error") + self.panel.inbox.all("page-error")
            raise AssertionError(f"{error}\npage problems: {problems}\nprogram output:\n"
                                 f"{self.app.stderr_tail(15)}") from None

    def assert_no_page_problems(self):
        problems = self.panel.inbox.all("drive-error") + self.panel.inbox.all("page-error")
        self.assertEqual(problems, [], "a page or the drive script failed")

    def assert_ok(self, shown, value):
        self.assertEqual(shown, {"state": "ok", "text": value})

    def test_every_button_and_what_it_caused(self):
        speech = FakeSpeech(self.root)
        app = self.start("everything", speech)
        main_window = app.window()
        wait_until(lambda: main_window.maximized, what="a maximised main window")

        with self.subTest("what the program gave the page, and the state on load"):
            loaded = self.report("loaded")
            self.assertEqual(loaded["env"]["desktop"], "true")
            self.assertEqual(loaded["env"]["panel"], f"{self.start_address}&drive=everything")
            self.assertEqual(loaded["env"]["lang"], "en")
            self.assertEqual(loaded["env"]["note"], "All three were set by the desktop program.")
            self.assert_ok(loaded["state"], '{"signed_in":false}')
            self.assertEqual(loaded["badge"], "Signed out")
            self.assertEqual(loaded["speech"], "desktop speech: yes")

        with self.subTest("speak and stop go to spd-say through the bridge"):
            said = self.report("speech")
            self.assert_ok(said["speak"], '{"sent":"velto.tts.speak","text":"Hello from the demo"}')
            self.assert_ok(said["stop"], '{"sent":"velto.tts.stop"}')
            expected = [["-C"], ["-r", "50", "-l", "en", "--", "Hello from the demo"], ["-C"]]
            wait_equal(speech.calls, expected, 5, "the speech helper's calls")

        with self.subTest("a second window"):
            self.assert_ok(self.report("opened")["out"], "null")
            second = wait_until(lambda: [w for w in app.windows() if w.title == SECOND_TITLE], 10,
                                "the second window")
            wait_equal(second[0].size, (640, 480), what="the second window's size")
            shows = self.report("second")
            self.assertEqual(shows["inner"], [640, 480])
            self.assertEqual((shows["size"], shows["desktop"]), ("640 x 480", "true"))

        with self.subTest("size, full screen and back, maximise, and the smallest size"):
            # (stage, the main window afterwards); each click answers null.
            steps = [
                ("resize960", lambda w: w.size() == (960, 640) and not w.maximized),
                ("fullscreen", lambda w: fullscreen(w) and w.size() == (1920, 1080)),
                ("unfullscreen960", lambda w: not fullscreen(w) and w.size() == (960, 640)),
                ("maximize", lambda w: w.maximized),
                ("resize480", lambda w: w.size() == (480, 360) and not w.maximized),
            ]
            for stage, check in steps:
                self.stages.open(stage)
                done = self.report("window", lambda r, s=stage: r["stage"] == s)
                self.assert_ok(done["out"], "null")
                wait_until(lambda: check(main_window), 5, f"the main window after {stage} "
                           f"({main_window.size()}, {main_window.state})")
            # The page at the window's smallest size: no horizontal scroll, the buttons wrap.
            self.assertEqual(done["view"]["inner"], [480, 360])
            view = done["view"]
            self.assertLessEqual(view["scrollWidth"], view["clientWidth"], view)

        with self.subTest("sign in: the shared record is written and the token stays off screen"):
            self.assertIsNone(ss.stored_record())
            self.stages.open("signin")
            signed = self.report("signed-in")
            self.assert_ok(signed["before"], '{"signed_in":false}')
            self.assert_ok(signed["signin"], "true")
            self.assert_ok(signed["state"], '{"signed_in":true}')
            self.assertEqual(signed["badge"], "Signed in")
            record = ss.stored_record()
            self.assertEqual(record["user_id"], "demo-user")
            self.assertTrue(record["refresh_token"].startswith("demo-refresh-"), record)
            self.assertEqual(self.panel.api.calls, [("POST", "/api/demo/login"),
                                                    ("POST", "/api/sso/ticket"),
                                                    ("POST", "/api/sso/client-session")])
            for prefix in SECRET_PREFIXES:
                self.assertNotIn(prefix, signed["text"], "a token is on screen")

        with self.subTest("sign out everywhere: the record goes and the start address reloads"):
            self.stages.open("signout")
            self.assertEqual(self.report("signing-out")["out"]["state"], "busy")
            reloaded = self.report("reloaded")
            self.assertEqual(reloaded["href"], self.start_address)
            self.assert_ok(reloaded["state"], '{"signed_in":false}')
            self.assertEqual(reloaded["badge"], "Signed out")
            self.assertIsNone(ss.stored_record())
            self.assertIn(("POST", "/api/auth/logout"), self.panel.api.calls)
            loads = self.panel.site.log("GET", "/app/gorvane")
            self.assertEqual([r.query for r in loads],
                             ["standalone=1&sv=1.0.0.2&drive=everything", "standalone=1&sv=1.0.0.2"])

        with self.subTest("update: the installer goes in chunks with its progress, the program ends"):
            self.stages.open("update")
            updated = self.report("updated")
            with open(INSTALLER, "rb") as f:
                installer = f.read()
            path = os.path.join(self.root, "tmp", "velto-update", "velto-demo.AppImage")
            self.assert_ok(updated["out"], f'"{path}"')
            with open(path, "rb") as f:
                self.assertEqual(f.read(), installer)
            total = len(installer)
            self.assertEqual(updated["max"], total)
            # Reset to nothing, then one value per progress event.
            seen = updated["seen"]
            self.assertEqual(seen[0], 0, seen)
            self.assertGreater(len(seen), 2, seen)
            self.assertEqual(seen[1:], sorted(set(seen[1:])), seen)
            self.assertEqual(seen[-1], total, seen)
            self.assertEqual(updated["status"], f"{total} of {total} bytes (100 %)")
            self.assertIn("the program closes in about a second", updated["note"])
            self.assertEqual(app.wait_exit(10), 0)

        streams = app.stderr().decode(errors="replace")
        for prefix in SECRET_PREFIXES:
            self.assertNotIn(prefix, streams, "a token reached the program's output")
        self.assert_no_page_problems()

    def test_without_a_speech_helper_and_in_a_secondary_window_the_page_says_so(self):
        speech = FakeSpeech(self.root, installed=False)
        self.start("without-speech", speech)
        said = self.report("speech")
        self.assertEqual(said["status"], "desktop speech: none")
        # The page waits about 1.5 s for a pong; a tenth or ten times of it falls outside.
        self.assertGreater(said["probeMs"], 1000)
        self.assertLess(said["probeMs"], 6000)
        self.assertEqual(said["speak"], {"state": "error", "text": NO_HELPER})
        self.assertEqual(said["stop"], {
            "state": "error", "text": "This machine has no speech helper (spd-say): nothing to stop."})
        self.assertEqual(speech.calls(), [])

        shown = self.report("environment")
        self.assertEqual(shown, {
            "kind": "environment", "desktop": "true", "panel": self.start_address, "lang": "missing",
            "note": "Missing: __VT_BOOT_LANG. This page is not in the desktop program's main window: "
                    "some buttons below are refused.",
            "_site": "demo", "_origin": self.panel.site.origin()})
        self.assert_no_page_problems()


if __name__ == "__main__":
    main()
