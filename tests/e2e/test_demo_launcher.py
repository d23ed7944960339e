"""The launcher behind `make run`: it needs a display, starts the demo panel and the demo
program in a world of their own, and leaves nothing behind when the program ends or the
user presses Ctrl-C."""

import ctypes
import os
import select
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

from driver import Config, Window, _stat, _x_tool, cmdline, main, processes, wait_until

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
LAUNCHER = os.path.join(SOURCE, "tools", "demo-panel", "run")
PANEL = os.path.join(SOURCE, "tools", "demo-panel", "demo_panel.py")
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


def start_page_status(port):
    """The status of the demo panel's start page on `port`."""
    context = ssl.create_default_context(cafile=Config.demo_cert)
    with urllib.request.urlopen(f"https://localhost:{port}/app/gorvane", context=context,
                                timeout=10) as reply:
        return reply.status


def run_processes(root, is_kind):
    """The processes of the launcher run on `root` that `is_kind(pid, argv)` picks: those
    whose command line names a file under the run's own temporary root (the panel's
    certificate, the program's own path), wherever they now sit in the process tree. A
    panel or program of another run, a `make run` say, names another tree."""
    mark = os.path.join(root, "")
    found = []
    for pid in processes():
        try:
            argv = cmdline(pid)
            if any(arg.startswith(mark) for arg in argv) and is_kind(pid, argv):
                found.append(pid)
        except OSError:
            pass  # gone, or not ours to read
    return found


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
        self.process = None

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

    def panels(self):
        return run_processes(self.root,
                             lambda _, argv: any(os.path.basename(a) == "demo_panel.py" for a in argv))

    def programs(self):
        exe = os.path.realpath(Config.demo_program)
        return run_processes(self.root, lambda pid, _: os.readlink(f"/proc/{pid}/exe") == exe)

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(5)
        for pid in self.programs() + self.panels():
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.root, ignore_errors=True)

    def window(self):
        def found():
            if self.process.poll() is not None:
                raise AssertionError(f"the launcher ended early ({self.process.returncode}):\n"
                                     f"{self.stderr()}")
            for pid in self.programs():
                out = _x_tool("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
                if out.split():
                    return pid, Window(int(out.split()[0]))
            return None

        return wait_until(found, 30, "the demo program's window")


_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_test():
    # A test killed on its time-out leaves no bystander behind.
    if _libc.prctl(1, signal.SIGKILL, 0, 0, 0) != 0:  # PR_SET_PDEATHSIG
        raise OSError(ctypes.get_errno(), "prctl")


def _start_held(argv):
    """Starts `argv` held at its first instruction: a process of that executable that runs
    nothing (no display, panel or bus needed) until it is killed."""
    pid = os.fork()
    if pid == 0:
        try:
            _die_with_test()
            if _libc.ptrace(0, 0, None, None) == 0:  # PTRACE_TRACEME
                os.execv(argv[0], argv)
        finally:
            os._exit(127)
    _, status = os.waitpid(pid, 0)
    if not (os.WIFSTOPPED(status) and os.WSTOPSIG(status) == signal.SIGTRAP):
        raise AssertionError(f"could not start {argv[0]} held (wait status {status})")
    return pid


class Bystanders:
    """What another run on this machine keeps up while the launcher tests run, as a
    `make run` of the same build tree does: a demo panel serving on a port of its own, and
    a process of the tests' demo program. Neither is the tests' own to count or end."""

    def __init__(self):
        self.program = None
        self.panel = subprocess.Popen(["python3", PANEL, "--cert", Config.demo_cert, "--key", Config.demo_key,
                                       "--port", "0"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      start_new_session=True, preexec_fn=_die_with_test)
        try:
            ready, _, _ = select.select([self.panel.stdout], [], [], 10)
            first = self.panel.stdout.readline().split() if ready else []
            if len(first) != 2 or first[0] != b"port":
                raise AssertionError(f"the bystander panel did not start: {first!r}")
            self.port = int(first[1])
            self.program = _start_held([os.path.realpath(Config.demo_program)])
        except BaseException:
            self.end()
            raise

    def assert_up(self, test):
        ended = [name for name, pid in (("panel", self.panel.pid), ("program", self.program))
                 if (_stat(pid) or ("Z",))[0] == "Z"]
        test.assertEqual(ended, [], "the launcher test ended bystanders")
        test.assertEqual(start_page_status(self.port), 200, "the bystander panel answers")

    def end(self):
        if self.program is not None:
            os.kill(self.program, signal.SIGKILL)
            while not os.WIFSIGNALED(os.waitpid(self.program, 0)[1]):
                pass
        self.panel.kill()
        self.panel.wait(5)
        self.panel.stdout.close()


class LauncherTest(unittest.TestCase):
    def setUp(self):
        bystanders = Bystanders()
        self.addCleanup(bystanders.end)
        # Runs after every cleanup of the test's own launchers.
        self.addCleanup(bystanders.assert_up, self)

    def test_without_a_display_it_says_so_in_one_line_and_starts_nothing(self):
        # A tree the launcher could run on, were it to miss that there is no display.
        launcher = Launcher()
        self.addCleanup(launcher.kill)
        env = {k: v for k, v in launcher.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        absent = os.path.join(launcher.root, "absent")
        for argv in ([LAUNCHER, launcher.root], ["make", "-s", "-C", SOURCE, "run", f"BUILD={absent}"]):
            with self.subTest(argv=argv[0]):
                done = subprocess.run(argv, env=env, capture_output=True, timeout=30,
                                      stdin=subprocess.DEVNULL)
                lines = done.stderr.decode().splitlines() + done.stdout.decode().splitlines()
                self.assertNotEqual(done.returncode, 0)
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("display", lines[0])
        self.assertEqual(launcher.panels() + launcher.programs(), [])

    def run_to_window(self, **options):
        launcher = Launcher(**options).start()
        self.addCleanup(launcher.kill)
        pid, window = launcher.window()
        wait_until(lambda: window.title == "Velto gorvane", 20, "the window title")
        return launcher, pid, window

    def assert_nothing_left(self, launcher):
        wait_until(lambda: not launcher.panels() and not launcher.programs(), 10,
                   "the panel and the program to end")
        self.assertTrue(port_free(Config.demo_port), "the panel's port is still taken")

    def test_the_program_runs_on_the_panel_in_a_world_of_its_own(self):
        launcher, pid, window = self.run_to_window()
        self.assertEqual(start_page_status(Config.demo_port), 200)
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
