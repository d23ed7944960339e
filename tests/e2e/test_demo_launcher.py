"""The launcher behind `make run`: it needs a display, starts the demo panel and the demo
program in a world of their own, and leaves nothing behind when the program ends or the
user presses Ctrl-C."""

import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from driver import Config, Window, _x_tool, main, wait_until

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
LAUNCHER = os.path.join(SOURCE, "tools", "demo-panel", "run")
sys.path.insert(0, os.path.join(SOURCE, "tools", "demo-panel"))
from demo_panel import DemoPanel  # noqa: E402


def port_free(port):
    # Taken means a listener: the connections of a panel just ended may wait out their
    # close on the port, and a panel binds over those as this does.
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def panel_processes():
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    if b"demo_panel.py" in f.read():
                        found.append(int(name))
            except OSError:
                pass
    return found


def demo_program_pids():
    exe = os.path.realpath(Config.demo_program)
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe") == exe:
                    found.append(int(name))
            except OSError:
                pass
    return found


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return int(f.read().rpartition(b")")[2].split()[1])
    except OSError:
        return 0


def descends_from(pid, ancestor):
    while pid > 1:
        if pid == ancestor:
            return True
        pid = parent_of(pid)
    return False


def environ_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [p.decode(errors="replace").partition("=") for p in f.read().split(b"\0") if p]
    return {k: v for k, _, v in pairs}


