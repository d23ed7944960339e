// Launcher guard: sends the top frame back to the panel when it lands on the
// launcher's entry page of the panel's own origin, a bounded number of times so that
// a start address that itself leads to the launcher cannot bounce for ever.
(function () {
  "use strict";

  // Sign-in and hand-off routes carry one of these; they are never judged.
  var KEEP_PARAMS = ["auth", "next", "redirect", "share", "velto_sso", "signin", "login", "ticket"];
  var LAUNCHER_ENTRY_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
  // The browser panel opens any address, so nothing is out of its scope.
  var BROWSER_PANEL = "/app/browser";
  var OWN_PANEL = /^\/app\/([^\/]+)/;

  var BOUNCE_KEY = "velto.scope.bounce";
  var BOUNCE_WINDOW_MS = 15000;
  var BOUNCE_LIMIT = 3;
  // Without session storage the count travels in the address instead.
  var FALLBACK_KEY = "vtb";
  var FALLBACK_LIMIT = 2;
  var FALLBACK_SEEN = /[?&]vtb=([0-9]+)/;

  function parseUrl(text) {
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  // Compared as scheme, host and port: opaque origins all serialise as "null".
  function sameOrigin(a, b) {
    return a.protocol === b.protocol && a.host === b.host;
  }

  function isLauncherEntry(p) {
    return LAUNCHER_ENTRY_PATHS.indexOf(p) !== -1;
  }

  function scopeTarget(startStr, hereStr, refStr) {
    var s = parseUrl(startStr);
    var h = parseUrl(hereStr);
    if (!s || !h || !sameOrigin(h, s)) return "";
    var m = OWN_PANEL.exec(s.pathname);
    if (!m) return "";
    var own = "/app/" + m[1];
    if (own === BROWSER_PANEL) return "";
    var p = h.pathname;
    if (p === own || p.indexOf(own + "/") === 0) return "";
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (h.searchParams.has(KEEP_PARAMS[i])) return "";
    }
    if (isLauncherEntry(p)) return s.href;
    if (refStr) {
      // Reached from the launcher's entry page: the launcher's doing, whatever
      // panel the address names.
      var r = parseUrl(refStr);
      if (r && sameOrigin(r, s) && isLauncherEntry(r.pathname)) return s.href;
    }
    return "";
  }

  function returnWithAddressCount(here, target) {
    var m = FALLBACK_SEEN.exec(here);
    var seen = m ? Number(m[1]) | 0 : 0;
    if (seen >= FALLBACK_LIMIT) return;
    try {
      var url = new URL(target);
      url.searchParams.set(FALLBACK_KEY, String(seen + 1));
      window.location.replace(url.href);
    } catch (e) {
      // Stay on the page.
    }
  }

  function returnToPanel() {
    if (window.top !== window) return;
    var start = window.__VT_PANEL_URL;
    if (typeof start !== "string" || start === "") return;
    var here = window.location.href;
    var ref = "";
    try {
      var referrer = window.document.referrer;
      ref = referrer == null ? "" : String(referrer);
    } catch (e) {
      ref = "";
    }
    var target = scopeTarget(start, here, ref);
    if (!target) return;

    try {
      var storage = window.sessionStorage;
      var now = Date.now();
      var n = 0;
      var stored = storage.getItem(BOUNCE_KEY);
      if (typeof stored === "string" && stored !== "") {
        var record = JSON.parse(stored);
        if (
          record &&
          typeof record.t === "number" &&
          now - record.t < BOUNCE_WINDOW_MS &&
          typeof record.n === "number"
        ) {
          n = record.n | 0;
        }
      }
      // A stopped guard writes nothing, so the window runs from the last return.
      if (n >= BOUNCE_LIMIT) return;
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
    } catch (e) {
      returnWithAddressCount(here, target);
      return;
    }
    window.location.replace(target);
  }

  try {
    if (window.__VT_SCOPE_GUARD__) return;
    window.__VT_SCOPE_GUARD__ = true;
    window.__vtScopeTarget = scopeTarget;
    returnToPanel();
  } catch (e) {
    // The guard must never break the page.
  }
})();
