"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { guardText, makeWindow, fakeStorage } = require("./fake-window.js");

const ORIGIN = "https://app.velto.example";
const START = ORIGIN + "/app/gorvane?standalone=1&sv=1.0.0.2";
const KEY = "velto.scope.bounce";

/** One document load of the guard; the storage is the window's and outlives it. */
function land(options) {
  const w = makeWindow({ href: ORIGIN + "/", panelUrl: START, ...options });
  w.run(guardText());
  return w;
}

test.describe("bounce limiter", () => {
  test("returns three times within 15 s, then stays until 15 s after the last return", () => {
    const storage = fakeStorage();
    const at = (t) => land({ storage, now: () => t }).replaced;

    assert.deepEqual(at(0), [START]);
    assert.equal(storage.items.get(KEY), '{"n":1,"t":0}');
    assert.deepEqual(at(5000), [START]);
    assert.deepEqual(at(10000), [START]);
    assert.equal(storage.items.get(KEY), '{"n":3,"t":10000}');

    // Stopped: nothing is written, so the 15 s keep running from the third return.
    assert.deepEqual(at(14999), []);
    assert.deepEqual(at(24999), []);
    assert.equal(storage.writes.length, 3);
    assert.equal(storage.items.get(KEY), '{"n":3,"t":10000}');

    assert.deepEqual(at(25000), [START]);
    assert.equal(storage.items.get(KEY), '{"n":1,"t":25000}');
  });

  const NOW = 1_700_000_000_000;
  // [name, stored value, returns, stored afterwards]
  const records = [
    ["no record", null, true, `{"n":1,"t":${NOW}}`],
    ["an empty record", "", true, `{"n":1,"t":${NOW}}`],
    ["a young record", `{"n":2,"t":${NOW - 14999}}`, true, `{"n":3,"t":${NOW}}`],
    ["a record 15 s old", `{"n":2,"t":${NOW - 15000}}`, true, `{"n":1,"t":${NOW}}`],
    ["a full young record", `{"n":3,"t":${NOW - 1}}`, false, `{"n":3,"t":${NOW - 1}}`],
    ["keys in either order", `{"t":${NOW},"n":3}`, false, `{"t":${NOW},"n":3}`],
    ["a fractional count is truncated", `{"n":2.9,"t":${NOW}}`, true, `{"n":3,"t":${NOW}}`],
    ["a fractional count at the limit", `{"n":3.5,"t":${NOW}}`, false, `{"n":3.5,"t":${NOW}}`],
    ["a count beyond 32 bits wraps", `{"n":4294967298,"t":${NOW}}`, true, `{"n":3,"t":${NOW}}`],
    ["a count that is text", `{"n":"5","t":${NOW}}`, true, `{"n":1,"t":${NOW}}`],
    ["a time that is text", `{"n":5,"t":"${NOW}"}`, true, `{"n":1,"t":${NOW}}`],
    ["no time", '{"n":5}', true, `{"n":1,"t":${NOW}}`],
    ["JSON null", "null", true, `{"n":1,"t":${NOW}}`],
    ["a JSON number", "7", true, `{"n":1,"t":${NOW}}`],
    // The age is not checked for a sign: a record from a clock that has since gone
    // back still counts.
    ["a time in the future", `{"n":3,"t":${NOW + 60000}}`, false, `{"n":3,"t":${NOW + 60000}}`],
  ];
  for (const [name, stored, returns, after] of records) {
    test(name, () => {
      const storage = fakeStorage(stored === null ? {} : { [KEY]: stored });
      const w = land({ storage, now: () => NOW });
      assert.deepEqual(w.replaced, returns ? [START] : []);
      assert.equal(storage.items.get(KEY), after);
    });
  }
});