class Launcher:
    """One run of tools/demo-panel/run on a build tree of links to the real demo build,
    with building off, so that a test never builds and never touches the real tree's
    demo state."""

    def __init__(self, env=None, cache_type="STRING"):
        self.root = tempfile.mkdtemp(prefix="e2e-demo-run.")
        demo = os.path.join(self.root, "demo")
        os.mkdir(demo)
        for name, target in (("cert.pem", Config.demo_cert), ("key.pem", Config.demo_key),
                             ("velto-gorvane-demo", Config.demo_program)):
            os.symlink(os.path.realpath(target), os.path.join(demo, name))
        with open(os.path.join(self.root, "CMakeCache.txt"), "w") as f:
            f.write(f"VELTO_DEMO_PORT:{cache_type}={Config.demo_port}\n")
        self.demo = demo
        self.env = {**os.environ, "VELTO_DEMO_NO_BUILD": "1", **(env or {})}
        self.env = {k: v for k, v in self.env.items() if v is not None}
        self.stderr_path = os.path.join(self.root, "stderr")

    def start(self):
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen([LAUNCHER, self.root], env=self.env,
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=stderr, start_new_session=True)
        return self

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait(self, timeout=30):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            tree = subprocess.run(["ps", "-o", "pid,ppid,stat,wchan:20,args", "-g", str(self.process.pid)],
                                  capture_output=True, text=True).stdout
            raise AssertionError(f"the launcher did not end; its group:\n{tree}\noutput:\n"
                                 f"{self.stderr()}") from None

    def kill(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(5)
        for pid in demo_program_pids() + panel_processes():
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.root, ignore_errors=True)

    def window(self):
        def found():
            if self.process.poll() is not None:
                raise AssertionError(f"the launcher ended early ({self.process.returncode}):\n"
                                     f"{self.stderr()}")
            for pid in demo_program_pids():
                if not descends_from(pid, self.process.pid):
                    continue  # another run's, ending
                out = _x_tool("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
                if out.split():
                    return pid, Window(int(out.split()[0]))
            return None

        return wait_until(found, 30, "the demo program's window")


class LauncherTest(unittest.TestCase):
    def test_without_a_display_it_says_so_in_one_line_and_starts_nothing(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        for argv in ([LAUNCHER, "/nonexistent"], ["make", "-s", "-C", SOURCE, "run", "BUILD=/nonexistent"]):
            with self.subTest(argv=argv[0]):
                done = subprocess.run(argv, env=env, capture_output=True, timeout=30,
                                      stdin=subprocess.DEVNULL)
                lines = done.stderr.decode().splitlines() + done.stdout.decode().splitlines()
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("display", lines[0])
        self.assertEqual(panel_processes(), [])

    def run_to_window(self, **options):
        launcher = Launcher(**options).start()
        self.addCleanup(launcher.kill)
        pid, window = launcher.window()
        wait_until(lambda: window.title == "Velto gorvane", 20, "the window title")
        return launcher, pid, window

    def assert_nothing_left(self, launcher):
        wait_until(lambda: not panel_processes() and not demo_program_pids(), 10,
                   "the panel and the program to end")
        self.assertTrue(port_free(Config.demo_port), "the panel's port is still taken")

    def test_the_program_runs_on_the_panel_in_a_world_of_its_own(self):
        launcher, pid, window = self.run_to_window()
        context = ssl.create_default_context(cafile=Config.demo_cert)
        with urllib.request.urlopen(f"https://localhost:{Config.demo_port}/app/gorvane",
                                    context=context, timeout=10) as reply:
            self.assertEqual(reply.status, 200)
        env = environ_of(pid)
        self.assertEqual(env.get("XDG_DATA_HOME"), os.path.join(launcher.demo, "data"))
        self.assertEqual(env.get("VELTO_SIGNIN_DIR"), os.path.join(launcher.demo, "signin"))
        self.assertEqual(env.get("SSL_CERT_FILE"), os.path.join(launcher.demo, "cert.pem"))
        self.assertNotEqual(env.get("DBUS_SESSION_BUS_ADDRESS"), os.environ["DBUS_SESSION_BUS_ADDRESS"],
                            "the demo must not use the session's keyring")
        for name in ("data", "signin"):
            self.assertEqual(os.stat(os.path.join(launcher.demo, name)).st_mode & 0o777, 0o700, name)
        wait_until(lambda: os.path.isdir(os.path.join(launcher.demo, "data", "io.velto.desktop.gorvane")),
                   10, "the demo's data folder")
        self.assertFalse(os.path.exists(os.path.join(os.environ["XDG_DATA_HOME"], "io.velto.desktop.gorvane")))
        self.assertIn("[velto-signin] start: own sign-in (no-record)", launcher.stderr())

        subprocess.run([Config.wmctl, "close", str(window.id)], check=True, timeout=10)
        self.assertEqual(launcher.wait(), 0, launcher.stderr())
        self.assert_nothing_left(launcher)

    def test_the_port_is_read_whatever_its_cache_type(self):
        # A port given to CMake without a type is cached as UNINITIALIZED.
        launcher, _, window = self.run_to_window(cache_type="UNINITIALIZED")
        subprocess.run([Config.wmctl, "close", str(window.id)], check=True, timeout=10)
        self.assertEqual(launcher.wait(), 0, launcher.stderr())
        self.assert_nothing_left(launcher)

    def test_ctrl_c_or_a_term_ends_the_program_and_the_panel(self):
        cases = (
            # What a terminal sends its foreground group.
            ("Ctrl-C", lambda pid: os.killpg(pid, signal.SIGINT), 130),
            # The launcher alone, as a process manager or `kill` would.
            ("TERM", lambda pid: os.kill(pid, signal.SIGTERM), 143),
        )
        for name, send, code in cases:
            with self.subTest(name):
                launcher, _, _ = self.run_to_window()
                send(launcher.process.pid)
                self.assertEqual(launcher.wait(), code, launcher.stderr())
                self.assert_nothing_left(launcher)


class PanelPortTest(unittest.TestCase):
    def test_a_taken_port_gives_way_to_a_free_one(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            with DemoPanel(Config.demo_cert, Config.demo_key, port) as panel:
                self.assertNotEqual(panel.port, port)
                self.assertGreater(panel.port, 0)
        with DemoPanel(Config.demo_cert, Config.demo_key, port) as panel:
            self.assertEqual(panel.port, port, "a free port is kept")


if __name__ == "__main__":
    main()
