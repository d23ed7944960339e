"""What a page cannot make the program do with windows and copies: take the label of
the main window, open windows without end, start copies of the program without end."""

import json

from driver import E2ETest, activate, active_window, main, wait_until
from panel import Stages, staged_page

NULL = {"ok": True, "value": None}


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


if __name__ == "__main__":
    main()
