"""Starts the real program under the session's display and looks at it from outside.

The program's window is found by its process id and read with xprop and xwininfo,
as the window manager sees it; window-manager requests go through xdotool and the
small `wmctl` helper built next to the tests. Every program ends by its process id,
and a run fails when the program died of a signal it was not sent, or wrote a GLib
or GTK critical warning.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import panel as panel_mod  # noqa: E402

WINDOW_TIMEOUT = 20.0
LOCALE_VARS = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")
CRITICAL = re.compile(rb"\b[A-Za-z]+(?:-[A-Za-z]+)*-CRITICAL \*\*")


class Config:
    program = None
    port = None
    cert = None
    key = None
    wmctl = None
    # The demo build and its panel's port, certificate and key (tools/demo-panel).
    demo_program = None
    demo_port = None
    demo_cert = None
    demo_key = None


def main():
    """Runs a test file's tests with the paths that CTest passes on the command line."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--port", required=True, type=int)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--wmctl", required=True)
    parser.add_argument("--demo-program")
    parser.add_argument("--demo-port", type=int)
    parser.add_argument("--demo-cert")
    parser.add_argument("--demo-key")
    known, rest = parser.parse_known_args()
    for name, value in vars(known).items():
        setattr(Config, name, value)
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)


def _x_tool(*argv, check=True):
    env = dict(os.environ, LC_ALL="C.UTF-8")
    done = subprocess.run(argv, capture_output=True, env=env, timeout=10)
    if check and done.returncode != 0:
        raise AssertionError(f"{argv[0]} failed: {done.stderr.decode(errors='replace').strip()}")
    return done.stdout.decode("utf-8", errors="replace")


def _xprop_text(value):
    """The text of an xprop string value, whether it printed it as UTF-8 or as octal escapes."""
    value = value.strip()
    if value.startswith('"') and value.endswith('"'):
        value = value[1:-1]
    raw = bytearray()
    i = 0
    data = value.encode("utf-8")
    while i < len(data):
        if data[i : i + 1] == b"\\" and re.match(rb"[0-7]{3}", data[i + 1 : i + 4]):
            raw.append(int(data[i + 1 : i + 4], 8))
            i += 4
        elif data[i : i + 1] == b"\\" and i + 1 < len(data):
            raw.append(data[i + 1])
            i += 2
        else:
            raw.append(data[i])
            i += 1
    return raw.decode("utf-8")


class Window:
    """The program's top-level X window (the client window inside the WM's frame)."""

    def __init__(self, wid):
        self.id = wid

    def prop(self, name):
        out = _x_tool("xprop", "-id", str(self.id), "-notype", name)
        _, _, value = out.partition("=")
        if not value and ":" in out:
            _, _, value = out.partition(":")
        return value.strip()

    @property
    def title(self):
        return _xprop_text(self.prop("_NET_WM_NAME"))

    @property
    def state(self):
        return {s.strip() for s in self.prop("_NET_WM_STATE").split(",") if s.strip()}

    @property
    def maximized(self):
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.state

    def geometry(self):
        """Client size and absolute position, and whether it is viewable."""
        out = _x_tool("xwininfo", "-id", str(self.id))

        def field(label):
            return re.search(rf"{label}:\s+(\S+)", out).group(1)

        return {
            "x": int(field("Absolute upper-left X")),
            "y": int(field("Absolute upper-left Y")),
            "width": int(field("Width")),
            "height": int(field("Height")),
            "viewable": field("Map State") == "IsViewable",
        }

    def size(self):
        g = self.geometry()
        return g["width"], g["height"]

    def min_size_hint(self):
        """The program's minimum size from WM_NORMAL_HINTS, or None."""
        out = _x_tool("xprop", "-id", str(self.id), "WM_NORMAL_HINTS")
        found = re.search(r"program specified minimum size: (\d+) by (\d+)", out)
        return (int(found.group(1)), int(found.group(2))) if found else None

    def wm(self, action):
        subprocess.run([Config.wmctl, action, str(self.id)], check=True, timeout=10)

    def resize(self, width, height):
        _x_tool("xdotool", "windowsize", str(self.id), str(width), str(height))

    def click(self, x, y):
        _x_tool("xdotool", "mousemove", "--window", str(self.id), str(x), str(y), "click", "1")


