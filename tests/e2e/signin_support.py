"""The shared sign-in as the e2e tests drive it: the shared record in the session's
Secret Service (read and written from outside, as another application would), the
sign-in API's routes on the panel's own site, and the secrets every stream is searched
for."""

import json
import os
import subprocess
import tempfile
import time
import urllib.parse

from driver import Config, E2ETest
from panel import Reply

ATTRS = ["service", "ox.velto.desktop.signin", "username", "shared"]

USER = "user-E2E7Q"
OLD_REFRESH = "old-refresh-1234567890abcdef"
NEW_REFRESH = "new-refresh-fedcba0987654321"
ACCESS = "access-XY12XY34XY56XY78"
# "+", "/" and "=" must come percent-encoded into the session address.
TICKET = "tk+/=TICKET-0123456789"
SESSION_COOKIE = "velto_session"
SECRETS = (USER, OLD_REFRESH, NEW_REFRESH, ACCESS, TICKET, urllib.parse.quote(TICKET, safe=""))


def record_json(user=USER, refresh=OLD_REFRESH, updated_at=5):
    return json.dumps(
        {"v": 1, "user_id": user, "refresh_token": refresh, "updated_at": updated_at},
        separators=(",", ":"),
    )


def store_text(text):
    subprocess.run(["secret-tool", "store", "--label=velto", *ATTRS], input=text.encode(),
                   check=True, timeout=10)


def stored_text():
    """The entry's text, or None when there is none."""
    done = subprocess.run(["secret-tool", "lookup", *ATTRS], capture_output=True, timeout=10)
    return done.stdout.decode() if done.returncode == 0 else None


def stored_record():
    text = stored_text()
    return json.loads(text) if text else None


def clear_store():
    subprocess.run(["secret-tool", "clear", *ATTRS], capture_output=True, timeout=10)


def lock_keyring():
    subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
         "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
         "['/org/freedesktop/secrets/collection/login']"],
        check=True, capture_output=True, timeout=10)


def unlock_keyring():
    """A daemon that replaces the session's opens the keyring with its password again."""
    subprocess.run("printf pw | gnome-keyring-daemon --replace --unlock --components=secrets "
                   "--daemonize >/dev/null 2>&1", shell=True, check=True, timeout=10)
    end = time.monotonic() + 5
    while time.monotonic() < end:
        probe = subprocess.run(["secret-tool", "search", "--all", *ATTRS], capture_output=True,
                               timeout=10, stdin=subprocess.DEVNULL)
        if b"locked = false" in probe.stdout or probe.returncode == 1:
            return
        time.sleep(0.05)


def program_env(cert, directory):
    """What a run needs for the sign-in: libcurl trusts the test certificate through
    SSL_CERT_FILE (WebKit has it compiled in), and the sign-in directory."""
    return {"SSL_CERT_FILE": cert, "SSL_CERT_DIR": None, "NO_PROXY": "127.0.0.1,localhost",
            "no_proxy": "127.0.0.1,localhost", "VELTO_SIGNIN_DIR": directory}


class SigninTest(E2ETest):
    """A run on the session's shared store, emptied before and after each test, whose
    program gets the sign-in environment."""

    foreign = False

    def setUp(self):
        super().setUp()
        clear_store()
        self.addCleanup(clear_store)

    def start_signin(self, directory, args=(), env=None):
        return self.start(args, env={**program_env(Config.cert, directory), **(env or {})})


def signin_dir():
    """A private sign-in directory for one or more runs."""
    path = tempfile.mkdtemp(prefix="e2e-signin.")
    os.chmod(path, 0o700)
    return path


def hold_lock(directory):
    """A fresh lock file of another holder, as the ecosystem's other applications write it."""
    with open(os.path.join(directory, "device.lock"), "w") as f:
        f.write(f"{os.getpid()}\n")


def json_reply(status, value=None):
    body = b"" if value is None else json.dumps(value).encode()
    return Reply(status, {"Content-Type": "application/json"}, body)


def route_api(site, refresh=None, ticket=None, session_target="/app/gorvane"):
    """Scripts the sign-in API on `site`: the two POSTs (None leaves one unscripted, so it
    answers 404) and the session address, which sets the session cookie and leads on."""
    site.route("/api/auth/refresh", refresh or Reply(404))
    site.route("/api/sso/ticket", ticket or Reply(404))
    site.route("/api/auth/logout", Reply(204))

    def session(request):
        query = urllib.parse.parse_qs(request.query)
        nxt = query.get("next", ["/"])[0]
        return Reply(302, {"Location": nxt,
                           "Set-Cookie": f"{SESSION_COOKIE}=s-{len(query.get('ticket', [''])[0])}; "
                                         "Path=/; Secure; HttpOnly"})

    site.route("/api/sso/session", session)


def refresh_ok(refresh=NEW_REFRESH):
    return json_reply(200, {"token": ACCESS, "refreshToken": refresh})


def ticket_ok(ticket=TICKET):
    return json_reply(200, {"ticket": ticket})


def signin_lines(app):
    return [line for line in app.stderr().decode(errors="replace").splitlines()
            if line.startswith("[velto-signin] ")]


def assert_no_secret(test, *streams):
    for stream in streams:
        text = stream.decode(errors="replace") if isinstance(stream, bytes) else stream
        for secret in SECRETS:
            test.assertNotIn(secret, text, "a secret reached a captured stream")
