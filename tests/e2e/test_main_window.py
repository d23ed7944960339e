"""The main window as the user and the window manager see it."""

from driver import E2ETest, main, wait_equal, wait_until
from panel import page

PERSIAN = "ولتو گوروانه"
ENGLISH = "Velto gorvane"

# Reports what the prelude gave the page, and every size the page is given.
PANEL_PAGE = page(
    "<p>panel</p>",
    """<script>
window.addEventListener('load', () => {
  e2e.report('ready', {
    panel: window.__VT_PANEL_URL, lang: window.__VT_BOOT_LANG, href: location.href,
    visibility: document.visibilityState,
  });
});
window.addEventListener('resize', () => {
  e2e.report('resize', { width: innerWidth, height: innerHeight });
});
</script>""",
)


class MainWindowTest(E2ETest):
    foreign = False

    def setUp(self):
        super().setUp()
        self.site.route("/app/gorvane", PANEL_PAGE)

    def test_opens_one_maximised_window_titled_from_the_locale(self):
        cases = [
            ({"LANG": "fa_IR.UTF-8"}, PERSIAN, "fa"),
            ({"LANG": "en_US.UTF-8"}, ENGLISH, "en"),
            # The title follows LANGUAGE; the boot language never reads it.
            ({"LANG": "en_US.UTF-8", "LANGUAGE": "fa:en"}, PERSIAN, "en"),
        ]
        for env, title, lang in cases:
            with self.subTest(env=env):
                self.site.requests.clear()
                app = self.start(env=env)
                ready = self.report("ready")
                self.assertEqual(ready["panel"], self.builtin_address)
                self.assertEqual(ready["href"], self.builtin_address)
                self.assertEqual(ready["lang"], lang)
                window = app.window()
                self.assertEqual(window.title, title)
                wait_until(lambda: window.maximized, what="a maximised window")
                geometry = window.geometry()
                self.assertTrue(geometry["viewable"])
                self.assertNotIn("_NET_WM_STATE_HIDDEN", window.state)
                # Maximised on a 1920x1080 screen: far beyond the 1280x800 it restores to.
                self.assertGreater(geometry["width"], 1800)
                self.assertGreater(geometry["height"], 950)
                loads = self.site.log("GET", "/app/gorvane")
                self.assertEqual([r.query for r in loads], ["standalone=1&sv=1.0.0.2"])
                self.finish(app)

    def test_restores_to_1280x800_and_never_gets_smaller_than_480x360(self):
        app = self.start(env={"LANG": "en_US.UTF-8"})
        self.report("ready")
        window = app.window()
        wait_until(lambda: window.maximized, what="a maximised window")

        window.wm("unmaximize")
        wait_until(lambda: not window.maximized, what="the window restored")
        wait_equal(window.size, (1280, 800), what="the restored size")
        # The web view fills the restored window.
        self.report("resize", lambda r: (r["width"], r["height"]) == (1280, 800), timeout=10)

        self.assertEqual(window.min_size_hint(), (480, 360))
        window.resize(600, 400)
        wait_equal(window.size, (600, 400), what="a resize to 600x400")
        window.resize(200, 150)
        wait_equal(window.size, (480, 360), what="a resize below the minimum")


if __name__ == "__main__":
    main()
