#!/usr/bin/env python3
"""A scripted sign-in API on loopback HTTPS, for the client's tests.

Binds a loopback address on the given port (0, the default, for any free one) and
prints the port as the first line of its standard output. It is then driven through
standard input, one JSON command a line, each answered by one JSON line:

  {"op": "script", "path": P, "status": S, "body_hex": H, "headers": {...},
   "head_delay": SECONDS, "body_delay": SECONDS}   the reply to every POST to P
  {"op": "log"}     {"requests": [...], "connections": N, "tls_failures": N}
  {"op": "reset"}   forget the scripts and the log

Each logged request has "method", "path", "headers" (a list of [name, value_hex])
and "body_hex". Bytes are given in hexadecimal so that any byte passes unchanged.
An unscripted path answers 404. Standard input closing ends the server.
"""

import argparse
import json
import socketserver
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
scripts = {}
requests = []
counters = {"connections": 0, "tls_failures": 0}


def count(name):
    with lock:
        counters[name] += 1


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        # http.server decodes header bytes as latin-1, so encoding back restores them.
        headers = [[k, v.encode("latin-1").hex()] for k, v in self.headers.items()]
        with lock:
            requests.append({"method": "POST", "path": self.path,
                             "headers": headers, "body_hex": body.hex()})
            script = scripts.get(self.path)
        self.reply(script or {"status": 404})

    def do_GET(self):
        with lock:
            requests.append({"method": "GET", "path": self.path, "headers": [],
                             "body_hex": ""})
        self.reply({"status": 404})

    def reply(self, script):
        body = bytes.fromhex(script.get("body_hex", ""))
        try:
            time.sleep(script.get("head_delay", 0))
            self.send_response(script["status"])
            for name, value in script.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            time.sleep(script.get("body_delay", 0))
            self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            pass  # the client went away, as it should after a time-out
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, context):
        self.context = context
        super().__init__(address, Handler)

    def process_request_thread(self, request, client_address):
        # The handshake runs here, not in the accepting thread, so that a client
        # that fails it cannot hold up the others.
        count("connections")
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            count("tls_failures")
            self.shutdown_request(request)
            return
        super().process_request_thread(request, client_address)

    def handle_error(self, request, client_address):
        pass


def control(server):
    for line in sys.stdin:
        command = json.loads(line)
        op = command["op"]
        with lock:
            if op == "script":
                scripts[command["path"]] = command
                answer = {"ok": True}
            elif op == "reset":
                scripts.clear()
                requests.clear()
                counters.update(connections=0, tls_failures=0)
                answer = {"ok": True}
            elif op == "log":
                answer = {"requests": list(requests), **counters}
            else:
                answer = {"error": "unknown op"}
        print(json.dumps(answer), flush=True)
    server.shutdown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    if not args.host.startswith("127."):
        sys.exit("loopback addresses only")
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server((args.host, args.port), context)
    print(server.server_address[1], flush=True)
    threading.Thread(target=control, args=(server,), daemon=True).start()
    server.serve_forever(poll_interval=0.05)


if __name__ == "__main__":
    main()
