// The page's side of the native bridge. The host injects this file, as it stands, into every
// document before the page's own scripts run (see src/shell/main_window.cpp); it defines
// window.__KELTI_NATIVE__ with invoke(command, args) and confirm(message), both returning
// promises, and the two functions through which the host answers.
//
// A call goes out as one message: {token, id, kind: 'invoke', cmd, args} or
// {token, id, kind: 'confirm', message}. Its answer comes back as a script that calls
//   __KELTI_ANSWER__(token, id, ok, value)       with the value as a JSON literal, or, for a
//   __KELTI_ANSWER_BODY__(token, id, ok, name, kind)   large answer, with the one-time name of
// a body to fetch from the console's own origin: the answer's text ('text') or a JSON text.
(function () {
  'use strict';
  /** @type {any} */
  const page = window;
  if (page.__KELTI_NATIVE__) return;
  const handlers = page.webkit && page.webkit.messageHandlers;
  const channel = (handlers && handlers.kelti) || page.kelti;
  // Taken now: the page's own scripts cannot stand in for it later.
  const fetchBody = window.fetch.bind(window);
  const random = new Uint32Array(4);
  window.crypto.getRandomValues(random);
  // A token per document: answers to calls of an earlier document must not settle the
  // calls of a new one that reuse the same ids.
  const token = Array.from(random, (n) => n.toString(16)).join('-');
  let nextId = 1;
  /** @type {Map<number, {resolve: (value: unknown) => void, reject: (reason: unknown) => void}>} */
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
        channel.postMessage(JSON.stringify(message));
      } catch (error) {
        pending.delete(id);
        reject('the native bridge is not available: ' + error);
      }
    });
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
   * @param {{resolve: (value: unknown) => void, reject: (reason: unknown) => void}} waiting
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

  Object.defineProperty(
    window,
    '__KELTI_ANSWER__',
    fixed(
      /**
       * @param {string} answerToken
       * @param {number} id
       * @param {boolean} ok
       * @param {unknown} value
       */
      (answerToken, id, ok, value) => {
        const waiting = waitingCall(answerToken, id);
        if (waiting) (ok ? waiting.resolve : waiting.reject)(value);
      },
    ),
  );

  Object.defineProperty(
    window,
    '__KELTI_ANSWER_BODY__',
    fixed(
      /**
       * @param {string} answerToken
       * @param {number} id
       * @param {boolean} ok
       * @param {string} name
       * @param {'text' | 'json'} kind
       */
      (answerToken, id, ok, name, kind) => {
        const waiting = waitingCall(answerToken, id);
        if (!waiting) return;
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
    ),
  );

  Object.defineProperty(
    window,
    '__KELTI_ANSWER_TEXT__',
    fixed(
      /**
       * @param {string} answerToken
       * @param {number} id
       * @param {boolean} ok
       * @param {'text' | 'json'} kind
       * @param {string} text
       */
      (answerToken, id, ok, kind, text) => {
        const waiting = waitingCall(answerToken, id);
        if (waiting) settleWithText(waiting, ok, kind, text);
      },
    ),
  );

  Object.defineProperty(window, '__KELTI_NATIVE__', {
    value: Object.freeze({
      /**
       * @param {unknown} command
       * @param {unknown} args
       */
      invoke: (command, args) => call({ kind: 'invoke', cmd: String(command), args: args === undefined ? {} : args }),
      /** @param {unknown} message */
      confirm: (message) => call({ kind: 'confirm', message: String(message) }).then((ok) => ok === true),
    }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
