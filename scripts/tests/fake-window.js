"use strict";
// A small stand-in for a browser window. The page script runs with the fake as its
// global object (node:vm), as it would with a real window, so a variable that leaks
// out of a script shows up as a property of the fake.

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SCRIPTS = path.join(__dirname, "..");
const TEST_DOMAIN = "velto.example";
const DOMAIN_TOKEN = "@VELTO_ECOSYSTEM_DOMAIN@";

function readScript(name) {
  return fs.readFileSync(path.join(SCRIPTS, name), "utf8");
}

/** The bridge's text with the domain filled in, as the build does. */
function bridgeText(domain = TEST_DOMAIN) {
  return readScript("desktop-bridge.js").split(DOMAIN_TOKEN).join(domain);
}

function guardText() {
  return readScript("launcher-guard.js");
}

/** A session storage over a Map; `fail` names the operation that throws. */
function fakeStorage(initial = {}, fail = null) {
  const items = new Map(Object.entries(initial));
  const writes = [];
  return {
    items,
    writes,
    getItem(key) {
      if (fail === "get") throw new Error("SecurityError");
      return items.has(key) ? items.get(key) : null;
    },
    setItem(key, value) {
      if (fail === "set") throw new Error("QuotaExceededError");
      writes.push([key, String(value)]);
      items.set(key, String(value));
    },
  };
}

/**
 * Builds a fake window.
 * options: href (current address), panelUrl (__VT_PANEL_URL, omitted when undefined),
 * referrer, storage (a fakeStorage, or "throws" for a getter that throws, or null),
 * now (a function giving the clock), framekit (the __FRAMEKIT__ value), topFrame.
 */
function makeWindow(options = {}) {
  const href = options.href ?? "https://app.velto.example/";
  const replaced = [];
  const posted = [];
  const listeners = [];
  const win = {
    URL,
    Date: { now: options.now ?? (() => 1_000_000) },
    location: {
      href,
      origin: options.origin ?? new URL(href).origin,
      replace(url) {
        replaced.push(String(url));
        if (options.replaceThrows) throw new Error("navigation blocked");
      },
    },
    document: { referrer: options.referrer ?? "" },
    addEventListener(type, fn) {
      listeners.push({ type, fn });
    },
    postMessage(message, targetOrigin) {
      if (options.postThrows) throw new Error("post failed");
      posted.push({ to: "window", message: JSON.stringify(message), targetOrigin });
    },
  };
  win.window = win;
  win.top = options.topFrame === false ? {} : win;
  if (options.panelUrl !== undefined) win.__VT_PANEL_URL = options.panelUrl;
  if (options.framekit !== undefined) win.__FRAMEKIT__ = options.framekit;
  if (options.storage === "throws") {
    Object.defineProperty(win, "sessionStorage", {
      get() {
        throw new Error("SecurityError");
      },
    });
  } else {
    win.sessionStorage = options.storage === undefined ? fakeStorage() : options.storage;
  }
  vm.createContext(win);

  return {
    win,
    replaced,
    posted,
    listeners,
    run(text) {
      vm.runInContext(text, win);
    },
    /** Delivers a message event to every "message" listener, as the engine would. */
    send(data, { origin = "https://app.velto.example", source = null } = {}) {
      for (const l of listeners) if (l.type === "message") l.fn({ data, origin, source });
    },
  };
}

/** A __FRAMEKIT__ whose invoke records each call and answers through `answer`. */
function fakeFramekit(answer) {
  const calls = [];
  const api = {
    core: {
      invoke(cmd, args) {
        calls.push([cmd, JSON.stringify(args)]);
        return answer(cmd, args);
      },
    },
  };
  return { api, calls };
}

/** Lets every pending promise callback run. */
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

module.exports = {
  DOMAIN_TOKEN,
  TEST_DOMAIN,
  bridgeText,
  guardText,
  readScript,
  fakeStorage,
  makeWindow,
  fakeFramekit,
  settle,
};
