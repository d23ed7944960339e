#include "framekit/page_api.hpp"

namespace framekit {
namespace {

// Runs at document start in every frame, before the page's own scripts, so the
// functions it keeps (fetch, JSON) are the engine's and not the page's. It carries no
// authority: the shell learns the caller's origin from the engine, never from here.
constexpr std::string_view kPageApiScript = R"js(// framekit page API
(function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__FRAMEKIT_INTERNALS__')) return;

  const fetchFn = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const listeners = new Map();
  let nextHandlerId = 1;

  function isBytes(value) {
    return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  }

  async function invoke(cmd, args = {}) {
    let url = 'framekit-ipc://localhost/' + encode(String(cmd));
    let body;
    if (isBytes(args)) {
      url += '?payload=bytes';
      body = args;
    } else {
      body = stringify(args);
      if (body === undefined) body = '{}';
    }
    let response;
    let text;
    try {
      // text/plain keeps this a simple request: no preflight is needed.
      response = await fetchFn(url, {
        method: 'POST',
        body: body,
        headers: { 'Content-Type': 'text/plain' },
      });
      text = await response.text();
    } catch (error) {
      throw String((error && error.message) || error);
    }
    let value = null;
    if (text.length) {
      try {
        value = parse(text);
      } catch (_) {
        value = text;
      }
    }
    if (!response.ok) throw value;
    return value;
  }

  function forget(event, id) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    handlers.delete(id);
    if (handlers.size === 0) listeners.delete(event);
  }

  async function unlisten(event, id) {
    forget(event, id);
    await invoke('plugin:event|unlisten', { event: event, eventId: id });
  }

  async function listen(event, handler) {
    const id = nextHandlerId++;
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Map();
      listeners.set(event, handlers);
    }
    handlers.set(id, handler);
    try {
      await invoke('plugin:event|listen', { event: event, handler: id });
    } catch (error) {
      forget(event, id);
      throw error;
    }
    return () => unlisten(event, id);
  }

  // Called by the shell, in the top frame, with the payload as a JSON value.
  function dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event: event, id: id, payload: payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__FRAMEKIT_INTERNALS__', {
    value: Object.freeze({ dispatch: dispatch }),
    enumerable: false,
  });
  window.__FRAMEKIT__ = {
    core: { invoke: invoke },
    event: { listen: listen, unlisten: unlisten },
  };
})();
)js";

}  // namespace

std::string_view page_api_script() { return kPageApiScript; }

}  // namespace framekit
