"""What a page cannot make the program do with windows and copies: take the label of
the main window, open windows without end, start copies of the program without end."""

import json

from driver import E2ETest, activate, active_window, end_process, main, program_copies, wait_until
from panel import Stages, page, staged_page

NULL = {"ok": True, "value": None}
MAX_SECONDARY_WINDOWS = 16


def refused(text):
    return {"ok": False, "error": text, "type": "string"}


def script(body, **values):
    constants = "".join(f"const {name} = {json.dumps(value)};\n" for name, value in values.items())
    return staged_page("", "<script>const invoke = (c, a) => e2e.settle(c, a);\n" + constants + body + "</script>")


MAIN_LABEL_OPENER = """
window.addEventListener('load', async () => {
  await e2e.report('opened', { result: await invoke('velto_open_window', BATTLE) });
  await e2e.stage('main-again');
  await e2e.report('main-again', { result: await invoke('velto_open_window', { url: UNUSED, label: 'main' }) });
});
"""

MAIN_LABEL_BATTLE = """
window.addEventListener('load', async () => {
  await e2e.report('battle-ready');
  await e2e.stage('main-closed');
  await e2e.report('after-main', { result: await invoke('velto_open_window', { url: UNUSED, label: 'main' }) });
});
"""

COPIES = """
window.addEventListener('load', async () => {
  // Both at once, as a page that calls on load would.
  const results = await Promise.all([invoke('velto_open_app_window', { url: COPY }),
                                     invoke('velto_open_app_window', { url: COPY })]);
  await e2e.report('copies', { results: results });
});
"""

COPY_PAGE = page("", "<script>window.addEventListener('load', () => e2e.report('copy'));</script>")

WINDOW_CAP = """
const open = (label) => invoke('velto_open_window', { url: BLANK, label: label, title: label });
window.addEventListener('load', async () => {
  const opened = [];
  for (let i = 1; i <= CAP; i++) opened.push(await open('w' + i));
  await e2e.report('at-cap', {
    opened: opened, beyond: await open('w-beyond'), existing: await open('w3'),
    main: await open('main') });
  await e2e.stage('one-closed');
  await e2e.report('after-close', { result: await open('w-beyond') });
});
"""


class WindowLimitsTest(E2ETest):
    foreign = False

    def setUp(self):
        super().setUp()
        self.stages = Stages(self.site)

    def wait_windows(self, app, count):
        return wait_until(lambda: len(app.windows()) == count and app.windows(), 15,
                          f"{count} windows of the program")

    def test_the_label_main_belongs_to_the_main_window(self):
        site = self.site
        unused = site.url("/app/unused")
        site.route("/app/gorvane", script(MAIN_LABEL_OPENER, UNUSED=unused, BATTLE={
            "url": site.url("/app/battle"), "label": "velto-battle-a", "title": "Battle A"}))
        site.route("/app/battle", script(MAIN_LABEL_BATTLE, UNUSED=unused))
        app = self.start()
        main_window = app.window()

        with self.subTest("while the main window is open it is shown and focused"):
            self.assertEqual(self.report("opened")["result"], NULL)
            self.report("battle-ready")
            battle = next(w for w in self.wait_windows(app, 2) if w.id != main_window.id)
            activate(battle)
            wait_until(lambda: active_window() == battle.id, 5, "the battle window active")
            self.stages.open("main-again")
            self.assertEqual(self.report("main-again")["result"], NULL)
            wait_until(lambda: active_window() == main_window.id, 5, "the main window active")
            self.assertEqual(len(app.windows()), 2)

        with self.subTest("once it is closed no window may take its label"):
            main_window.wm("close")
            wait_until(lambda: [w.id for w in app.windows()] == [battle.id], 5, "the main window closed")
            self.stages.open("main-closed")
            self.assertEqual(self.report("after-main")["result"], refused("velto_open_window: no main window"))
            self.assertEqual([w.id for w in app.windows()], [battle.id])
            self.assertIsNone(app.problem())
        self.assertEqual(site.log(path="/app/unused"), [])

    def test_two_quick_calls_start_one_copy(self):
        copy = self.site.url("/app/copy")
        self.site.route("/app/gorvane", script(COPIES, COPY=copy))
        self.site.route("/app/copy", COPY_PAGE)
        app = self.start()
        self.addCleanup(lambda: [end_process(pid) for pid in program_copies(app)])
        results = self.report("copies")["results"]
        self.assertEqual(sorted(results, key=json.dumps),
                         sorted([NULL, refused("too soon for another copy")], key=json.dumps))
        self.report("copy")
        # A copy starts before its call is answered, so a second one would be here by now.
        self.assertEqual(len(program_copies(app)), 1)

    def test_open_secondary_windows_are_capped(self):
        site = self.site
        site.route("/app/gorvane", script(WINDOW_CAP, BLANK=site.url("/app/blank"), CAP=MAX_SECONDARY_WINDOWS))
        site.route("/app/blank", "<!doctype html><title>blank</title>")
        app = self.start()
        at_cap = self.report("at-cap", timeout=60)
        self.assertEqual(at_cap["opened"], [NULL] * MAX_SECONDARY_WINDOWS)
        self.assertEqual(at_cap["beyond"], refused("velto_open_window: too many windows"))
        # Showing a window that exists is never refused, nor is the main window's label.
        self.assertEqual((at_cap["existing"], at_cap["main"]), (NULL, NULL))
        windows = {w.title: w for w in self.wait_windows(app, MAX_SECONDARY_WINDOWS + 1)}
        self.assertNotIn("w-beyond", windows)

        windows["w7"].wm("close")
        self.wait_windows(app, MAX_SECONDARY_WINDOWS)
        self.stages.open("one-closed")
        # The cap counts the windows open now, not those ever opened.
        self.assertEqual(self.report("after-close")["result"], NULL)
        self.assertIn("w-beyond", {w.title for w in self.wait_windows(app, MAX_SECONDARY_WINDOWS + 1)})


if __name__ == "__main__":
    main()
