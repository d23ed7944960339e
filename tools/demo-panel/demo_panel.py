#!/usr/bin/env python3
"""The demo panel: a small panel of our own on loopback HTTPS, so that the demo build
of the program has something to show where the real panel cannot be reached.

It serves the demo page at /app/gorvane (the program's start address), the secondary
window's page at /app/battle, a harmless demo installer, and a mock of the sign-in API
that behaves like the real one towards the program: access tokens come from the demo
page's own sign-in (/api/demo/login), tickets are one-time, refresh tokens rotate.

Run as a program it prints "port N" on its first line once it listens, and serves
until it is sent SIGTERM or SIGINT.
"""

import argparse
import json
import os
import secrets
import signal
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "loopback"))
from https_site import Inbox, Reply, Site  # noqa: E402

PAGES = os.path.join(HERE, "page")
INSTALLER = os.path.join(HERE, "velto-demo.AppImage")
SESSION_COOKIE = "velto_demo_session"
ACCESS, REFRESH, TICKET = "demo-access-", "demo-refresh-", "demo-ticket-"
USER_ID = "demo-user"


def _json(status, value=None):
    body = b"" if value is None else json.dumps(value).encode()
    return Reply(status, {"Content-Type": "application/json"}, body)


def _body(request):
    try:
        value = json.loads(request.body or b"{}")
    except ValueError:
        return {}
    return value if isinstance(value, dict) else {}


def _local_path(value):
    """`value` when it is a path on this origin, else the start page."""
    if not value.startswith("/") or value.startswith("//") or value.startswith("/\\"):
        return "/app/gorvane"
    return value


class SigninApi:
    """The sign-in API's side of the program's calls, with one demo user."""

    def __init__(self):
        self._lock = threading.Lock()
        self._access = set()
        self._tickets = set()
        self.calls = []  # (method, path) in arrival order

    def _new(self, prefix, into=None):
        value = prefix + secrets.token_hex(16)
        if into is not None:
            into.add(value)
        return value

    def _log(self, request):
        with self._lock:
            self.calls.append((request.method, request.path))

    def login(self, request):
        """The page's own sign-in: what the real panel's login form would give it."""
        self._log(request)
        with self._lock:
            return _json(200, {"token": self._new(ACCESS, self._access)})

    def ticket(self, request):
        self._log(request)
        bearer = (request.header("Authorization") or "").removeprefix("Bearer ")
        with self._lock:
            if bearer not in self._access:
                return _json(401, {"error": "unknown access token"})
            return _json(200, {"ticket": self._new(TICKET, self._tickets)})

    def _take_ticket(self, ticket):
        with self._lock:
            if ticket not in self._tickets:
                return False
            self._tickets.discard(ticket)
            return True

    def client_session(self, request):
        self._log(request)
        if not self._take_ticket(str(_body(request).get("ticket", ""))):
            return _json(401, {"error": "unknown ticket"})
        with self._lock:
            return _json(200, {"user": {"id": USER_ID}, "token": self._new(ACCESS, self._access),
                               "refreshToken": self._new(REFRESH)})

    def refresh(self, request):
        # A record kept in the demo keyring from an earlier run is honoured: the demo
        # server keeps no state between runs.
        self._log(request)
        token = _body(request).get("refreshToken")
        if not isinstance(token, str) or not token.startswith(REFRESH):
            return _json(401, {"error": "unknown refresh token"})
        with self._lock:
            return _json(200, {"token": self._new(ACCESS, self._access),
                               "refreshToken": self._new(REFRESH)})

    def logout(self, request):
        self._log(request)
        return Reply(204)

    def session(self, request):
        """The ticket's landing address: sets the panel's session cookie and leads on."""
        self._log(request)
        query = urllib.parse.parse_qs(request.query)
        if not self._take_ticket(query.get("ticket", [""])[0]):
            return Reply(400, {"Content-Type": "text/plain"}, "unknown ticket")
        return Reply(302, {"Location": _local_path(query.get("next", ["/"])[0]),
                           "Set-Cookie": f"{SESSION_COOKIE}=1; Path=/; Secure; HttpOnly"})


class DemoPanel:
    """The demo panel on `port` (a free one when it is 0 or taken).

    `drive_script`, tests only, is served at /demo/drive.js and loaded at the end of
    the demo page.
    """

    def __init__(self, cert, key, port=0, drive_script=None):
        self.inbox = Inbox()
        self.api = SigninApi()
        self._drive_script = drive_script
        try:
            self.site = Site("demo", cert, key, port, self.inbox)
        except OSError:
            if port == 0:
                raise
            self.site = Site("demo", cert, key, 0, self.inbox)
        self.port = self.site.port
        routes = {
            "/app/gorvane": lambda r: self._page("gorvane.html"),
            "/app/battle": lambda r: self._page("battle.html"),
            "/demo/velto-demo.AppImage": lambda r: self._file(INSTALLER, "application/octet-stream"),
            "/demo/drive.js": self._drive,
            "/favicon.ico": Reply(204),
            "/api/demo/login": self.api.login,
            "/api/sso/ticket": self.api.ticket,
            "/api/sso/client-session": self.api.client_session,
            "/api/sso/session": self.api.session,
            "/api/auth/refresh": self.api.refresh,
            "/api/auth/logout": self.api.logout,
        }
        for path, reply in routes.items():
            self.site.route(path, reply)

    def _file(self, path, kind):
        # Read on every request, so that an edited page shows on the next reload.
        try:
            with open(path, "rb") as f:
                return Reply(200, {"Content-Type": kind}, f.read())
        except OSError as error:
            return Reply(404, {"Content-Type": "text/plain"}, f"{os.path.basename(path)}: {error.strerror}")

    def _page(self, name):
        reply = self._file(os.path.join(PAGES, name), "text/html; charset=utf-8")
        if self._drive_script is not None:
            reply.body = reply.body.replace(b"</body>", b"<script src='/demo/drive.js'></script></body>", 1)
        return reply

    def _drive(self, request):
        if self._drive_script is None:
            return Reply(404, {"Content-Type": "text/plain"}, "no drive script")
        return Reply(200, {"Content-Type": "text/javascript"}, self._drive_script)

    def url(self, path):
        return self.site.url(path)

    def close(self):
        self.site.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=0, help="the port to try first")
    args = parser.parse_args()
    done = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: done.set())
    with DemoPanel(args.cert, args.key, args.port) as panel:
        print(f"port {panel.port}", flush=True)
        while not done.wait(0.2):
            pass


if __name__ == "__main__":
    main()
