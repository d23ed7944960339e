"""The sign-out watchers: two real programs on one sign-in directory and one Secret
Service, each with its own data folder. A sign-out in one of them, or from a shell,
clears the other's web data and returns it to its start address."""

import os
import subprocess
import threading
import time

import signin_support as ss
from driver import Config, activate, active_window, main, wait_until
from panel import Reply, Stages, staged_page

ELSEWHERE = ("[velto-signin] signed out elsewhere: clearing this app's cookies and showing "
             "the sign-in wall")

PAGE = staged_page(
    "",
    """<script>
window.addEventListener('load', async () => {
  const who = new URLSearchParams(location.search).get('who');
  await e2e.report('ready', { who: who, href: location.href });
  if (who === 'forgets') {
    await e2e.stage('forget');
    await window.__FRAMEKIT__.core.invoke('velto_signin_forget_here');
  }
});
</script>""",
)


class WatchersTest(ss.SigninTest):
    def setUp(self):
        super().setUp()
        self.stages = Stages(self.site)
        self.loads = {}
        self.lock = threading.Lock()

        def gorvane(request):
            who = request.query.split("who=")[-1] if "who=" in request.query else "builtin"
            with self.lock:
                self.loads.setdefault(who, []).append(request)
                first = len(self.loads[who]) == 1
            headers = {"Content-Type": "text/html; charset=utf-8"}
            if first:
                headers["Set-Cookie"] = f"{ss.SESSION_COOKIE}={who}; Path=/; Secure"
            return Reply(200, headers, PAGE.encode())

        self.site.route("/app/gorvane", gorvane)
        ss.route_api(self.site)
        self.directory = ss.signin_dir()

    def address(self, who):
        return self.builtin_address + "&who=" + who

    def launch(self, who, env=None):
        app = self.start_signin(self.directory, [self.address(who)], env)
        self.report("ready", where=lambda r: r["who"] == who)
        return app

    def load_count(self, who):
        with self.lock:
            return len(self.loads.get(who, []))

    def elsewhere_lines(self, app):
        return [l for l in ss.signin_lines(app) if l == ELSEWHERE]

    def assert_answered_once(self, app, who, since):
        """The window came back to its start address, without its old cookie, once."""
        wait_until(lambda: self.load_count(who) >= 2, timeout=10, what=f"{who} reloaded")
        # The watcher looks every 1.5 s: well under 5 s, and far from 15 s.
        self.assertLess(time.monotonic() - since, 5.0)
        with self.lock:
            following = self.loads[who][1]
        self.assertEqual(following.query, f"standalone=1&sv=1.0.0.2&who={who}")
        self.assertNotIn(ss.SESSION_COOKIE, following.header("Cookie") or "",
                         "the reload carried the old session cookie")
        time.sleep(2)  # more checks of both watchers come and find nothing new
        self.assertEqual(len(self.elsewhere_lines(app)), 1)
        self.assertEqual(self.load_count(who), 2)

    def signout_switch(self):
        done = subprocess.run(
            [Config.program, "--velto-signout"], capture_output=True, timeout=30,
            env={**{k: v for k, v in os.environ.items() if k != "DISPLAY"},
                 **{k: v for k, v in ss.program_env(Config.cert, self.directory).items()
                    if v is not None}})
        self.assertEqual(done.returncode, 0, done.stderr)
        ss.assert_no_secret(self, done.stdout, done.stderr)
        return done.stdout.decode()

    def test_forget_here_in_one_program_signs_the_other_out(self):
        ss.store_text(ss.record_json())
        forgets = self.launch("forgets")
        other = self.launch("other")
        since = time.monotonic()
        self.stages.open("forget")
        self.assert_answered_once(other, "other", since)
        self.assertEqual(self.elsewhere_lines(forgets), [], "it answered its own sign-out again")
        self.assertIsNone(ss.stored_record())
        for app in (forgets, other):
            ss.assert_no_secret(self, app.stderr(), app.window().title)
        self.finish(forgets)
        self.finish(other)

    def test_the_signout_switch_signs_every_program_out(self):
        # A sign-out made before the programs started is never answered by them.
        self.assertEqual(self.signout_switch(), "shared sign-in: signed out (no record)\n")
        one = self.launch("one")
        two = self.launch("two")
        off = self.launch("off", env={"VELTO_SHARED_SIGNIN": "0"})
        time.sleep(2)
        self.assertEqual(self.elsewhere_lines(one) + self.elsewhere_lines(two), [])
        ss.store_text(ss.record_json())
        since = time.monotonic()
        self.assertEqual(self.signout_switch(), "shared sign-in: signed out (record removed)\n")
        self.assert_answered_once(one, "one", since)
        self.assert_answered_once(two, "two", since)
        # With shared sign-in off at start there is no watcher at all.
        self.assertEqual(self.elsewhere_lines(off), [])
        self.assertEqual(self.load_count("off"), 1)
        for app in (one, two, off):
            ss.assert_no_secret(self, app.stderr())
            self.finish(app)

    def test_gaining_the_focus_answers_at_once(self):
        watched = self.launch("watched")
        decoy = self.launch("decoy", env={"VELTO_SHARED_SIGNIN": "0"})
        watched_window, decoy_window = watched.window(), decoy.window()
        activate(decoy_window)
        wait_until(lambda: active_window() == decoy_window.id, what="the decoy focused")
        # A first sign-out, answered by the watcher thread, shows when its checks fall.
        self.signout_switch()
        wait_until(lambda: len(self.elsewhere_lines(watched)) == 1, timeout=10,
                   what="the watcher's answer")
        phase = time.monotonic()
        # Its next check is about 1.5 s away: an answer well before that is the focus's.
        # The marker is raised by hand here, as fast as another application's sign-out.
        path = os.path.join(self.directory, "signed-out-at")
        with open(path) as f:
            raised = int(f.read().strip()) + 1
        with open(path + ".new", "w") as f:
            f.write(f"{raised}\n")
        os.rename(path + ".new", path)
        activate(watched_window)
        wait_until(lambda: len(self.elsewhere_lines(watched)) == 2, timeout=10,
                   what="the focus handler's answer")
        self.assertLess(time.monotonic() - phase, 1.2, "answered only by the next watcher check")
        time.sleep(2)
        self.assertEqual(len(self.elsewhere_lines(watched)), 2, "one sign-out answered twice")
        self.finish(watched)
        self.finish(decoy)


if __name__ == "__main__":
    main()
