"""The start-up hand-off in the real program: each outcome's one log line, what the
shared record is afterwards, and which address the main window opens."""

import os
import time
import urllib.parse

import signin_support as ss
from driver import main, wait_until
from panel import Reply, page

PANEL_PAGE = page(
    "<p>panel</p>",
    "<script>window.addEventListener('load', () => e2e.report('ready', {href: location.href}));"
    "</script>",
)

LINE = "[velto-signin] start: "
OWN = LINE + "own sign-in ({})"
SUCCESS = LINE + "shared session \u2192 ticket hand-off"
API = ("/api/auth/refresh", "/api/sso/ticket", "/api/sso/session")


class HandoffTest(ss.SigninTest):
    def setUp(self):
        super().setUp()
        self.site.route("/app/gorvane", PANEL_PAGE)

    def run_once(self, env=None, directory=None):
        """Starts the program, waits for its hand-off line and its window's first page."""
        directory = directory or ss.signin_dir()
        app = self.start_signin(directory, env=env)
        wait_until(lambda: any(l.startswith(LINE) for l in ss.signin_lines(app)), timeout=20,
                   what="the hand-off's line")
        ready = self.report("ready")
        lines = [l for l in ss.signin_lines(app) if l.startswith(LINE)]
        self.assertEqual(len(lines), 1, lines)
        window = app.window()
        ss.assert_no_secret(self, app.stderr(), window.title)
        self.assertNotIn(b"/api/sso/session", app.stderr(), "the session address was logged")
        return app, lines[0], ready

    def api_calls(self):
        return [r.path for r in self.site.requests if r.path in API]

    def test_each_outcome_writes_its_line_and_leaves_the_record(self):
        old = ss.record_json()
        cases = [
            # name, stored text, refresh reply, ticket reply, reason, record afterwards,
            # the API calls made
            ("no_record", None, ss.refresh_ok(), ss.ticket_ok(), "no-record", None, []),
            ("offline", old, None, ss.ticket_ok(), "offline", "old", ["/api/auth/refresh"]),
            ("refused_on_refresh", old, Reply(401), ss.ticket_ok(), "refused", None,
             ["/api/auth/refresh"]),
            ("ticket_500", old, ss.refresh_ok(), Reply(500), "offline", "rotated",
             ["/api/auth/refresh", "/api/sso/ticket"]),
            ("ticket_403", old, ss.refresh_ok(), Reply(403), "refused", None,
             ["/api/auth/refresh", "/api/sso/ticket"]),
            ("ticket_15_bytes", old, ss.refresh_ok(), ss.ticket_ok("fifteen-bytes!!"), "offline",
             "rotated", ["/api/auth/refresh", "/api/sso/ticket"]),
            ("refresh_token_15_bytes", old, ss.refresh_ok("r" * 15), ss.ticket_ok(), "no-vault",
             "old", ["/api/auth/refresh"]),
        ]
        for name, stored, refresh, ticket, reason, after, calls in cases:
            with self.subTest(name):
                ss.clear_store()
                if stored:
                    ss.store_text(stored)
                self.site.requests.clear()
                ss.route_api(self.site, refresh, ticket)
                app, line, ready = self.run_once()
                self.assertEqual(line, OWN.format(reason))
                self.assertEqual(ready["href"], self.builtin_address)
                self.assertEqual(self.api_calls(), calls)
                record = ss.stored_record()
                if after is None:
                    self.assertIsNone(record)
                elif after == "old":
                    self.assertEqual(ss.stored_text(), old)
                else:
                    self.assertEqual(record["user_id"], ss.USER)
                    self.assertEqual(record["refresh_token"], ss.NEW_REFRESH)
                    self.assertGreater(record["updated_at"], 5)
                if calls:
                    sent = self.site.log("POST", "/api/auth/refresh")[0]
                    self.assertIn(ss.OLD_REFRESH, sent.body.decode())
                self.finish(app)

    def test_success_opens_the_session_address_and_the_ticket_is_redeemed(self):
        ss.store_text(ss.record_json())
        ss.route_api(self.site, ss.refresh_ok(), ss.ticket_ok())
        before = time.time() * 1000
        app, line, ready = self.run_once()
        self.assertEqual(line, SUCCESS)
        self.assertEqual(ready["href"], self.builtin_address)
        redeemed = self.site.log("GET", "/api/sso/session")
        self.assertEqual(len(redeemed), 1)
        self.assertEqual(
            redeemed[0].query,
            "ticket=" + urllib.parse.quote(ss.TICKET, safe="")
            + "&next=%2Fapp%2Fgorvane%3Fstandalone%3D1%26sv%3D1.0.0.2")
        ticket_call = self.site.log("POST", "/api/sso/ticket")[0]
        self.assertEqual(ticket_call.header("Authorization"), "Bearer " + ss.ACCESS)
        # The session cookie that the redemption set goes along to the panel.
        panel_load = self.site.log("GET", "/app/gorvane")[-1]
        self.assertIn(ss.SESSION_COOKIE + "=", panel_load.header("Cookie") or "")
        record = ss.stored_record()
        self.assertEqual((record["user_id"], record["refresh_token"]), (ss.USER, ss.NEW_REFRESH))
        self.assertGreaterEqual(record["updated_at"], before - 1000)
        self.finish(app)

    def test_a_chosen_start_address_is_the_next_path(self):
        ss.store_text(ss.record_json())
        ss.route_api(self.site, ss.refresh_ok(), ss.ticket_ok())
        chosen = f"https://localhost:{self.site.port}/app/gorvane?x=1#frag"
        directory = ss.signin_dir()
        app = self.start_signin(directory, [chosen])
        self.report("ready")
        redeemed = self.site.log("GET", "/api/sso/session")
        self.assertEqual(len(redeemed), 1)
        self.assertTrue(redeemed[0].query.endswith("&next=%2Fapp%2Fgorvane%3Fx%3D1%23frag"),
                        "the next path is not the chosen address's")
        self.finish(app)

    def test_off_takes_no_lock_and_touches_nothing(self):
        ss.store_text(ss.record_json())
        ss.route_api(self.site, ss.refresh_ok(), ss.ticket_ok())
        directory = os.path.join(ss.signin_dir(), "not-yet")
        app, line, ready = self.run_once(env={"VELTO_SHARED_SIGNIN": " 0 "}, directory=directory)
        self.assertEqual(line, LINE + "off")
        self.assertEqual(ready["href"], self.builtin_address)
        self.assertFalse(os.path.exists(directory), "a lock or marker was written")
        self.assertEqual(self.api_calls(), [])
        self.assertEqual(ss.stored_text(), ss.record_json())
        self.finish(app)

    def test_a_lock_held_elsewhere_is_busy_after_three_seconds(self):
        ss.store_text(ss.record_json())
        ss.route_api(self.site, ss.refresh_ok(), ss.ticket_ok())
        directory = ss.signin_dir()
        ss.hold_lock(directory)
        # A sign-out made before the start counts as answered, also when the lock is busy.
        with open(os.path.join(directory, "signed-out-at"), "w") as f:
            f.write("1700000000000\n")
        started = time.monotonic()
        app, line, ready = self.run_once(directory=directory)
        self.assertEqual(line, OWN.format("busy"))
        # Generous bounds around the 3 s time-out: a tenth or ten times it fails.
        self.assertGreater(time.monotonic() - started, 2.5)
        self.assertEqual(self.api_calls(), [])
        self.assertEqual(ss.stored_text(), ss.record_json())
        self.assertTrue(os.path.exists(os.path.join(directory, "device.lock")))
        time.sleep(2)  # past the watcher's first check
        self.assertNotIn("[velto-signin] signed out elsewhere", "\n".join(ss.signin_lines(app)))
        self.finish(app)

    def test_a_locked_keyring_is_no_vault(self):
        ss.store_text(ss.record_json())
        ss.route_api(self.site, ss.refresh_ok(), ss.ticket_ok())
        ss.lock_keyring()
        self.addCleanup(ss.unlock_keyring)
        app, line, ready = self.run_once()
        self.assertEqual(line, OWN.format("no-vault"))
        self.assertEqual(self.api_calls(), [])
        self.finish(app)
        ss.unlock_keyring()
        self.assertEqual(ss.stored_text(), ss.record_json())


if __name__ == "__main__":
    main()