def wait_until(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = predicate()
        if last:
            return last
        time.sleep(0.05)
    raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what} (last: {last!r})")


def wait_equal(read, expected, timeout=10.0, what="value"):
    """Waits until `read()` gives `expected`; the failure shows the last value read."""
    seen = []

    def check():
        seen[:] = [read()]
        return seen[0] == expected

    try:
        wait_until(check, timeout, what)
    except AssertionError:
        raise AssertionError(f"{what}: expected {expected!r}, last read {seen[0]!r}") from None


class Profile:
    """A user's folders for one or more runs: HOME and the XDG data, cache and config homes."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="e2e-profile.")
        self.home = os.path.join(self.root, "home")
        self.data = os.path.join(self.root, "data")
        self.cache = os.path.join(self.root, "cache")
        self.config = os.path.join(self.root, "config")
        for path in (self.home, self.data, self.cache, self.config):
            os.makedirs(path)

    def env(self):
        return {
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": self.cache,
            "XDG_CONFIG_HOME": self.config,
        }

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class App:
    """One run of the program."""

    def __init__(self, args=(), env=None, profile=None, program=None):
        self.program = program or Config.program
        self.profile = profile or Profile()
        self.args = list(args)
        base = {k: v for k, v in os.environ.items() if k not in LOCALE_VARS}
        base.update(self.profile.env())
        for name, value in (env or {}).items():
            if value is None:
                base.pop(name, None)
            else:
                base[name] = value
        self.env = base
        self.process = None
        self.sent_signal = None
        self._stderr_path = os.path.join(self.profile.root, f"stderr.{time.monotonic_ns()}")
        self.started_at = None

    def start(self):
        self._stderr = open(self._stderr_path, "wb")
        self.started_at = time.monotonic()
        self.started_at_epoch = time.time()
        self.process = subprocess.Popen(
            [self.program, *self.args],
            env=self.env,
            stdin=subprocess.DEVNULL,
            stdout=self._stderr,
            stderr=self._stderr,
        )
        return self

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        with open(self._stderr_path, "rb") as f:
            return f.read()

    def problem(self):
        """Why the program cannot be expected to answer any more, or None."""
        code = self.process.poll()
        if code is None:
            return None
        return f"the program ended early ({describe_exit(code)}); output:\n{self.stderr_tail()}"

    def stderr_tail(self, lines=25):
        return "\n".join(self.stderr().decode(errors="replace").splitlines()[-lines:])

    def windows(self):
        out = _x_tool("xdotool", "search", "--onlyvisible", "--pid", str(self.pid), check=False)
        return [Window(int(w)) for w in out.split()]

    def window(self, timeout=WINDOW_TIMEOUT):
        """The program's one visible window, once it is mapped."""

        def found():
            problem = self.problem()
            if problem:
                raise AssertionError(problem)
            return self.windows()

        windows = wait_until(found, timeout, f"a visible window of pid {self.pid}")
        if len(windows) != 1:
            raise AssertionError(f"expected one visible window, found {len(windows)}")
        return windows[0]

    def wait_exit(self, timeout=10.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout:.0f} s") from None

    def stop(self):
        """Ends the program by its pid, if it still runs; gives its exit status."""
        if self.process.poll() is None:
            self.sent_signal = signal.SIGTERM
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.sent_signal = signal.SIGKILL
                self.process.kill()
                self.process.wait(5)
        self._stderr.close()
        return self.process.returncode

    def verify_clean_end(self):
        """Fails when the program died of a signal of its own, or wrote a critical warning or a
        sanitizer's report."""
        code = self.process.returncode
        if code is not None and code < 0 and -code != self.sent_signal:
            raise AssertionError(f"the program crashed ({describe_exit(code)}):\n{self.stderr_tail()}")
        output = self.stderr()
        report = re.search(rb"ERROR: (?:AddressSanitizer|LeakSanitizer)|runtime error:", output)
        if report:
            start = output.rfind(b"\n", 0, report.start()) + 1
            text = output[start:start + 4000].decode(errors="replace")
            raise AssertionError(f"a sanitizer reported:\n{text}")
        criticals = [line for line in output.splitlines() if CRITICAL.search(line)]
        if criticals:
            raise AssertionError(
                "the program wrote critical warnings:\n"
                + "\n".join(line.decode(errors="replace") for line in criticals[:10])
            )


