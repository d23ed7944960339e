"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { guardText, makeWindow, fakeStorage } = require("./fake-window.js");

const ORIGIN = "https://app.velto.example";
const START = ORIGIN + "/app/gorvane?standalone=1&sv=1.0.0.2";

// The guard exports scopeTarget even when it has nothing to do in this document.
function loadScopeTarget() {
  const storage = fakeStorage();
  const w = makeWindow({ href: ORIGIN + "/", storage });
  w.run(guardText());
  return { scopeTarget: w.win.__vtScopeTarget, w, storage };
}

const { scopeTarget, w: idle, storage: idleStorage } = loadScopeTarget();

function check(cases) {
  for (const [name, start, here, ref, expected] of cases) {
    test(name, () => {
      assert.equal(scopeTarget(start, here, ref), expected);
    });
  }
}

test.describe("launcher entry pages on the panel's origin return to the start address", () => {
  check([
    ["/", START, ORIGIN + "/", "", START],
    ["/index.html", START, ORIGIN + "/index.html", "", START],
    ["/index.htm", START, ORIGIN + "/index.htm", "", START],
    ["/home", START, ORIGIN + "/home", "", START],
    ["a query and fragment do not hide the entry page", START, ORIGIN + "/?tab=2#top", "", START],
    ["the default port written out is the same origin", START, ORIGIN + ":443/", "", START],
    ["the host in capitals is the same origin", START, "https://APP.velto.example/", "", START],
    [
      "the empty path, on a scheme that allows it",
      "velto://panel/app/gorvane",
      "velto://panel",
      "",
      "velto://panel/app/gorvane",
    ],
  ]);
  test("the answer is the start address as the parser writes it", () => {
    assert.equal(
      scopeTarget("HTTPS://App.Velto.Example:443/app/gorvane/../gorvane?x=1", ORIGIN + "/home", ""),
      ORIGIN + "/app/gorvane?x=1"
    );
  });
});

test.describe("entry paths match exactly", () => {
  check([
    ["/Home", START, ORIGIN + "/Home", "", ""],
    ["/home/", START, ORIGIN + "/home/", "", ""],
    ["/INDEX.HTML", START, ORIGIN + "/INDEX.HTML", "", ""],
    ["/index.php", START, ORIGIN + "/index.php", "", ""],
    ["/index.html/", START, ORIGIN + "/index.html/", "", ""],
    ["/app/other", START, ORIGIN + "/app/other", "", ""],
  ]);
});

test.describe("the panel's own path is left alone", () => {
  check([
    ["own path", START, ORIGIN + "/app/gorvane", "", ""],
    ["own path with a slash", START, ORIGIN + "/app/gorvane/", "", ""],
    ["below the own path", START, ORIGIN + "/app/gorvane/play/1?x=1", ORIGIN + "/", ""],
    [
      "own is the first segment of a deeper start path",
      ORIGIN + "/app/gorvane/deep/page",
      ORIGIN + "/app/gorvane/other",
      ORIGIN + "/",
      "",
    ],
  ]);
});

test.describe("a path that continues own with other characters is judged", () => {
  check([
    ["no referrer", START, ORIGIN + "/app/gorvanex", "", ""],
    ["referrer from a launcher entry", START, ORIGIN + "/app/gorvanex", ORIGIN + "/", START],
    ["referrer from /home", START, ORIGIN + "/app/gorvane-2", ORIGIN + "/home?x=1", START],
    ["referrer from /index.html", START, ORIGIN + "/app/other", ORIGIN + "/index.html", START],
    ["referrer from a non-entry page", START, ORIGIN + "/app/gorvanex", ORIGIN + "/app/x", ""],
    ["referrer from another origin", START, ORIGIN + "/app/other", "https://velto.example/", ""],
    ["referrer on another port", START, ORIGIN + "/app/other", ORIGIN + ":8443/", ""],
    ["unparsable referrer", START, ORIGIN + "/app/other", "not a url", ""],
    ["relative referrer", START, ORIGIN + "/app/other", "/", ""],
  ]);
});

test.describe("sign-in and hand-off queries are never judged", () => {
  const keys = ["auth", "next", "redirect", "share", "velto_sso", "signin", "login", "ticket"];
  check(keys.map((k) => [`?${k}=1 on /`, START, `${ORIGIN}/?${k}=1`, "", ""]));
  check([
    ["a key without a value", START, ORIGIN + "/?x=1&next", "", ""],
    ["a key with an empty value", START, ORIGIN + "/home?auth=", "", ""],
    ["a percent-encoded key", START, ORIGIN + "/?au%74h=1", "", ""],
    ["even when the referrer is the launcher", START, ORIGIN + "/app/other?ticket=t", ORIGIN + "/", ""],
    ["keys are case-sensitive", START, ORIGIN + "/?Auth=1", "", START],
    ["a longer key is another key", START, ORIGIN + "/?authx=1", "", START],
    ["a key as a value does not count", START, ORIGIN + "/?x=auth", "", START],
    ["a key in the fragment does not count", START, ORIGIN + "/#auth=1", "", START],
  ]);
});

test.describe("another origin is not the guard's to judge", () => {
  check([
    ["another scheme", START, "http://app.velto.example/", "", ""],
    ["another port", START, ORIGIN + ":8443/", "", ""],
    ["another host under the domain", START, "https://play.velto.example/", "", ""],
    ["another host, referrer from the panel's launcher", START, "https://x.example/", ORIGIN + "/", ""],
    ["two opaque origins on different hosts", "velto://panel/app/gorvane", "velto://other/", "", ""],
  ]);
});

test.describe("start addresses the guard does not act on", () => {
  check([
    ["the browser panel", ORIGIN + "/app/browser", ORIGIN + "/", "", ""],
    ["below the browser panel", ORIGIN + "/app/browser/tab?x=1", ORIGIN + "/home", ORIGIN + "/", ""],
    ["no panel segment", ORIGIN + "/", ORIGIN + "/", "", ""],
    ["an empty panel segment", ORIGIN + "/app/", ORIGIN + "/", "", ""],
    ["a slash for the panel segment", ORIGIN + "/app//x", ORIGIN + "/", "", ""],
    ["not under /app/", ORIGIN + "/apps/gorvane", ORIGIN + "/", "", ""],
    ["/app/ in capitals", ORIGIN + "/App/gorvane", ORIGIN + "/", "", ""],
  ]);
  check([["a panel that only begins like the browser", ORIGIN + "/app/browsers", ORIGIN + "/", "", ORIGIN + "/app/browsers"]]);
});

test.describe("unparsable inputs give the empty text", () => {
  check([
    ["empty start", "", ORIGIN + "/", "", ""],
    ["relative start", "/app/gorvane", ORIGIN + "/", "", ""],
    ["garbage start", "not a url", ORIGIN + "/", "", ""],
    ["empty here", START, "", "", ""],
    ["relative here", START, "/", "", ""],
    ["bad port in here", START, "https://app.velto.example:99999/", "", ""],
  ]);
  test("non-text arguments", () => {
    assert.equal(scopeTarget(undefined, undefined, undefined), "");
    assert.equal(scopeTarget(null, ORIGIN + "/"), "");
    assert.equal(scopeTarget(START, ORIGIN + "/"), START);
  });
});

test("scopeTarget acts on nothing", () => {
  scopeTarget(START, ORIGIN + "/", ORIGIN + "/");
  assert.deepEqual(idle.replaced, []);
  assert.deepEqual(idleStorage.writes, []);
});
