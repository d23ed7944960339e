// Desktop bridge: answers the panel's "velto.tts.*" window messages with the shell's
// speech commands, so panel code written for the mobile shell runs here unchanged.
(function () {
  "use strict";

  // Replaced at build time with the configured domain.
  var ECOSYSTEM_DOMAIN = "@VELTO_ECOSYSTEM_DOMAIN@";
  var MAX_TEXT = 400;
  var TYPE_PREFIX = "velto.tts.";

  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    var h;
    try {
      h = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    return (
      h === ECOSYSTEM_DOMAIN ||
      h.endsWith("." + ECOSYSTEM_DOMAIN) ||
      h === "localhost" ||
      h === "127.0.0.1"
    );
  }

  // The API object is looked up on every call: the shell may inject its own script
  // after this one.
  function invoke(cmd, args) {
    try {
      var api = window.__FRAMEKIT__;
      var core = api && api.core;
      if (!core || !core.invoke) return null;
      return core.invoke(cmd, args);
    } catch (e) {
      return null;
    }
  }

  function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var pending = invoke("tts_available", {});
    var then = null;
    try {
      then = pending == null ? null : pending.then;
    } catch (e) {
      then = null;
    }
    if (typeof then !== "function") {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    // A refused command rejects: the page then keeps its own speech.
    return new Promise(function (resolve, reject) {
      then.call(pending, resolve, reject);
    }).then(
      function (v) {
        nativeTtsAvailable = !!v;
        return nativeTtsAvailable;
      },
      function () {
        nativeTtsAvailable = false;
        return false;
      }
    );
  }

  // A cut through a surrogate pair would leave half a character, which no JSON
  // reader on the other side accepts; the half goes with the cut.
  function cutText(text) {
    var cut = text.slice(0, MAX_TEXT);
    var last = cut.charCodeAt(cut.length - 1);
    return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
  }

  function speak(data) {
    var text = typeof data.text === "string" ? cutText(data.text).trim() : "";
    if (!text) return;
    var lang = typeof data.lang === "string" ? data.lang : "fa-IR";
    var rate = data.rate;
    if (!(typeof rate === "number" && rate > 0 && rate <= 2)) rate = 1.0;
    probeNativeTts().then(function (ok) {
      if (ok) invoke("tts_speak", { text: text, lang: lang, rate: rate });
    });
  }

  function ping(source, origin) {
    probeNativeTts().then(function (ok) {
      if (!ok) return;
      try {
        (source || window).postMessage({ type: "velto.tts.pong" }, origin === "null" ? "*" : origin);
      } catch (e) {
        // The posting frame may be gone; there is no one left to answer.
      }
    });
  }

  function onMessage(ev) {
    var data = ev.data;
    if (!data || typeof data.type !== "string" || data.type.indexOf(TYPE_PREFIX) !== 0) return;
    if (!isTrustedOrigin(ev.origin)) return;
    switch (data.type) {
      case "velto.tts.speak":
        speak(data);
        break;
      case "velto.tts.stop":
        // Without a known native backend the page's own speech is the one playing.
        if (nativeTtsAvailable === true) invoke("tts_stop", {});
        break;
      case "velto.tts.ping":
        ping(ev.source, ev.origin);
        break;
    }
  }

  // This text is joined with the launcher guard into one script: an exception here
  // must not keep the guard from running.
  try {
    if (window.__VELTO_DESKTOP_BRIDGE_INSTALLED__) return;
    window.__VELTO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__VELTO_DESKTOP__ = true;
    window.addEventListener("message", onMessage);
  } catch (e) {
    // Leave the page as it is.
  }
})();
