"""HTTPS sites on loopback, for the end-to-end tests and the demo panel.

One `Site` is one origin: a ThreadingHTTPServer in an SSL context, listening on
127.0.0.1 and (where the machine has it) ::1 on the same port, so that "localhost"
works whichever address the resolver gives first. Routes are scripted per path; pages
POST JSON reports to /report, which land in an `Inbox` that a site may share with
others.
"""

import errno
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

REPORT_TIMEOUT = 30.0


class Request:
    """One request as the server received it."""

    def __init__(self, site, method, target, headers, body):
        self.site = site
        self.method = method
        self.target = target
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query = parts.query
        self.headers = headers
        self.body = body
        self.time = time.monotonic()

    def header(self, name):
        return self.headers.get(name)

    def __repr__(self):
        return f"<{self.site} {self.method} {self.target}>"


class Reply:
    def __init__(self, status=200, headers=None, body=b""):
        self.status = status
        self.headers = dict(headers or {})
        self.body = body.encode() if isinstance(body, str) else body


def html(body, status=200, headers=None):
    return Reply(status, {"Content-Type": "text/html; charset=utf-8", **(headers or {})}, body)


class Inbox:
    """Reports from pages, in arrival order, shared by every site of a panel."""

    def __init__(self):
        self._cond = threading.Condition()
        self._reports = []
        self._taken = set()

    def put(self, report):
        if os.environ.get("E2E_TRACE"):
            print("report:", json.dumps(report, ensure_ascii=False), file=sys.stderr, flush=True)
        with self._cond:
            self._reports.append(report)
            self._cond.notify_all()

    def wait(self, kind, where=None, timeout=REPORT_TIMEOUT, alive=None):
        """The first untaken report of `kind` that `where` accepts; fails after timeout.

        `alive` is polled so that a program that died ends the wait at once.
        """
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for index, report in enumerate(self._reports):
                    if index in self._taken or report.get("kind") != kind:
                        continue
                    if where is None or where(report):
                        self._taken.add(index)
                        return report
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = [r.get("kind") for r in self._reports]
                    raise AssertionError(
                        f"no report {kind!r} within {timeout:.0f} s; reports so far: {seen}; "
                        f"last ones: {self._reports[-3:]}"
                    )
                if alive is not None:
                    problem = alive()
                    if problem:
                        raise AssertionError(f"waiting for report {kind!r}: {problem}")
                self._cond.wait(min(left, 0.1))

    def all(self, kind=None):
        with self._cond:
            return [r for r in self._reports if kind is None or r.get("kind") == kind]


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "e2e-panel"

    def log_message(self, *args):
        pass

    def _serve(self):
        site = self.server.site
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        request = Request(site.name, self.command, self.path, dict(self.headers.items()), body)
        site._record(request)
        reply = site._reply_for(request)
        self.send_response(reply.status)
        headers = {"Cache-Control": "no-store", **reply.headers}
        for name, value in headers.items():
            if isinstance(value, (list, tuple)):
                for item in value:
                    self.send_header(name, item)
            else:
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(reply.body)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = _serve


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, family, site, context):
        self.address_family = family
        self.site = site
        self.context = context
        super().__init__(address, _Handler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs in the handler's thread, so one slow client cannot hold
        # up the accept loop.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # a client that drops its connection is not the server's failure


class Site:
    """One origin: scripted routes, a request log, and the shared report inbox."""

    def __init__(self, name, cert, key, port, inbox, host="localhost"):
        self.name = name
        self.inbox = inbox
        self.host = host
        self.requests = []
        self._routes = {}
        self._lock = threading.Lock()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self._servers = self._listen(port, context)
        self.port = self._servers[0].server_address[1]
        self._threads = []
        for server in self._servers:
            thread = threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True)
            thread.start()
            self._threads.append(thread)

    def _listen(self, port, context):
        # A port of our own (port 0) must be free on both families; retry a few times.
        for _ in range(20):
            v4 = _Server(("127.0.0.1", port), socket.AF_INET, self, context)
            chosen = v4.server_address[1]
            try:
                v6 = _Server(("::1", chosen), socket.AF_INET6, self, context)
            except OSError as error:
                if error.errno != errno.EADDRINUSE:
                    return [v4]  # no IPv6 loopback here: 127.0.0.1 is the only answer
                v4.server_close()
                if port == 0:
                    continue
                # Another server holds ::1 on this port, and "localhost" may reach it first.
                raise
            return [v4, v6]
        raise RuntimeError("no port free on both loopback families")

    def origin(self, host=None):
        return f"https://{host or self.host}:{self.port}"

    def url(self, path, host=None):
        return self.origin(host) + path

    def route(self, path, reply):
        """Serves `reply` (a Reply, an HTML text, or a callable taking the Request) at `path`."""
        if isinstance(reply, str):
            reply = html(reply)
        with self._lock:
            self._routes[path] = reply

    def _record(self, request):
        with self._lock:
            self.requests.append(request)

    def _reply_for(self, request):
        if request.method == "POST" and request.path == "/report":
            try:
                report = json.loads(request.body or b"{}")
            except ValueError:
                report = {"kind": "bad-report", "body": request.body.decode("latin-1")}
            report["_site"] = self.name
            report["_origin"] = request.header("Origin")
            self.inbox.put(report)
            return Reply(204)
        with self._lock:
            reply = self._routes.get(request.path)
        if callable(reply):
            reply = reply(request)
            if isinstance(reply, str):
                reply = html(reply)
        return reply or Reply(404, {"Content-Type": "text/plain"}, "not scripted: " + request.path)

    def log(self, method=None, path=None):
        with self._lock:
            return [
                r
                for r in self.requests
                if (method is None or r.method == method) and (path is None or r.path == path)
            ]

    def close(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
