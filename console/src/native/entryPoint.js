// The page's entry point to the native bridge. The host injects this file, as it stands, into
// every document before the page's own scripts run (see src/shell/page_engine.hpp); it defines
// window.__KELTI_NATIVE__ with invoke(command, args), confirm(message) and saveSupportFile(),
// all returning promises, and the three functions through which the host answers; and it
// forwards what the page writes to its diagnostic console to the host's diagnostic log.
// docs/bridge.md is the contract between the two sides.
//
// A call goes out as one message: {token, id, kind: 'invoke', cmd, args},
// {token, id, kind: 'confirm', message} or {token, id, kind: 'save_support_file'}. Its answer
// settles it through one of:
//   __KELTI_ANSWER__(token, id, ok, value)            a script, the value as a JSON literal;
//   __KELTI_ANSWER_BODY__(token, id, ok, name, kind)  a script naming a large answer's body,
//       which the page fetches once from its own origin at /.kelti-answer/<name>;
//   __KELTI_ANSWER_TEXT__(token, id, ok, kind, text)  a large answer's text itself, from the
//       host's helper in the web process.
// A large answer's kind says what its text is: the result itself ('text') or a JSON text
// ('json'). With ok false the value is the rejection text. A console line goes out as
// {token, id, kind: 'log', level, text}, which nothing answers.
(function () {
  'use strict';
  /** @type {any} */
  const page = window;
  if (page.__KELTI_NATIVE__) return;
  const handlers = page.webkit && page.webkit.messageHandlers;
  // WebKitGTK's handler, or Edge's own channel, or the name a test's host gives it.
  const channel = (handlers && handlers.kelti) || (page.chrome && page.chrome.webview) || page.kelti;
  // The host refuses a message larger than this many bytes of UTF-8 (docs/bridge.md); such a
  // call is refused here, before a copy of it crosses into the host.
  const messageLimit = 1 << 20;
  const tooLarge = 'a call message larger than 1 MiB is refused';
  // Taken now: the page's own scripts cannot stand in for it later.
  const fetchBody = window.fetch.bind(window);
  const random = new Uint32Array(4);
  window.crypto.getRandomValues(random);
  // A token per document: answers to calls of an earlier document must not settle the
  // calls of a new one that reuse the same ids.
  const token = Array.from(random, (n) => n.toString(16)).join('-');
  let nextId = 1;
  /** @typedef {{resolve: (value: unknown) => void, reject: (reason: unknown) => void}} Waiting */
  /** @type {Map<number, Waiting>} */
  const pending = new Map();

  /** @param {Record<string, unknown>} fields */
  function call(fields) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      // The token and the id go first: the host finds them even in a message that it
      // cannot read to the end, and answers that call.
      const message = Object.assign({ token, id }, fields);
      pending.set(id, { resolve, reject });
      try {
        const text = JSON.stringify(message);
        if (!withinLimit(text)) {
          pending.delete(id);
          console.error('kelti bridge: ' + tooLarge);
          reject(tooLarge);
          return;
        }
        channel.postMessage(text);
      } catch (error) {
        pending.delete(id);
        reject('the native bridge is not available: ' + error);
      }
    });
  }

  /**
   * Whether the host takes a message of this text: at most `messageLimit` bytes of UTF-8,
   * counted only where the UTF-16 length leaves it open.
   * @param {string} text
   */
  function withinLimit(text) {
    if (text.length > messageLimit) return false;
    if (text.length * 3 <= messageLimit) return true;
    return new TextEncoder().encode(text).length <= messageLimit;
  }

  // What the page writes to its diagnostic console also goes to the host's diagnostic log, which
  // a technician can open: the web view's own developer tools stay closed in the program.
  /** @type {('error' | 'warn' | 'info' | 'log')[]} */
  const logLevels = ['error', 'warn', 'info', 'log'];
  // JSON writes a UTF-16 unit as at most six bytes ("\u001b"): a text of this many units and
  // the message's other members stay within the limit, so no line is ever refused for its size.
  const logTextLimit = Math.floor((messageLimit - 256) / 6);
  let posting = false;

  /**
   * Posts one line to the host; never throws into the page. A line written while one is being
   * posted (by the channel itself, say) stays on the page's console only.
   * @param {string} level
   * @param {unknown[]} values
   */
  function forward(level, values) {
    if (posting) return;
    posting = true;
    try {
      channel.postMessage(JSON.stringify({ token, id: nextId++, kind: 'log', level, text: logText(values) }));
    } catch {
      // No host, or it refused: the page goes on as if the line had been forwarded.
    } finally {
      posting = false;
    }
  }

  /**
   * The values of one console call as one text, roughly as the browser's console shows them.
   * @param {unknown[]} values
   */
  function logText(values) {
    let text = values.map(shown).join(' ');
    if (text.length > logTextLimit) {
      // Not between the two halves of a surrogate pair.
      const end = (text.charCodeAt(logTextLimit - 1) & 0xfc00) === 0xd800 ? logTextLimit - 1 : logTextLimit;
      text = text.slice(0, end) + ' [' + (text.length - end) + ' more characters left out]';
    }
    // The host refuses a lone surrogate, which a page's text may hold.
    return text.replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g, (unit) =>
      unit.length === 2 ? unit : '\uFFFD',
    );
  }

  /** @param {unknown} value */
  function shown(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error || Object.prototype.toString.call(value) === '[object Error]') {
      const error = /** @type {Error} */ (value);
      const head = plain(error);
      // The place it was thrown: the stack's first frame (V8 writes the error itself first).
      const stack = String(error.stack || '');
      const frame = (stack.startsWith(head) ? stack.slice(head.length) : stack)
        .split('\n')
        .map((line) => line.trim())
        .find((line) => line !== '');
      return frame ? head + ' (' + frame + ')' : head;
    }
    if (value !== null && typeof value === 'object') {
      try {
        const json = JSON.stringify(value);
        if (json !== undefined) return json;
      } catch {
        // A cycle, or a member JSON cannot write: shown as plain text.
      }
    }
    return plain(value);
  }

  /** @param {unknown} value */
  function plain(value) {
    try {
      return String(value);
    } catch {
      // An object without a way to be written as text (no prototype, or a throwing toString).
      return Object.prototype.toString.call(value);
    }
  }

  for (const level of logLevels) {
    const original = console[level];
    if (typeof original !== 'function') continue;
    /**
     * @this {unknown}
     * @param {...unknown} values
     */
    console[level] = function (...values) {
      forward(level, values);
      return original.apply(this, values);
    };
  }

  /**
   * The call an answer settles, taken out of the waiting list.
   * @param {string} answerToken
   * @param {number} id
   */
  function waitingCall(answerToken, id) {
    const waiting = answerToken === token ? pending.get(id) : undefined;
    if (!waiting) {
      console.warn('kelti bridge: dropped an answer that no call is waiting for');
      return undefined;
    }
    pending.delete(id);
    return waiting;
  }

  /**
   * Settles a call with a large answer's text: the text itself, or the value it writes.
   * @param {Waiting} waiting
   * @param {boolean} ok
   * @param {'text' | 'json'} kind
   * @param {string} text
   */
  function settleWithText(waiting, ok, kind, text) {
    let value;
    try {
      value = kind === 'json' ? JSON.parse(text) : text;
    } catch (error) {
      waiting.reject('kelti bridge: the answer could not be read: ' + error);
      return;
    }
    (ok ? waiting.resolve : waiting.reject)(value);
  }

  /** @param {PropertyDescriptor['value']} value */
  function fixed(value) {
    return { value, writable: false, configurable: false, enumerable: false };
  }

  /**
   * Defines one of the host's answer functions, (token, id, ok, ...details): it settles, through
   * `settle`, the call of this document that waits under `id`, and nothing else.
   * @param {string} name
   * @param {(waiting: Waiting, ok: boolean, ...details: any[]) => void} settle
   */
  function defineAnswer(name, settle) {
    Object.defineProperty(
      window,
      name,
      fixed(
        /**
         * @param {string} answerToken
         * @param {number} id
         * @param {boolean} ok
         * @param {...unknown} details
         */
        (answerToken, id, ok, ...details) => {
          const waiting = waitingCall(answerToken, id);
          if (waiting) settle(waiting, ok, ...details);
        },
      ),
    );
  }

  defineAnswer(
    '__KELTI_ANSWER__',
    /**
     * @param {Waiting} waiting
     * @param {boolean} ok
     * @param {unknown} value
     */
    (waiting, ok, value) => (ok ? waiting.resolve : waiting.reject)(value),
  );

  defineAnswer(
    '__KELTI_ANSWER_BODY__',
    /**
     * @param {Waiting} waiting
     * @param {boolean} ok
     * @param {string} name
     * @param {'text' | 'json'} kind
     */
    (waiting, ok, name, kind) => {
      // The host serves the body once, under a name only this call was told.
      fetchBody('/.kelti-answer/' + encodeURIComponent(name), { cache: 'no-store' })
        .then((response) => {
          if (!response.ok) throw new Error('status ' + response.status);
          return response.text();
        })
        .then(
          (text) => settleWithText(waiting, ok, kind, text),
          (error) => waiting.reject('kelti bridge: the answer could not be fetched: ' + error),
        );
    },
  );

  defineAnswer('__KELTI_ANSWER_TEXT__', settleWithText);

  Object.defineProperty(window, '__KELTI_NATIVE__', {
    value: Object.freeze({
      /**
       * @param {unknown} command
       * @param {unknown} args
       */
      invoke: (command, args) => call({ kind: 'invoke', cmd: String(command), args: args === undefined ? {} : args }),
      /** @param {unknown} message */
      confirm: (message) => call({ kind: 'confirm', message: String(message) }).then((ok) => ok === true),
      // Resolves with the path of the file written, or null when the user cancelled.
      saveSupportFile: () =>
        call({ kind: 'save_support_file' }).then((path) => (typeof path === 'string' ? path : null)),
    }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
