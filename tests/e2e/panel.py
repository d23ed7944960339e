"""A scripted HTTPS panel on loopback for driving the real program.

A `Panel` holds the application host's site on the build's fixed port and, on demand,
a foreign site on a port of its own; both share one inbox of reports that pages POST
to /report, and both serve the page helpers under /e2e/. The sites themselves are the
loopback module's, shared with the demo panel.
"""

import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                                "loopback"))
from https_site import REPORT_TIMEOUT, Inbox, Reply, Request, Site, html  # noqa: E402,F401

# Served at /e2e/lib.js by every site of a panel. Pages report through their own origin.
PAGE_LIB = r"""
(function () {
  'use strict';
  function report(kind, data) {
    const body = JSON.stringify(Object.assign({ kind: kind }, data || {}));
    // By origin: a relative address would carry a page address's user name, which
    // fetch refuses.
    return fetch(location.origin + '/report', { method: 'POST', body: body, keepalive: true });
  }
  // Settles a page-API call into a plain record, so a report can say how it ended.
  async function settle(cmd, args) {
    try {
      const value = await window.__FRAMEKIT__.core.invoke(cmd, args);
      return { ok: true, value: value };
    } catch (error) {
      return { ok: false, error: error, type: typeof error };
    }
  }
  function errorRecord(error) {
    return { name: String(error && error.name), message: String(error && error.message || error) };
  }
  window.e2e = { report: report, settle: settle, errorRecord: errorRecord };
  window.addEventListener('error', (event) => {
    report('page-error', { message: String(event.message), where: location.href });
  });
  window.addEventListener('unhandledrejection', (event) => {
    report('page-error', { message: String(event.reason), where: location.href });
  });
})();
"""


def page(body, head=""):
    """An HTML page that loads the report helper before its own scripts."""
    return (
        "<!doctype html><html><head><meta charset='utf-8'>"
        "<script src='/e2e/lib.js'></script>" + head + "</head><body>" + body + "</body></html>"
    )


class Panel:
    """The application host's site on the fixed port, plus an optional foreign one."""

    def __init__(self, cert, key, port, foreign=False):
        self.inbox = Inbox()
        self.app = Site("app", cert, key, port, self.inbox)
        self.foreign = Site("foreign", cert, key, 0, self.inbox) if foreign else None
        for site in (self.app, self.foreign):
            if site:
                site.route("/e2e/lib.js", Reply(200, {"Content-Type": "text/javascript"}, PAGE_LIB))

    def close(self):
        self.app.close()
        if self.foreign:
            self.foreign.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# Served at /e2e/stages.js by a site that has `Stages`; load it after /e2e/lib.js.
STAGES_LIB = r"""
(function () {
  'use strict';
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  // Polls `test` (which may be async) until it gives a truthy value or `ms` pass;
  // gives its last value either way, so a report can show what was seen.
  async function until(test, ms) {
    const end = Date.now() + ms;
    let last = await test();
    while (!last && Date.now() < end) {
      await sleep(25);
      last = await test();
    }
    return last;
  }
  // Waits until the test opens the named stage. Gives up after `ms`, so that a test
  // that failed before opening it does not leave the page waiting for ever.
  async function stage(name, ms = 30000) {
    const open = await until(async () => {
      try {
        const r = await fetch(location.origin + '/e2e/stage?name=' + encodeURIComponent(name),
                              { cache: 'no-store' });
        return r.status === 204;
      } catch (_) {
        return false;
      }
    }, ms);
    if (!open) throw new Error('stage ' + name + ' never opened');
  }
  Object.assign(window.e2e, { sleep: sleep, until: until, stage: stage });
})();
"""


def staged_page(body, head=""):
    """A page with the report helper and the stage helper (`e2e.stage`, `e2e.until`)."""
    return page(body, "<script src='/e2e/stages.js'></script>" + head)


class Stages:
    """Named go-aheads that a page waits for, so that a test can look at the program
    from outside between two steps of one page."""

    def __init__(self, site):
        self._open = set()
        self._lock = threading.Lock()
        site.route("/e2e/stages.js", Reply(200, {"Content-Type": "text/javascript"}, STAGES_LIB))
        site.route("/e2e/stage", self._answer)

    def open(self, name):
        with self._lock:
            self._open.add(name)

    def _answer(self, request):
        name = urllib.parse.parse_qs(request.query).get("name", [""])[0]
        with self._lock:
            is_open = name in self._open
        return Reply(204) if is_open else Reply(425, {"Content-Type": "text/plain"}, "not yet")