def describe_exit(code):
    if code < 0:
        try:
            return f"signal {signal.Signals(-code).name}"
        except ValueError:
            return f"signal {-code}"
    return f"exit code {code}"


class E2ETest(unittest.TestCase):
    """A panel on the app host's port (and a foreign site) for each test, and program runs
    that are ended and checked when the test ends."""

    foreign = True

    def setUp(self):
        self.panel = panel_mod.Panel(Config.cert, Config.key, Config.port, foreign=self.foreign)
        self.addCleanup(self.panel.close)
        self.site = self.panel.app
        self._current = None

    @property
    def builtin_address(self):
        return f"https://localhost:{Config.port}/app/gorvane?standalone=1&sv=1.0.0.2"

    def start(self, args=(), env=None, profile=None):
        app = App(args, env, profile)
        if profile is None:
            self.addCleanup(app.profile.remove)
        app.start()
        self.addCleanup(app.verify_clean_end)
        self.addCleanup(app.stop)
        self._current = app
        return app

    def report(self, kind, where=None, timeout=panel_mod.REPORT_TIMEOUT, app=None):
        app = app or self._current
        try:
            return self.panel.inbox.wait(kind, where, timeout, alive=app.problem if app else None)
        except AssertionError as error:
            sites = [self.panel.app] + ([self.panel.foreign] if self.panel.foreign else [])
            seen = [r for site in sites for r in site.log()]
            seen.sort(key=lambda r: r.time)
            output = app.stderr_tail(15) if app else ""
            raise AssertionError(f"{error}\nrequests: {seen[-12:]}\nprogram output:\n{output}") from None

    def finish(self, app):
        """Ends a run now (not at cleanup) and checks how it ended."""
        app.stop()
        app.verify_clean_end()


# Speech, processes and the program's further windows.

SPEECH_PROGRAM = "spd-say"

# Each call leaves one file named by the time and pid, so that names sort in call
# order; it is written aside and renamed, so a reader never sees half a call.
_RECORDING_SPD_SAY = """#!/bin/sh
f=%(log)s/$(date +%%s%%N).$$
{ [ $# -eq 0 ] || printf '%%s\\n' "$@"; } > "$f.part" && mv "$f.part" "$f"
"""


def path_without(program, path=None):
    """The PATH entries (of `path`, else this process's) in which `program` is not found."""
    entries = (path if path is not None else os.environ.get("PATH", "")).split(os.pathsep)
    return [d for d in entries if d and not os.access(os.path.join(d, program), os.X_OK)]


