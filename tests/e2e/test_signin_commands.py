"""The sign-in page commands in the real program: from the own page, from pages that
are not, with shared sign-in off, many at once, and forget-here's clearing and
navigation (the navigation that follows carries no session cookie)."""

import json
import os
import threading
import time

import signin_support as ss
from driver import main, wait_until
from panel import Reply, Stages, html, staged_page

# Runs the commands the test names in the page's query, one after another (a list) or
# all at once (a list inside the list), and reports the settled results.
RUNNER = staged_page(
    "",
    """<script>
window.addEventListener('load', async () => {
  const plan = JSON.parse(decodeURIComponent(location.hash.slice(1) || '[]'));
  const results = [];
  for (const step of plan) {
    if (step.stage) { await e2e.stage(step.stage); continue; }
    if (Array.isArray(step[0])) {
      results.push(await Promise.all(step.map(([cmd, args]) => e2e.settle(cmd, args))));
    } else {
      results.push(await e2e.settle(step[0], step[1]));
    }
    await e2e.report('step', { index: results.length - 1, result: results[results.length - 1] });
  }
  e2e.report('done', { results: results, href: location.href });
});
</script>""",
)

# Sends every call of the plan at once and reports each answer as it comes.
BURST = staged_page(
    "",
    """<script>
window.addEventListener('load', () => {
  const plan = JSON.parse(decodeURIComponent(location.hash.slice(1)));
  plan.forEach(([cmd, args], index) => {
    e2e.settle(cmd, args).then((result) => e2e.report('answer', { index: index, result: result }));
  });
});
</script>""",
)

NO = {"ok": False, "error": "no", "type": "string"}


def ok(value):
    return {"ok": True, "value": value}


