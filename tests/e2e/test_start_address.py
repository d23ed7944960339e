"""The first command-line argument as the start address, and bad input at start-up."""

import time

from driver import Config, E2ETest, main
from panel import page

READY_PAGE = page(
    "",
    """<script>
window.addEventListener('load', () => {
  e2e.report('ready', { panel: window.__VT_PANEL_URL, href: location.href, path: location.pathname });
});
</script>""",
)


def chosen_cases(port):
    """Addresses on the app host that the program must open and pass on as typed."""
    return [
        ("other path, query and fragment", f"https://localhost:{port}/app/other?room=7&x=%41#part"),
        ("user name and password", f"https://visitor:secret@localhost:{port}/app/other?who=1"),
        ("host in capitals", f"https://LOCALHOST:{port}/app/other?case=upper"),
    ]


def refused_cases(port):
    """First arguments that must leave the built-in address in place."""
    other = "/app/other"
    return [
        ("another host", [f"https://127.0.0.1:{port}{other}"]),
        ("plain http on the app host", [f"http://localhost:{port}{other}"]),
        ("a host that ends with the app host", [f"https://app.localhost:{port}{other}"]),
        ("a host that begins with the app host", [f"https://localhostx:{port}{other}"]),
        ("a relative path", [other]),
        ("not UTF-8", [b"\xff\xfe\x80"]),
        ("an app-host address with a byte that is not UTF-8", [f"https://localhost:{port}{other}?".encode() + b"\xff"]),
        ("a switch look-alike", ["--VELTO-SIGNOUT"]),
        ("the empty text", [""]),
        ("a long text that is no address", ["x" * 100_000]),
        ("a good address only second", ["not-an-address", f"https://localhost:{port}{other}"]),
    ]


class StartAddressTest(E2ETest):
    foreign = False

    def setUp(self):
        super().setUp()
        self.site.route("/app/gorvane", READY_PAGE)
        self.site.route("/app/other", READY_PAGE)

    def test_an_address_on_the_app_host_is_opened_and_carried_unchanged(self):
        for name, address in chosen_cases(Config.port):
            with self.subTest(name):
                app = self.start([address])
                ready = self.report("ready")
                self.assertEqual(ready["panel"], address)
                self.assertEqual(ready["path"], "/app/other")
                self.assertEqual(self.site.log("GET", "/app/gorvane"), [])
                self.finish(app)
                self.site.requests.clear()

    def test_any_other_first_argument_opens_the_builtin_address(self):
        for name, args in refused_cases(Config.port):
            with self.subTest(name):
                app = self.start(args)
                ready = self.report("ready")
                self.assertEqual(ready["panel"], self.builtin_address)
                self.assertEqual(ready["href"], self.builtin_address)
                self.assertEqual(self.site.log(path="/app/other"), [])
                app.window()
                self.finish(app)

    def test_a_scheme_in_capitals_is_chosen_but_opens_the_local_page(self):
        # Chosen (the parsed scheme is "https"), yet the address does not begin with
        # "http" as typed, so the window shows the built-in placeholder, not the panel.
        app = self.start([f"HTTPS://localhost:{Config.port}/app/other"])
        app.window()
        time.sleep(1.5)  # time enough for a wrong load to reach the panel
        self.assertEqual(self.site.log(), [])


if __name__ == "__main__":
    main()
