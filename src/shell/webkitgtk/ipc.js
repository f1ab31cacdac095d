// The page's road to the back end, injected by the window before any script of the page runs
// (top frame only, only into pages of the application's own origin "kalvex://localhost").
//
// It defines one frozen, non-writable global, window.__KALVEX_IPC__:
//
//   invoke(cmd: string, args?: object): Promise<any>
//     Sends the command `cmd` with its arguments (an object; undefined sends {}) to the back end.
//     The promise is resolved with the reply value (JSON data; null for commands that return
//     nothing) or rejected with the error text, a plain string (for instance
//     "Command foo not found"). Every call is answered exactly once. Arguments that cannot be
//     serialised as JSON reject at once.
//
//   transformCallback(fn: (data) => void, once?: boolean): number
//     Keeps `fn` under a new numeric id and returns the id. With `once` the callback is
//     forgotten after its first call.
//
//   unregisterCallback(id: number): void
//     Forgets the callback kept under `id`.
//
// Events go through two commands that the window itself answers:
//   invoke("plugin:event|listen", {event: string, target?: any, handler: <callback id>})
//     resolves to a numeric subscription id. From then on every emission of `event` calls the
//     callback `handler` with one object {event, id, payload}: the event's name, the
//     subscription id and the event's JSON payload. Emissions reach the page in the order the
//     back end made them; several subscriptions of one event each get every emission.
//   invoke("plugin:event|unlisten", {event: string, eventId: <subscription id>})
//     resolves to null; no emission reaches that subscription after the call is made (not only
//     after it resolves). The callback itself stays kept: unregister it with
//     unregisterCallback.
// Subscriptions belong to the page: a reload starts with none.
//
// The script also tells the window the document's language (its `lang`, at load and at each
// change), in which the window words its own dialogs for the page: its confirmations.
//
// The window tells the page how each download it handed out ended, as the event
// "download:ended" with {url, saved, path, error}: the download's address, whether the file was
// saved, where (or null), and why not (or null).
//
// The link opener is invoke("plugin:shell|open", {path: url}); the back end opens only http,
// https, mailto and tel addresses, in the system's handler, and rejects the rest. Any other
// "plugin:" command is rejected.
(() => {
  'use strict';
  if (window.__KALVEX_IPC__ !== undefined) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.kalvex;
  if (!channel) return;
  // Captured now, so that nothing the page does later changes where messages go or how they
  // are written.
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const TOKEN = '@KALVEX_TOKEN@';

  const callbacks = new Map();
  const ended = new Set();
  let nextCallbackId = 1;

  function transformCallback(fn, once) {
    const id = nextCallbackId++;
    callbacks.set(id, { fn, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const entry = callbacks.get(id);
    if (entry === undefined) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(data);
  }

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('the command name must be a string');
    let message;
    try {
      message = stringify({ token: TOKEN, cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    if (cmd === 'plugin:event|unlisten' && args !== null && typeof args === 'object' &&
        typeof args.eventId === 'number') {
      ended.add(args.eventId);
    }
    return post(message).then(
      (text) => {
        // The value's JSON text, or "!" and the error text as a JSON string.
        if (text.charCodeAt(0) === 33) throw parse(text.slice(1));
        return parse(text);
      },
      (e) => {
        throw String(e && e.message ? e.message : e);
      });
  }

  // Called by the window with one batch of emissions, as JSON text:
  // [[eventName, payloadJsonText, [[subscriptionId, callbackId], ...]], ...]
  function deliver(batchText) {
    const batch = parse(batchText);
    for (const [event, payloadText, listeners] of batch) {
      let payload;
      try {
        payload = parse(payloadText);
      } catch (e) {
        continue;
      }
      for (const [id, handler] of listeners) {
        if (ended.has(id)) continue;
        try {
          runCallback(handler, { event, id, payload });
        } catch (e) {
          // One failing handler must not cost the others their events.
          console.error(e);
        }
      }
    }
  }

  // The window words its own dialogs (the page's confirmations) in the page's language, which
  // the page keeps as its document's `lang`: told once the document is there and at each change.
  let toldLang = null;
  function tellLanguage() {
    const lang = document.documentElement ? document.documentElement.lang : '';
    if (lang === toldLang) return;
    toldLang = lang;
    post(stringify({ token: TOKEN, lang })).catch(() => {});
  }
  function watchLanguage() {
    tellLanguage();
    if (!document.documentElement) return;
    new MutationObserver(tellLanguage).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchLanguage, { once: true });
  else watchLanguage();

  const api = Object.freeze({ invoke, transformCallback, unregisterCallback });
  Object.defineProperty(window, '__KALVEX_IPC__', { value: api, writable: false, configurable: false });
  Object.defineProperty(window, '__KALVEX_IPC_DELIVER__', { value: deliver, writable: false, configurable: false });
})();
