"use strict";
// The two parts as the build uses them: one text, bridge first, after the prelude.
const test = require("node:test");
const assert = require("node:assert/strict");
const {
  DOMAIN_TOKEN,
  bridgeText,
  guardText,
  readScript,
  makeWindow,
  fakeFramekit,
  settle,
} = require("./fake-window.js");

const ORIGIN = "https://app.velto.example";
const START = ORIGIN + "/app/gorvane?standalone=1&sv=1.0.0.2";

// Each part runs through its acting paths, so a variable leaked from a handler shows.
async function globalsAdded(text, options) {
  const fk = fakeFramekit(() => Promise.resolve(true));
  const w = makeWindow({ href: ORIGIN + "/", framekit: fk.api, ...options });
  const before = new Set(Object.keys(w.win));
  w.run(text);
  w.send({ type: "velto.tts.ping" });
  w.send({ type: "velto.tts.speak", text: "hi" });
  await settle();
  w.send({ type: "velto.tts.stop" });
  return Object.keys(w.win).filter((k) => !before.has(k)).sort();
}

test("each part shows the page only its own globals", async () => {
  const bridge = ["__VELTO_DESKTOP_BRIDGE_INSTALLED__", "__VELTO_DESKTOP__"];
  const guard = ["__VT_SCOPE_GUARD__", "__vtScopeTarget"];
  assert.deepEqual(await globalsAdded(bridgeText()), bridge);
  assert.deepEqual(await globalsAdded(guardText(), { panelUrl: START }), guard);
  assert.deepEqual(await globalsAdded(guardText(), { panelUrl: START, storage: "throws" }), guard);
});

test("joined without a separator after the prelude, both parts run", async () => {
  const prelude =
    "window.__VT_PANEL_URL=" + JSON.stringify(START) + ";\nwindow.__VT_BOOT_LANG=\"fa\";\n";
  const fk = fakeFramekit(() => Promise.resolve(true));
  const w = makeWindow({ href: ORIGIN + "/", framekit: fk.api });
  w.run(prelude + bridgeText() + guardText());
  assert.deepEqual(w.replaced, [START]);
  w.send({ type: "velto.tts.ping" }, { origin: "https://play.velto.example" });
  await settle();
  assert.equal(w.posted.length, 1);
});

test("a bridge that cannot install does not stop the guard", () => {
  const w = makeWindow({ href: ORIGIN + "/", panelUrl: START });
  w.win.addEventListener = () => {
    throw new Error("no events");
  };
  assert.doesNotThrow(() => w.run(bridgeText() + guardText()));
  assert.deepEqual(w.replaced, [START]);
});

test("the build's substitution can only touch the domain", () => {
  // configure_file-style substitution rewrites @NAME@ and ${NAME}; only the token
  // may look like either.
  const bridge = readScript("desktop-bridge.js");
  assert.equal(bridge.split(DOMAIN_TOKEN).length - 1, 1);
  assert.match(bridge, new RegExp('"' + DOMAIN_TOKEN + '"'));
  for (const text of [bridge.split(DOMAIN_TOKEN).join(""), readScript("launcher-guard.js")]) {
    assert.doesNotMatch(text, /@|\$\{/);
  }
});
