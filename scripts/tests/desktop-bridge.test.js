"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { bridgeText, makeWindow, fakeFramekit, settle } = require("./fake-window.js");

const PAGE = "https://app.velto.example";
const PONG = '{"type":"velto.tts.pong"}';

// Failures inside the bridge's promise chains would otherwise pass unnoticed.
const unhandled = [];
process.on("unhandledRejection", (reason) => unhandled.push(reason));
test.afterEach(async () => {
  await settle();
  assert.deepEqual(unhandled.splice(0), []);
});

/** A page with the bridge installed; `answer` plays the shell's reply to each command. */
function page({ answer = () => Promise.resolve(true), href = PAGE + "/app/gorvane", ...options } = {}) {
  const fk = fakeFramekit(answer);
  const w = makeWindow({ href, framekit: fk.api, ...options });
  w.run(bridgeText());
  return { ...w, calls: fk.calls };
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

test.describe("installation", () => {
  test("marks the page and adds one message listener", () => {
    const p = page();
    assert.equal(p.win.__VELTO_DESKTOP_BRIDGE_INSTALLED__, true);
    assert.equal(p.win.__VELTO_DESKTOP__, true);
    assert.deepEqual(p.listeners.map((l) => l.type), ["message"]);
  });

  test("a second run in the same document adds nothing", async () => {
    const p = page();
    p.run(bridgeText());
    assert.equal(p.listeners.length, 1);
    p.send({ type: "velto.tts.speak", text: "hi" });
    await settle();
    assert.deepEqual(p.calls.map((c) => c[0]), ["tts_available", "tts_speak"]);
  });
});

test.describe("origins", () => {
  const trusted = [
    PAGE,
    "https://velto.example",
    "https://play.velto.example",
    "http://a.b.velto.example:8080",
    "https://localhost",
    "http://localhost:5173",
    "http://127.0.0.1:9",
    "https://127.0.0.1",
  ];
  const untrusted = [
    "null",
    "",
    "garbage",
    "https://evilvelto.example",
    "https://velto.example.evil.test",
    "https://localhost.evil.test",
    "https://127.0.0.2",
    "http://127.0.0.10",
    "https://127.0.0.1.evil.test",
    "http://[::1]",
    "https://example.com",
  ];
  for (const origin of trusted) {
    test(`trusted: ${origin}`, async () => {
      const p = page();
      p.send({ type: "velto.tts.ping" }, { origin });
      await settle();
      assert.deepEqual(p.posted, [{ to: "window", message: PONG, targetOrigin: origin }]);
    });
  }
  for (const origin of untrusted) {
    test(`ignored: ${JSON.stringify(origin)}`, async () => {
      const p = page();
      p.send({ type: "velto.tts.ping" }, { origin });
      p.send({ type: "velto.tts.speak", text: "hi" }, { origin });
      await settle();
      assert.deepEqual(p.calls, []);
      assert.deepEqual(p.posted, []);
    });
  }
  test('"null" is trusted in a page whose own origin is "null", and answered to "*"', async () => {
    const p = page({ origin: "null" });
    p.send({ type: "velto.tts.ping" }, { origin: "null" });
    await settle();
    assert.deepEqual(p.posted, [{ to: "window", message: PONG, targetOrigin: "*" }]);
  });
  test("the domain is the one the build wrote in", async () => {
    const fk = fakeFramekit(() => Promise.resolve(true));
    const w = makeWindow({ href: PAGE + "/", framekit: fk.api });
    w.run(bridgeText("other.test"));
    w.send({ type: "velto.tts.ping" }, { origin: "https://velto.example" });
    w.send({ type: "velto.tts.ping" }, { origin: "https://x.other.test" });
    await settle();
    assert.deepEqual(w.posted.map((m) => m.targetOrigin), ["https://x.other.test"]);
  });
});

test.describe("message types", () => {
  const ignored = [
    ["no data", null],
    ["data that is text", "velto.tts.ping"],
    ["a type that is not text", { type: 5 }],
    ["a type in capitals", { type: "VELTO.tts.ping" }],
    ["a type with the prefix later", { type: "x.velto.tts.ping" }],
    ["an unknown velto.tts type", { type: "velto.tts.pause" }],
    ["the prefix alone", { type: "velto.tts." }],
  ];
  for (const [name, data] of ignored) {
    test(`ignored: ${name}`, async () => {
      const p = page();
      p.send(data);
      await settle();
      assert.deepEqual(p.calls, []);
      assert.deepEqual(p.posted, []);
    });
  }
});

test.describe("speak", () => {
  const long = "a".repeat(500);
  // [name, message fields, the tts_speak arguments]
  const cases = [
    ["defaults", { text: "salam" }, { text: "salam", lang: "fa-IR", rate: 1 }],
    ["all given", { text: "hi", lang: "en-US", rate: 1.5 }, { text: "hi", lang: "en-US", rate: 1.5 }],
    ["an empty lang is passed on", { text: "hi", lang: "" }, { text: "hi", lang: "", rate: 1 }],
    ["a lang that is not text", { text: "hi", lang: 7 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["a null lang", { text: "hi", lang: null }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["rate 2 stays", { text: "hi", rate: 2 }, { text: "hi", lang: "fa-IR", rate: 2 }],
    ["a tiny rate stays", { text: "hi", rate: 0.01 }, { text: "hi", lang: "fa-IR", rate: 0.01 }],
    ["rate 0", { text: "hi", rate: 0 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["rate 2.5", { text: "hi", rate: 2.5 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["rate as text", { text: "hi", rate: "1.5" }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["rate NaN", { text: "hi", rate: NaN }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["a negative rate", { text: "hi", rate: -1 }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["an infinite rate", { text: "hi", rate: Infinity }, { text: "hi", lang: "fa-IR", rate: 1 }],
    ["text is trimmed", { text: " \t hi there\n " }, { text: "hi there", lang: "fa-IR", rate: 1 }],
    [
      "trimmed as JavaScript trims",
      { text: "\u00a0\ufeff\u3000hi\u2028\u2029" },
      { text: "hi", lang: "fa-IR", rate: 1 },
    ],
    ["500 units cut to 400", { text: long }, { text: "a".repeat(400), lang: "fa-IR", rate: 1 }],
    [
      "a pair cut at 400 loses its first half too",
      { text: "a".repeat(399) + "\u{1F600}b" },
      { text: "a".repeat(399), lang: "fa-IR", rate: 1 },
    ],
    [
      "a pair ending at 400 stays whole",
      { text: "a".repeat(398) + "\u{1F600}b" },
      { text: "a".repeat(398) + "\u{1F600}", lang: "fa-IR", rate: 1 },
    ],
    [
      "cut first, then trimmed",
      { text: " " + "b".repeat(398) + "  " + "c".repeat(100) },
      { text: "b".repeat(398), lang: "fa-IR", rate: 1 },
    ],
  ];
  for (const [name, fields, args] of cases) {
    test(name, async () => {
      const p = page();
      p.send({ type: "velto.tts.speak", ...fields });
      await settle();
      // Compared as JSON text: the key order is part of the command's arguments.
      assert.deepEqual(p.calls, [
        ["tts_available", "{}"],
        ["tts_speak", JSON.stringify(args)],
      ]);
    });
  }

  const nothing = [
    ["blank text", { text: " \t\n\u00a0 " }],
    ["empty text", { text: "" }],
    ["no text", {}],
    ["text that is not text", { text: 42 }],
    ["blanks within the first 400 units", { text: " ".repeat(400) + "late" }],
  ];
  for (const [name, fields] of nothing) {
    test(`${name}: ignored without a probe`, async () => {
      const p = page();
      p.send({ type: "velto.tts.speak", ...fields });
      await settle();
      assert.deepEqual(p.calls, []);
      // The probe is still to come.
      p.send({ type: "velto.tts.ping" });
      await settle();
      assert.deepEqual(p.calls.map((c) => c[0]), ["tts_available"]);
      assert.equal(p.posted.length, 1);
    });
  }

  test("dropped when the shell has no native speech", async () => {
    const p = page({ answer: () => Promise.resolve(false) });
    p.send({ type: "velto.tts.speak", text: "hi" });
    await settle();
    p.send({ type: "velto.tts.speak", text: "again" });
    await settle();
    assert.deepEqual(p.calls.map((c) => c[0]), ["tts_available"]);
  });
});

test.describe("the probe", () => {
  test("runs once per document", async () => {
    const p = page();
    p.send({ type: "velto.tts.speak", text: "one" });
    await settle();
    p.send({ type: "velto.tts.speak", text: "two" });
    p.send({ type: "velto.tts.ping" });
    await settle();
    assert.deepEqual(p.calls.map((c) => c[0]), ["tts_available", "tts_speak", "tts_speak"]);
    assert.equal(p.posted.length, 1);
  });

  test("while it is pending, later messages see false", async () => {
    const reply = deferred();
    const p = page({ answer: (cmd) => (cmd === "tts_available" ? reply.promise : undefined) });
    p.send({ type: "velto.tts.ping" });
    p.send({ type: "velto.tts.speak", text: "early" });
    p.send({ type: "velto.tts.ping" });
    p.send({ type: "velto.tts.stop" });
    reply.resolve(true);
    await settle();
    // Only the ping that started the probe is answered.
    assert.deepEqual(p.calls.map((c) => c[0]), ["tts_available"]);
    assert.equal(p.posted.length, 1);

    p.send({ type: "velto.tts.speak", text: "late" });
    p.send({ type: "velto.tts.stop" });
    await settle();
    assert.deepEqual(p.calls.map((c) => c[0]), ["tts_available", "tts_stop", "tts_speak"]);
  });

  test("a truthy answer counts as available", async () => {
    const p = page({ answer: () => Promise.resolve("yes") });
    p.send({ type: "velto.tts.ping" });
    await settle();
    assert.equal(p.posted.length, 1);
  });

  test("finds the page API installed after the bridge", async () => {
    const fk = fakeFramekit(() => Promise.resolve(true));
    const w = makeWindow({ href: PAGE + "/" });
    w.run(bridgeText());
    w.win.__FRAMEKIT__ = fk.api;
    w.send({ type: "velto.tts.ping" });
    await settle();
    assert.equal(w.posted.length, 1);
  });
});

test.describe("stop", () => {
  test("before any probe calls nothing and starts no probe", async () => {
    const p = page();
    p.send({ type: "velto.tts.stop" });
    await settle();
    assert.deepEqual(p.calls, []);
  });

  test("after a probe that found native speech", async () => {
    const p = page();
    p.send({ type: "velto.tts.ping" });
    await settle();
    p.send({ type: "velto.tts.stop" });
    assert.deepEqual(p.calls, [
      ["tts_available", "{}"],
      ["tts_stop", "{}"],
    ]);
  });

  test("after a probe that found none", async () => {
    const p = page({ answer: () => Promise.reject("no tts backend") });
    p.send({ type: "velto.tts.ping" });
    await settle();
    p.send({ type: "velto.tts.stop" });
    assert.deepEqual(p.calls.map((c) => c[0]), ["tts_available"]);
  });
});

test.describe("pong", () => {
  test("goes to the posting frame with its origin", async () => {
    const p = page();
    const frame = {
      got: [],
      postMessage(message, targetOrigin) {
        this.got.push([JSON.stringify(message), targetOrigin]);
      },
    };
    p.send({ type: "velto.tts.ping" }, { origin: "https://play.velto.example", source: frame });
    await settle();
    assert.deepEqual(frame.got, [[PONG, "https://play.velto.example"]]);
    assert.deepEqual(p.posted, []);
  });

  test("a failing post is swallowed", async () => {
    const p = page({ postThrows: true });
    p.send({ type: "velto.tts.ping" });
    const gone = {
      postMessage() {
        throw new Error("frame detached");
      },
    };
    p.send({ type: "velto.tts.ping" }, { source: gone });
    await settle();
    assert.deepEqual(p.posted, []);
  });

  // [name, __FRAMEKIT__ value]; each must give no pong and raise nothing.
  const broken = [
    ["no page API", undefined],
    ["an empty page API", {}],
    ["no core", { core: null }],
    ["no invoke", { core: {} }],
    ["invoke throws", { core: { invoke: () => { throw new Error("boom"); } } }],
    ["invoke rejects", { core: { invoke: () => Promise.reject("not allowed") } }],
    ["invoke gives a value, not a promise", { core: { invoke: () => true } }],
    ["invoke gives nothing", { core: { invoke: () => undefined } }],
    ["a then that throws", { core: { invoke: () => ({ then() { throw new Error("x"); } }) } }],
    [
      "a then getter that throws",
      { core: { invoke: () => Object.defineProperty({}, "then", { get() { throw new Error("x"); } }) } },
    ],
    [
      "a page API that throws on lookup",
      Object.defineProperty({}, "core", { get() { throw new Error("x"); } }),
    ],
  ];
  for (const [name, framekit] of broken) {
    test(`${name}: no pong, no error`, async () => {
      const w = makeWindow({ href: PAGE + "/", framekit });
      w.run(bridgeText());
      assert.doesNotThrow(() => w.send({ type: "velto.tts.ping" }));
      await settle();
      assert.deepEqual(w.posted, []);
    });
  }
});
