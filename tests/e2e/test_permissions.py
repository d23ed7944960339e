"""Permission requests of the main window, judged by the host of its current page."""

import json
from urllib.parse import quote

from driver import E2ETest, main
from panel import page

# With no location provider on the machine, an allowed request fails to reach the
# service (code 2, POSITION_UNAVAILABLE); a refused one is PERMISSION_DENIED (code 1).
ALLOWED, DENIED = 2, 1

GEO = """
function geo() {
  return new Promise((resolve) => navigator.geolocation.getCurrentPosition(
    () => resolve({ code: 0 }),
    (error) => resolve({ code: error.code, message: error.message }),
    { timeout: 20000 }));
}
"""

# The trusted page asks for the location at once, and for notifications on a real
# click (a request needs a user gesture), then goes on to the first foreign page.
PANEL_SCRIPT = """<script>%(geo)s
const NEXT = %(next)s;
window.addEventListener('load', async () => {
  const location_ = await geo();
  const button = document.getElementById('ask');
  button.addEventListener('click', async () => {
    const answer = await Notification.requestPermission();
    await e2e.report('trusted', { geo: location_, notification: answer, permission: Notification.permission });
    location.href = NEXT;
  });
  e2e.report('click-me');
});
</script>"""

BUTTON = "<button id='ask' style='position:fixed;inset:0;width:100%;height:100%'>ask</button>"

# Reports the location outcome on this page's own origin, then goes on to ?next=.
GEO_PAGE = page(
    "",
    "<script>" + GEO + """
window.addEventListener('load', async () => {
  await e2e.report('geo', { href: location.href, geo: await geo() });
  const next = new URLSearchParams(location.search).get('next');
  if (next) location.href = next;
});
</script>""",
)


# The main window's page asks for the location, then opens a secondary window on the
# same page, which asks again.
OPENS_SECONDARY = page(
    "",
    "<script>" + GEO + """
window.addEventListener('load', async () => {
  const out = { geo: await geo() };
  // Only the main window's prelude sets a boot language.
  if (typeof window.__VT_BOOT_LANG === 'undefined') {
    await e2e.report('geo-window', out);
    return;
  }
  out.open = await e2e.settle('velto_open_window', {
    url: location.href, label: 'velto-battle-geo', title: 'geo' });
  await e2e.report('geo-window', out);
});
</script>""",
)


class PermissionTest(E2ETest):
    def test_a_secondary_window_is_not_answered_by_the_main_windows_handler(self):
        # Camera and microphone cannot show this here: with no capture device the engine
        # fails getUserMedia before it asks anyone. The location asks the same handler.
        self.site.route("/app/gorvane", OPENS_SECONDARY)
        self.start()
        first = self.report("geo-window")
        self.assertEqual(first["open"], {"ok": True, "value": None})
        self.assertEqual(first["geo"]["code"], ALLOWED, first["geo"])
        # Same host, same page: only the window differs. Unhandled, the engine denies.
        second = self.report("geo-window")
        self.assertNotIn("open", second)
        self.assertEqual(second["geo"]["code"], DENIED, second["geo"])

    def test_location_only_for_the_trusted_host_and_never_notifications(self):
        site, foreign = self.site, self.panel.foreign
        # (page, expected location outcome), visited in this order after the panel.
        visits = [
            # Only hosts are compared: another port of the trusted host is trusted.
            (foreign.url("/geo"), ALLOWED),
            (foreign.url("/geo", host="127.0.0.1"), DENIED),
            # The secondary host may call commands, yet it is not the start address's host.
            (site.url("/app/geo", host="127.0.0.1"), DENIED),
        ]
        # Built from the end, so that each page knows only its successor.
        links = []
        successor = ""
        for address, _ in reversed(visits):
            link = address + ("?next=" + quote(successor, safe="") if successor else "")
            links.insert(0, link)
            successor = link
        site.route("/app/gorvane", page(BUTTON, PANEL_SCRIPT % {"geo": GEO, "next": json.dumps(links[0])}))
        site.route("/app/geo", GEO_PAGE)
        foreign.route("/geo", GEO_PAGE)

        app = self.start()
        self.report("click-me")
        window = app.window()
        width, height = window.size()
        window.click(width // 2, height // 2)
        trusted = self.report("trusted")
        self.assertEqual(trusted["geo"]["code"], ALLOWED, trusted["geo"])
        self.assertEqual((trusted["notification"], trusted["permission"]), ("denied", "denied"))

        for link, (_, expected) in zip(links, visits):
            with self.subTest(link):
                seen = self.report("geo")
                self.assertEqual(seen["href"], link)
                self.assertEqual(seen["geo"]["code"], expected, seen["geo"])


if __name__ == "__main__":
    main()