class FakeSpeech:
    """A recording `spd-say` in a folder of its own, first on the program's PATH.

    The real `which` is linked into the folder too, so that the probe finds the fake
    even where the PATH that is left without speech has no `which` either.
    """

    def __init__(self, root, installed=True):
        self.bin = os.path.join(root, "speech-bin")
        self.log = os.path.join(root, "speech-log")
        os.makedirs(self.bin)
        os.makedirs(self.log)
        which = shutil.which("which")
        if which is None:
            raise AssertionError("no `which` on this machine")
        os.symlink(os.path.realpath(which), os.path.join(self.bin, "which"))
        if installed:
            self.install()

    def path(self):
        return os.pathsep.join([self.bin, *path_without(SPEECH_PROGRAM)])

    def install(self):
        target = os.path.join(self.bin, SPEECH_PROGRAM)
        with open(target + ".new", "w") as f:
            f.write(_RECORDING_SPD_SAY % {"log": self.log})
        os.chmod(target + ".new", 0o755)
        os.rename(target + ".new", target)

    def calls(self):
        """Every call so far, in order, each the list of its arguments."""
        names = [n for n in os.listdir(self.log) if not n.endswith(".part")]
        names.sort(key=lambda n: tuple(int(part) for part in n.split(".")))
        calls = []
        for name in names:
            with open(os.path.join(self.log, name), encoding="utf-8") as f:
                calls.append(f.read().split("\n")[:-1])
        return calls


def _stat(pid):
    """(state, parent pid) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read().decode(errors="replace")
    except OSError:
        return None
    fields = text.rpartition(")")[2].split()
    return fields[0], int(fields[1])


def processes():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def children(pid):
    """The pids of `pid`'s children, with their states ("Z" for a zombie)."""
    found = {}
    for child in processes():
        stat = _stat(child)
        if stat and stat[1] == pid:
            found[child] = stat[0]
    return found


def zombie_children(pid):
    return [child for child, state in children(pid).items() if state == "Z"]


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [arg.decode("utf-8", errors="surrogateescape") for arg in f.read().split(b"\0")[:-1]]


def _environ(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            pairs = f.read().split(b"\0")
    except OSError:
        return {}
    return dict(p.decode(errors="replace").partition("=")[::2] for p in pairs if p)


def program_copies(app):
    """Other running copies of the program that this run started: the same executable
    with this run's HOME, wherever they sit in the process tree."""
    exe = os.path.realpath(app.program)
    home = app.env.get("HOME")
    found = []
    for pid in processes():
        if pid == app.pid:
            continue
        try:
            if os.readlink(f"/proc/{pid}/exe") != exe:
                continue
        except OSError:
            continue  # gone, a zombie, or not ours to read
        if _environ(pid).get("HOME") == home:
            found.append(pid)
    return found


def end_process(pid, timeout=5.0):
    """Ends a process by its pid: SIGTERM, then SIGKILL. It may stay a zombie."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            stat = _stat(pid)
            if stat is None or stat[0] == "Z":
                return
            time.sleep(0.05)


def frame_extents(window):
    """The window manager's frame around the window: (left, right, top, bottom)."""
    found = re.findall(r"\d+", window.prop("_NET_FRAME_EXTENTS"))
    return tuple(int(n) for n in found) if len(found) == 4 else (0, 0, 0, 0)


def active_window():
    out = _x_tool("xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW")
    found = re.search(r"0x[0-9a-fA-F]+", out)
    return int(found.group(0), 16) if found else None


def screen_size():
    width, height = _x_tool("xdotool", "getdisplaygeometry").split()
    return int(width), int(height)


def centring_error(window):
    """How far the window's centre lies from the screen's, in pixels, per axis, less
    what the frame's extents can account for (the frame, not the client, may be the
    thing centred)."""
    g = window.geometry()
    left, right, top, bottom = frame_extents(window)
    screen_w, screen_h = screen_size()
    dx = abs(g["x"] + g["width"] / 2 - screen_w / 2)
    dy = abs(g["y"] + g["height"] / 2 - screen_h / 2)
    return max(0.0, dx - max(left, right)), max(0.0, dy - max(top, bottom))


def activate(window):
    """Asks the window manager to make the window the active one, as a click would."""
    _x_tool("xdotool", "windowactivate", "--sync", str(window.id))


def move(window, x, y):
    _x_tool("xdotool", "windowmove", "--sync", str(window.id), str(x), str(y))