test.describe("when the guard does not act, it touches nothing", () => {
  const cases = [
    ["below the top frame", { topFrame: false }],
    ["no panel address", { panelUrl: undefined }],
    ["an empty panel address", { panelUrl: "" }],
    ["a panel address that is not text", { panelUrl: { toString: () => START } }],
    ["in the panel itself", { href: ORIGIN + "/app/gorvane/x" }],
    ["on another host", { href: "https://velto.example/" }],
  ];
  for (const [name, options] of cases) {
    test(name, () => {
      const storage = fakeStorage();
      const w = land({ storage, ...options });
      assert.deepEqual(w.replaced, []);
      assert.deepEqual(storage.writes, []);
    });
  }
});

test.describe("the guard in one document", () => {
  test("runs once when the script runs twice", () => {
    const storage = fakeStorage();
    const w = land({ storage });
    w.run(guardText());
    assert.deepEqual(w.replaced, [START]);
    assert.equal(storage.writes.length, 1);
    assert.equal(w.win.__VT_SCOPE_GUARD__, true);
  });

  test("returns from a page reached from the launcher's entry page", () => {
    const w = land({ href: ORIGIN + "/app/other", referrer: ORIGIN + "/home" });
    assert.deepEqual(w.replaced, [START]);
  });

  test("an unreadable referrer counts as none", () => {
    const w = makeWindow({ href: ORIGIN + "/app/other", panelUrl: START });
    Object.defineProperty(w.win, "document", {
      get() {
        throw new Error("no document");
      },
    });
    w.run(guardText());
    assert.deepEqual(w.replaced, []);
    assert.equal(typeof w.win.__vtScopeTarget, "function");
  });

  test("a failing navigation is swallowed and not retried", () => {
    let w;
    assert.doesNotThrow(() => (w = land({ replaceThrows: true })));
    assert.deepEqual(w.replaced, [START]);
    assert.doesNotThrow(() => (w = land({ replaceThrows: true, storage: "throws" })));
    assert.deepEqual(w.replaced, [START + "&vtb=1"]);
  });
});

test.describe("address counter when session storage is unusable", () => {
  const throwing = {
    "reading the property throws": () => "throws",
    "the property is null": () => null,
    "getItem throws": () => fakeStorage({}, "get"),
    "setItem throws": () => fakeStorage({}, "set"),
    "the record is not JSON": () => fakeStorage({ [KEY]: "{n:1" }),
  };
  // [name, landing address, expected returns]
  const landings = [
    ["first landing", ORIGIN + "/", [START + "&vtb=1"]],
    ["vtb 1", ORIGIN + "/?vtb=1", [START + "&vtb=2"]],
    ["vtb 2 stays", ORIGIN + "/?a=1&vtb=2", []],
    ["vtb above 2 stays", ORIGIN + "/home?vtb=17", []],
    ["leading zeros", ORIGIN + "/?vtb=01", [START + "&vtb=2"]],
    ["the first pair with digits counts", ORIGIN + "/?vtb=x&vtb=1&vtb=5", [START + "&vtb=2"]],
    ["a longer key is not vtb", ORIGIN + "/?xvtb=5", [START + "&vtb=1"]],
    ["a count beyond 32 bits wraps", ORIGIN + "/?vtb=4294967297", [START + "&vtb=2"]],
  ];
  for (const [mode, makeStorage] of Object.entries(throwing)) {
    test.describe(mode, () => {
      for (const [name, href, expected] of landings) {
        test(name, () => {
          const storage = makeStorage();
          const w = land({ href, storage });
          assert.deepEqual(w.replaced, expected);
          if (storage && storage.writes) assert.deepEqual(storage.writes, []);
        });
      }
    });
  }

  test("replaces earlier vtb pairs of the start address", () => {
    const w = land({
      panelUrl: ORIGIN + "/app/gorvane?vtb=9&sv=1&vtb=8",
      storage: fakeStorage({}, "get"),
    });
    assert.deepEqual(w.replaced, [ORIGIN + "/app/gorvane?vtb=1&sv=1"]);
  });

  test("not in the top frame, nothing", () => {
    const w = land({ topFrame: false, storage: "throws" });
    assert.deepEqual(w.replaced, []);
  });
});