class SigninCommandsTest(ss.SigninTest):
    def setUp(self):
        super().setUp()
        self.stages = Stages(self.site)
        self.loads = []

        def gorvane(request):
            self.loads.append(request)
            if len(self.loads) == 1:
                # The page's own web session, which forget-here must drop.
                return Reply(200, {"Content-Type": "text/html; charset=utf-8",
                                   "Set-Cookie": ss.SESSION_COOKIE + "=web-1; Path=/; Secure"},
                             RUNNER.encode())
            return html("<p>signed out</p>")

        self.site.route("/app/gorvane", gorvane)
        self.site.route("/app/run", RUNNER)
        ss.route_api(self.site)
        self.site.route("/api/sso/ticket", ss.ticket_ok())
        self.site.route("/api/sso/client-session", ss.json_reply(
            200, {"user": {"id": ss.USER}, "token": "t-session", "refreshToken": ss.NEW_REFRESH}))
        self.directory = ss.signin_dir()

    def run_plan(self, plan, env=None, address=None):
        address = address or self.builtin_address
        app = self.start_signin(self.directory, [address + "#" + json.dumps(plan)], env)
        return app

    def done(self):
        return self.report("done")

    def marker(self):
        try:
            with open(os.path.join(self.directory, "signed-out-at")) as f:
                return int(f.read().strip() or 0)
        except OSError:
            return 0

    def assert_clean_streams(self, app):
        ss.assert_no_secret(self, app.stderr(), *[w.title for w in app.windows()])
        self.assertNotIn("/api/sso/session", app.stderr().decode(errors="replace"))

    def test_own_page_mints_shares_and_reads_the_state(self):
        many = [["velto_signin_state", {}], ["velto_signin_share", {"ticket": ss.TICKET}],
                ["velto_signin_mint", {"access": ss.ACCESS}], ["velto_signin_state", {}],
                ["velto_signin_share", {"ticket": ss.TICKET}], ["velto_signin_mint", {}]]
        app = self.run_plan([
            ["velto_signin_state", {}],
            ["velto_signin_mint", {"access": ss.ACCESS}],
            ["velto_signin_state", {}],
            many,
        ])
        results = self.done()["results"]
        self.assertEqual(results[0], ok({"signed_in": False}))
        self.assertEqual(results[1], ok(True))
        self.assertEqual(results[2], ok({"signed_in": True}))
        # Every call of the burst answers, and with its own answer.
        self.assertEqual(results[3][:5], [ok({"signed_in": True}), ok(True), ok(True),
                                          ok({"signed_in": True}), ok(True)])
        self.assertFalse(results[3][5]["ok"])
        self.assertTrue(results[3][5]["error"].startswith("invalid args `access`"))
        record = ss.stored_record()
        self.assertEqual((record["user_id"], record["refresh_token"]), (ss.USER, ss.NEW_REFRESH))
        lines = ss.signin_lines(app)
        self.assertEqual(lines.count("[velto-signin] mint: shared record written"), 2)
        self.assertEqual(lines.count("[velto-signin] adopt: shared record written"), 2)
        self.assertFalse(os.path.exists(os.path.join(self.directory, "device.lock")))
        self.assert_clean_streams(app)
        self.finish(app)

    def test_a_burst_of_mint_share_and_forget_is_serialised_by_the_lock(self):
        # Every API call waits a little with a count of those in flight: the device lock
        # lets one job at a time talk to the API, so two in flight means two holders.
        state = {"active": 0, "most": 0}
        guard = threading.Lock()

        def serialised(reply):
            def answer(request):
                with guard:
                    state["active"] += 1
                    state["most"] = max(state["most"], state["active"])
                time.sleep(0.02)
                with guard:
                    state["active"] -= 1
                return reply
            return answer

        self.site.route("/api/sso/ticket", serialised(ss.ticket_ok()))
        self.site.route("/api/sso/client-session", serialised(ss.json_reply(
            200, {"user": {"id": ss.USER}, "token": "t-session", "refreshToken": ss.NEW_REFRESH})))
        self.site.route("/api/auth/logout", serialised(Reply(204)))
        self.site.route("/app/burst", BURST)
        ss.store_text(ss.record_json())
        burst = [["velto_signin_mint", {"access": ss.ACCESS}],
                 ["velto_signin_share", {"ticket": ss.TICKET}],
                 ["velto_signin_forget", {}]] * 4
        jobs = ("[velto-signin] mint: ", "[velto-signin] adopt: ", "[velto-signin] forget: ")
        to_burst = html("<script>location.href = '/app/burst#' + encodeURIComponent("
                        + json.dumps(json.dumps(burst)) + ")</script>")
        starts = []

        def start_page(request):
            # Once: the watcher's way back to the start page must not send a second burst.
            starts.append(request)
            return to_burst if len(starts) == 1 else html("<p>signed out</p>")

        self.site.route("/app/gorvane", start_page)
        app = self.start_signin(self.directory, [self.builtin_address])
        wait_until(lambda: len([l for l in ss.signin_lines(app) if l.startswith(jobs)]) >= len(burst),
                   timeout=30, what="every job's line")
        lines = [l for l in ss.signin_lines(app) if l.startswith(jobs)]
        time.sleep(0.5)  # the answers' reports are on their way

        # A job that waits behind the others longer than the lock's time-out answers
        # "busy", as it should; on a slow machine (a sanitized build) the last may.
        written = {kind: lines.count(f"[velto-signin] {kind}: shared record written")
                   for kind in ("mint", "adopt")}
        busy = {kind: lines.count(f"[velto-signin] {kind}: busy") for kind in ("mint", "adopt", "forget")}
        with self.subTest("every job ran once and answered with its own kind of answer"):
            self.assertEqual(written["mint"] + busy["mint"], 4, lines)
            self.assertEqual(written["adopt"] + busy["adopt"], 4, lines)
            self.assertEqual(len(lines), len(burst), lines)
            answers = {r["index"]: r["result"] for r in self.panel.inbox.all("answer")}
            self.assertEqual(len(self.panel.inbox.all("answer")), len(answers), "an answer twice")
            forgets = []
            for index, (cmd, _) in enumerate(burst):
                result = answers.get(index)
                if result is None or result == {"ok": False, "error": "Load failed", "type": "string"}:
                    # This app's own watcher sees the marker that its forget raised and
                    # takes the window back to the start page, which ends the page's
                    # calls still in flight; a call lost any other way is a fault.
                    self.assertIn("[velto-signin] signed out elsewhere: clearing this app's "
                                  "cookies and showing the sign-in wall", ss.signin_lines(app))
                elif result == {"ok": False, "error": "busy", "type": "string"}:
                    kind = {"velto_signin_mint": "mint", "velto_signin_share": "adopt",
                            "velto_signin_forget": "forget"}[cmd]
                    self.assertGreater(busy[kind], 0, f"{cmd} answered busy with no busy line")
                elif cmd == "velto_signin_forget":
                    self.assertTrue(result["ok"] and isinstance(result["value"], bool), result)
                    forgets.append(result["value"])
                else:
                    self.assertEqual(result, ok(True), cmd)
            self.assertLessEqual(forgets.count(True),
                                 lines.count("[velto-signin] forget: record removed"))
            self.assertLessEqual(forgets.count(False),
                                 lines.count("[velto-signin] forget: no record"))
        with self.subTest("one job at a time"):
            self.assertEqual(state["most"], 1)
            self.assertEqual(len(self.site.log("POST", "/api/sso/ticket")), written["mint"])
            self.assertEqual(len(self.site.log("POST", "/api/sso/client-session")),
                             written["mint"] + written["adopt"])
        with self.subTest("the record is what the last job left, whole"):
            last = [line for line in lines if not line.endswith(": busy")][-1]
            if last.startswith("[velto-signin] forget: "):
                self.assertIsNone(ss.stored_text())
            else:
                record = ss.stored_record()
                self.assertEqual(sorted(record), ["refresh_token", "updated_at", "user_id", "v"])
                self.assertEqual((record["v"], record["user_id"], record["refresh_token"]),
                                 (1, ss.USER, ss.NEW_REFRESH))
        self.assertFalse(os.path.exists(os.path.join(self.directory, "device.lock")))
        self.assert_clean_streams(app)
        self.finish(app)

    def test_forget_here_clears_the_web_data_before_it_navigates(self):
        ss.store_text(ss.record_json())
        app = self.run_plan([{"stage": "go"}, ["velto_signin_forget_here", {}]])
        wait_until(lambda: len(self.loads) >= 1, what="the first page")
        self.stages.open("go")
        wait_until(lambda: len(self.loads) >= 2, timeout=15, what="the navigation after forget")
        first, following = self.loads[0], self.loads[1]
        self.assertEqual(following.query, "standalone=1&sv=1.0.0.2")
        self.assertNotIn(ss.SESSION_COOKIE, following.header("Cookie") or "",
                         "the navigation carried the old session cookie")
        self.assertIsNone(ss.stored_record())
        self.assertGreater(self.marker(), 0)
        logout = self.site.log("POST", "/api/auth/logout")
        self.assertEqual(len(logout), 1)
        self.assertIn(ss.OLD_REFRESH, logout[0].body.decode())
        lines = ss.signin_lines(app)
        self.assertEqual(lines[-2:], ["[velto-signin] forget: record removed",
                                      "[velto-signin] forget: this app clears its cookies now"])
        # This app took its own marker as seen: no watcher clears it a second time.
        time.sleep(2)
        self.assertNotIn("signed out elsewhere", "\n".join(ss.signin_lines(app)))
        self.assert_clean_streams(app)
        self.finish(app)

    def test_shared_signin_off(self):
        ss.store_text(ss.record_json())
        os.rmdir(self.directory)
        app = self.run_plan([
            ["velto_signin_state", {}], ["velto_signin_mint", {"access": ss.ACCESS}],
            ["velto_signin_share", {"ticket": ss.TICKET}], ["velto_signin_forget", {}],
            {"stage": "go"}, ["velto_signin_forget_here", {}],
        ], env={"VELTO_SHARED_SIGNIN": "0"})
        wait_until(lambda: len([r for r in self.panel.inbox.all("step")]) >= 4, timeout=20,
                   what="the first four answers")
        steps = sorted(self.panel.inbox.all("step"), key=lambda r: r["index"])
        self.assertEqual([s["result"] for s in steps[:4]],
                         [ok({"signed_in": False}), ok(False), ok(False), ok(False)])
        self.stages.open("go")
        wait_until(lambda: len(self.loads) >= 2, timeout=15, what="the navigation after forget")
        self.assertNotIn(ss.SESSION_COOKIE, self.loads[1].header("Cookie") or "")
        self.assertFalse(os.path.exists(self.directory), "a lock or marker was written")
        self.assertEqual(ss.stored_text(), ss.record_json())
        self.assertEqual(ss.signin_lines(app), ["[velto-signin] start: off",
                                                "[velto-signin] forget: this app clears its cookies now"])
        self.finish(app)

    def test_pages_that_are_not_the_own_page_get_no(self):
        # The main window on the secondary host, which the access list admits.
        address = self.site.url("/app/run", host="127.0.0.1")
        plan = [
            ["velto_signin_state", {}], ["velto_signin_mint", {"access": ss.ACCESS}],
            ["velto_signin_share", {"ticket": ss.TICKET}], ["velto_signin_forget_here", {}],
            ["velto_signin_mint", {}], ["velto_signin_forget", {}],
        ]
        self.site.route("/app/gorvane", html(
            "<script>location.href = " + json.dumps(address + "#" + json.dumps(plan)) + "</script>"))
        app = self.start_signin(self.directory, [self.builtin_address])
        results = self.done()["results"]
        self.assertEqual(results[:4], [NO, NO, NO, NO])
        self.assertTrue(results[4]["error"].startswith("invalid args `access`"), results[4])
        self.assertEqual(results[5], ok(False))
        self.assertEqual(self.site.log("POST", "/api/sso/ticket"), [])
        self.assert_clean_streams(app)
        self.finish(app)

    def test_a_secondary_window_gets_no(self):
        plan = [
            ["velto_signin_state", {}], ["velto_signin_mint", {"access": ss.ACCESS}],
            ["velto_signin_share", {"ticket": ss.TICKET}], ["velto_signin_forget_here", {}],
            ["velto_signin_forget", {}],
        ]
        opened = self.site.url("/app/run?secondary=1") + "#" + json.dumps(plan)
        app = self.run_plan([["velto_open_window", {"url": opened, "label": "velto-battle-s"}]])
        results = self.report(
            "done", where=lambda r: r["href"].split("#")[0].endswith("secondary=1"))["results"]
        self.assertEqual(results[:4], [NO, NO, NO, NO])
        # Forget applies no own-page test: any admitted page signs out everywhere.
        self.assertEqual(results[4], ok(False))
        self.assertEqual(self.site.log("POST", "/api/sso/ticket"), [])
        self.assert_clean_streams(app)
        self.finish(app)

    def test_forget_here_while_the_lock_is_held_is_busy(self):
        ss.store_text(ss.record_json())
        ss.hold_lock(self.directory)
        app = self.run_plan([["velto_signin_forget_here", {}]])
        done = self.done()
        self.assertEqual(done["results"], [{"ok": False, "error": "busy", "type": "string"}])
        self.assertEqual(len(self.loads), 1, "it navigated after a failed forget")
        self.assertEqual(ss.stored_text(), ss.record_json())
        self.assertNotIn("[velto-signin] forget: this app clears its cookies now",
                         ss.signin_lines(app))
        self.finish(app)


if __name__ == "__main__":
    main()
