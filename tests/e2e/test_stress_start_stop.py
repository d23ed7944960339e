"""Starts and ends the real program a hundred times in a row on one user's folders, with
a stored shared record, so that every start runs the hand-off under the device lock.
The runs end by turns through the window manager's close and through SIGTERM; none may
leave a zombie, a lock file, a WebKit process of its own or a critical warning."""

import os
import signal
import time

import signin_support as ss
from driver import App, Config, Profile, _stat, cmdline, children, main, wait_until, zombie_children
from panel import page

RUNS = int(os.environ.get("E2E_STRESS_RUNS", "100"))
SUCCESS = "[velto-signin] start: shared session \u2192 ticket hand-off"
WEBKIT = ("WebKitWebProcess", "WebKitNetworkProcess")

PANEL_PAGE = page(
    "<p>panel</p>",
    "<script>window.addEventListener('load', () => e2e.report('ready', {href: location.href}));"
    "</script>",
)


def webkit_children(pid):
    """The program's WebKit helper processes, by pid."""
    found = []
    for child in children(pid):
        try:
            argv = cmdline(child)
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) in WEBKIT:
            found.append(child)
    return found


def gone(pid, name):
    """True once the process is gone (or a zombie that its new parent has yet to reap).
    A pid reused by another program counts as gone too."""
    stat = _stat(pid)
    if stat is None or stat[0] == "Z":
        return True
    try:
        return os.path.basename(cmdline(pid)[0]) != name
    except (OSError, IndexError):
        return True


class StartStopTest(ss.SigninTest):
    def setUp(self):
        super().setUp()
        self.site.route("/app/gorvane", PANEL_PAGE)
        self.rotations = 0

        def refresh(request):
            # A new refresh token each time, as the real API rotates it; never a secret
            # that the streams are not searched for (the prefix is).
            self.rotations += 1
            return ss.refresh_ok(f"{ss.NEW_REFRESH}-{self.rotations:04d}")

        ss.route_api(self.site, refresh, ss.ticket_ok())

    def test_a_hundred_starts_and_ends_leave_nothing_behind(self):
        ss.store_text(ss.record_json())
        profile = Profile()
        self.addCleanup(profile.remove)
        directory = ss.signin_dir()
        lock = os.path.join(directory, "device.lock")
        env = ss.program_env(Config.cert, directory)
        began = time.monotonic()
        for run in range(RUNS):
            by_close = run % 2 == 0
            with self.subTest(run=run, end="close" if by_close else "SIGTERM"):
                app = App(env=env, profile=profile).start()
                try:
                    self.panel.inbox.wait("ready", alive=app.problem, timeout=30)
                    wait_until(lambda: SUCCESS in ss.signin_lines(app), timeout=10,
                               what="the hand-off's line")
                    window = app.window()
                    helpers = {pid: os.path.basename(cmdline(pid)[0])
                               for pid in webkit_children(app.pid)}
                    self.assertTrue(helpers, "no WebKit process under the program")
                    self.assertEqual(zombie_children(app.pid), [])
                    if by_close:
                        window.wm("close")
                        self.assertEqual(app.wait_exit(10), 0)
                    else:
                        app.sent_signal = signal.SIGTERM
                        app.process.send_signal(signal.SIGTERM)
                        app.wait_exit(10)
                finally:
                    app.stop()
                app.verify_clean_end()
                ss.assert_no_secret(self, app.stderr())
                self.assertFalse(os.path.exists(lock), "the lock file was left behind")
                wait_until(lambda: all(gone(pid, name) for pid, name in helpers.items()),
                           timeout=10, what=f"the end of the WebKit processes {helpers}")
        record = ss.stored_record()
        self.assertEqual(record["user_id"], ss.USER)
        self.assertEqual(record["refresh_token"], f"{ss.NEW_REFRESH}-{self.rotations:04d}")
        self.assertEqual(self.rotations, RUNS)
        print(f"{RUNS} runs in {time.monotonic() - began:.0f} s", flush=True)


if __name__ == "__main__":
    main()
