// The stand-in WebView2's Chromium side. A Windows program under Wine loads the stand-in's
// WebView2Loader.dll (tests/windows/webview2_standin), which talks to this driver over a
// loopback socket; the driver runs each web view as a page of Debian's chromium, through
// Playwright and the page's DevTools protocol. README.md beside this file has the wire
// protocol and what the stand-in models and what it cannot.
//
//   import { launch } from './driver.mjs';
//   const run = await launch({ program, args, env, fault, workDir });
//
//   program   Linux path of a test copy of the .exe, with the stand-in WebView2Loader.dll beside it
//   args      the program's arguments
//   env       more environment for the program (e.g. KELTI_PROBE_SCRIPT)
//   fault     'environment' | 'controller' | 'filter' | 'never-loads': injected by the stand-in
//   workDir   a folder for the logs: standin.log (the stand-in's log, unimplemented calls
//             included), events.jsonl (run.events as they came), program.out, program.err,
//             page-console.log
//
// Starts a loopback listener and chromium (headless, the flags of console/playwright.config.ts),
// then `wine <program>` with KELTI_WEBVIEW2_STANDIN=127.0.0.1:<port> (and
// KELTI_WEBVIEW2_STANDIN_FAULT) in its environment.
//
//   run.page        Promise<Page>: the Chromium page that is the program's web view; resolves
//                   when the program's controller is created, rejects if the program ends first
//   run.loaded(url) Promise: resolves at the next NavigationCompleted with IsSuccess TRUE of a
//                   document whose URL starts with `url` (default 'https://kelti.wxsite/'). A
//                   document that completed before the call counts when it is still the shown
//                   one and no earlier call was resolved by it: so `await run.page; await
//                   run.loaded()` cannot miss the first document, and `const r = run.loaded();
//                   reload; await r` waits for the new one. Rejects if the program ends first.
//   run.exited      Promise<{ status, stdout, stderr }>: the program's end
//   run.events      [{ op, ...fields }] in order: what the program asked for and what the page
//                   did (README.md lists the ops)
//   run.missing     names of the COM methods the program (or wx) called that the stand-in does
//                   not implement, each once; a test fails when it is not empty
//   run.close()     WM_CLOSE to the program's window through the stand-in (a kill after 10 s),
//                   then chromium; resolves with the exit as run.exited does
//   run.stdout, run.stderr   the program's output so far (strings)
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { createWriteStream, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

export const FAULTS = ['environment', 'controller', 'filter', 'never-loads'];

// console/playwright.config.ts launches the console's browser tests with these flags; the
// last one is the stand-in's: back and forward go through the network, where they are seen.
const CHROMIUM_ARGS = [
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-features=BackForwardCache',
];

const APP_ORIGIN = 'https://kelti.wxsite/';
const CLOSE_GRACE_MS = 10_000;
const OUTPUT_GRACE_MS = 2_000;
const BINDING = '__webview2StandinHost';
const DELIVER = 'webview2-standin.deliver';

// COREWEBVIEW2_WEB_ERROR_STATUS
const WEB_ERROR = {
  UNKNOWN: 0,
  CONNECTION_ABORTED: 9,
  CANNOT_CONNECT: 12,
  HOST_NAME_NOT_RESOLVED: 13,
  OPERATION_CANCELED: 14,
  UNEXPECTED_ERROR: 16,
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT by Playwright's resource type.
const RESOURCE_CONTEXT = {
  document: 1,
  stylesheet: 2,
  image: 3,
  media: 4,
  font: 5,
  script: 6,
  xhr: 7,
  fetch: 8,
  texttrack: 9,
  eventsource: 10,
  websocket: 11,
  manifest: 12,
  signedexchange: 13,
  ping: 14,
  cspreport: 15,
};
const CONTEXT_OTHER = 16;

// Scripts longer than this are recorded in run.events by their start and length.
const RECORDED_SCRIPT = 4000;

// The settings that window.chrome.webview and the page's keys and menu follow.
const SHIM_SETTINGS = ['IsWebMessageEnabled', 'AreBrowserAcceleratorKeysEnabled', 'AreDefaultContextMenusEnabled'];

export async function launch({ program, args = [], env = {}, fault, workDir }) {
  if (!program) throw new Error('launch: no program');
  if (!workDir) throw new Error('launch: no workDir');
  if (fault !== undefined && !FAULTS.includes(fault)) throw new Error(`launch: unknown fault ${fault}`);
  mkdirSync(workDir, { recursive: true });
  const run = new Run({ program, args, env, fault, workDir });
  await run.start();
  return run;
}

/** Bytes from the stand-in: JSON lines, and after a line with "length" that many raw bytes. */
class MessageReader {
  constructor(onMessage) {
    this.onMessage = onMessage;
    this.chunks = [];
    this.size = 0;
    this.waiting = null;
  }

  push(data) {
    this.chunks.push(data);
    this.size += data.length;
    for (;;) {
      if (this.waiting) {
        if (this.size < this.waiting.length) return;
        const head = this.waiting;
        this.waiting = null;
        this.onMessage(head, this.take(head.length));
        continue;
      }
      const end = this.newline();
      if (end < 0) return;
      const line = this.take(end + 1).toString('utf8', 0, end);
      let head;
      try {
        head = JSON.parse(line);
      } catch {
        this.onMessage({ op: 'unreadable', line }, null);
        continue;
      }
      if (typeof head.length === 'number') this.waiting = head;
      else this.onMessage(head, null);
    }
  }

  newline() {
    let offset = 0;
    for (const chunk of this.chunks) {
      const at = chunk.indexOf(10);
      if (at >= 0) return offset + at;
      offset += chunk.length;
    }
    return -1;
  }

  take(count) {
    const parts = [];
    let left = count;
    while (left > 0) {
      const chunk = this.chunks[0];
      if (chunk.length <= left) {
        parts.push(chunk);
        this.chunks.shift();
        left -= chunk.length;
      } else {
        parts.push(chunk.subarray(0, left));
        this.chunks[0] = chunk.subarray(left);
        left = 0;
      }
    }
    this.size -= count;
    return parts.length === 1 ? parts[0] : Buffer.concat(parts, count);
  }
}

/** A promise with its settling functions, that no one needs to await. */
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  promise.catch(() => {});
  return { promise, resolve, reject };
}

const ignore = () => {};

function isLoopback(url) {
  try {
    const host = new URL(url).hostname;
    return host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host);
  } catch {
    return false;
  }
}

// WebView2's filters are globs: * stands for any run of characters, ? for one.
function filterPattern(uri) {
  const body = Array.from(uri, (c) => (c === '*' ? '.*' : c === '?' ? '.' : c.replace(/[.+^${}()|[\]\\/]/g, '\\$&')));
  return new RegExp(`^${body.join('')}$`, 's');
}

function recordedScript(script) {
  return script.length > RECORDED_SCRIPT
    ? { script: script.slice(0, RECORDED_SCRIPT), length: script.length }
    : { script, length: script.length };
}

// The page's window.chrome.webview, installed before the program's own scripts in every
// document, with the settings the document was loaded with.
function webviewScript(settings) {
  return `(() => {
  if (window.top !== window) return;
  const settings = ${JSON.stringify(settings)};
  const captured = window[${JSON.stringify(BINDING)}];
  if (captured) try { delete window[${JSON.stringify(BINDING)}]; } catch {}
  const send = (payload) => (captured ?? window[${JSON.stringify(BINDING)}])(JSON.stringify(payload));
  const target = new EventTarget();
  // Chromium writes web messages as JSON.stringify does, and escapes U+2028 and U+2029 too.
  const lineSeparators = /[\\u2028\\u2029]/g;
  const escapeSeparator = (c) => (c === '\\u2028' ? '\\\\u2028' : '\\\\u2029');
  const webview = {
    postMessage(message) {
      if (!settings.IsWebMessageEnabled)
        throw new Error('postMessage: web messages are disabled in this document');
      const json = JSON.stringify(message);
      send({ kind: 'message', source: location.href, json: json === undefined ? 'null' : json.replace(lineSeparators, escapeSeparator) });
    },
    addEventListener: (type, listener, options) => target.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) => target.removeEventListener(type, listener, options),
  };
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
  Object.defineProperty(window, Symbol.for(${JSON.stringify(DELIVER)}), {
    value: (json) => {
      if (!settings.IsWebMessageEnabled) return false;
      const event = new MessageEvent('message', { data: JSON.parse(json) });
      Object.defineProperty(event, 'source', { value: webview });
      target.dispatchEvent(event);
      return true;
    },
  });
  // The browser's own keys and menu, where the page leaves them to it.
  const accelerator = (event) => {
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    const control = event.ctrlKey || event.metaKey;
    if (key === 'F5' || (control && key === 'r')) return 'reload';
    if (control && key === 'p') return 'print';
    if (control && key === 'f') return 'find';
    if (control && key === 's') return 'save';
    if (control && key === 'u') return 'view-source';
    if (key === 'F12' || (control && event.shiftKey && key === 'i')) return 'dev-tools';
    if (event.altKey && key === 'ArrowLeft') return 'back';
    if (event.altKey && key === 'ArrowRight') return 'forward';
    return undefined;
  };
  window.addEventListener('keydown', (event) => {
    const action = event.isTrusted ? accelerator(event) : undefined;
    if (!action) return;
    setTimeout(() => {
      if (event.defaultPrevented || !settings.AreBrowserAcceleratorKeysEnabled) return;
      send({ kind: 'accelerator', action, key: event.key, ctrl: event.ctrlKey, shift: event.shiftKey, alt: event.altKey });
    });
  }, true);
  window.addEventListener('contextmenu', (event) => {
    if (!event.isTrusted) return;
    setTimeout(() => {
      if (event.defaultPrevented || !settings.AreDefaultContextMenusEnabled) return;
      const node = event.target instanceof Element ? event.target : null;
      send({ kind: 'context-menu', target: node ? node.tagName.toLowerCase() : '', editable: !!(node && (node.isContentEditable || /^(input|textarea)$/i.test(node.tagName))) });
    });
  }, true);
})();`;
}

// Turns an evaluation's result into the JSON text that ExecuteScript hands over: "null" for
// undefined, for what JSON cannot write, and for a thrown exception.
const TO_JSON = `function () {
  try {
    const text = JSON.stringify(this);
    return text === undefined ? 'null' : text;
  } catch {
    return 'null';
  }
}`;

class Run {
  constructor({ program, args, env, fault, workDir }) {
    this.program = program;
    this.args = args;
    this.env = env;
    this.fault = fault;
    this.workDir = workDir;
    this.events = [];
    this.missing = [];
    this.stdout = '';
    this.stderr = '';
    this.socket = null;
    this.views = new Map();
    this.contexts = new Map();
    this.requests = new Map();
    this.navigations = new Map();
    this.lastNavigation = 0;
    this.lastRequest = 0;
    this.lastWindow = 0;
    this.completions = [];
    this.loadWaiters = [];
    this.ended = null;
    this.pageReady = deferred();
    this.page = this.pageReady.promise;
    this.exit = deferred();
    this.exited = this.exit.promise;
    this.log = createWriteStream(join(workDir, 'standin.log'));
    this.eventLog = createWriteStream(join(workDir, 'events.jsonl'));
    this.pageConsole = createWriteStream(join(workDir, 'page-console.log'));
  }

  note(text) {
    this.log.write(`${text}\n`);
  }

  record(op, fields = {}) {
    const { op: _, ...rest } = fields;
    const event = { op, ...rest };
    this.events.push(event);
    this.eventLog.write(`${JSON.stringify(event)}\n`);
    return event;
  }

  async start() {
    this.browser = await chromium.launch({
      executablePath: process.env.KELTI_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: CHROMIUM_ARGS,
    });
    const session = await this.browser.newBrowserCDPSession();
    const version = await session.send('Browser.getVersion');
    await session.detach();
    this.userAgent = version.userAgent;
    this.version = this.browser.version();

    this.server = createServer((socket) => this.accept(socket));
    await new Promise((ready) => this.server.listen(0, '127.0.0.1', ready));
    const { port } = this.server.address();
    this.note(`driver: listening on 127.0.0.1:${port}; chromium ${this.version}`);

    const out = createWriteStream(join(this.workDir, 'program.out'));
    const err = createWriteStream(join(this.workDir, 'program.err'));
    this.child = spawn('wine', [this.program, ...this.args], {
      env: {
        ...process.env,
        WINEDEBUG: process.env.WINEDEBUG ?? '-all',
        ...this.env,
        KELTI_WEBVIEW2_STANDIN: `127.0.0.1:${port}`,
        KELTI_WEBVIEW2_STANDIN_FAULT: this.fault ?? '',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child.stdout.on('data', (data) => {
      out.write(data);
      this.stdout += data.toString('utf8');
    });
    this.child.stderr.on('data', (data) => {
      err.write(data);
      this.stderr += data.toString('utf8');
    });
    this.child.on('error', (error) => {
      this.stderr += `driver: wine could not be started: ${error.message}\n`;
    });
    // The program's end is its process's: the services that Wine starts with a prefix's
    // first program inherit its output and keep it open for as long as they run.
    const drained = (stream) => new Promise((done) => stream.once('end', done).once('error', done));
    const output = Promise.all([drained(this.child.stdout), drained(this.child.stderr)]);
    this.child.on('exit', async (code, signal) => {
      await Promise.race([output, new Promise((done) => setTimeout(done, OUTPUT_GRACE_MS))]);
      this.child.stdout.destroy();
      this.child.stderr.destroy();
      out.end();
      err.end();
      const status = code ?? 128 + (signal === 'SIGKILL' ? 9 : 15);
      this.ended = { status, stdout: this.stdout, stderr: this.stderr };
      this.record('exit', { status, signal });
      this.note(`driver: the program ended with status ${status}${signal ? ` (${signal})` : ''}`);
      const why = new Error(`the program ended (status ${status}) before that: ${this.stderr.slice(-2000)}`);
      this.pageReady.reject(why);
      for (const waiter of this.loadWaiters.splice(0)) waiter.reject(why);
      this.exit.resolve(this.ended);
    });
  }

  accept(socket) {
    if (this.socket) {
      this.note('driver: a second connection from the program was refused');
      socket.destroy();
      return;
    }
    this.socket = socket;
    socket.setNoDelay(true);
    const reader = new MessageReader((head, bytes) => {
      try {
        this.fromProgram(head, bytes);
      } catch (error) {
        this.note(`driver: ${head.op}: ${error.stack ?? error}`);
      }
    });
    socket.on('data', (data) => reader.push(data));
    socket.on('error', ignore);
    socket.on('close', () => {
      this.socket = null;
    });
  }

  toProgram(head, bytes) {
    if (!this.socket) return;
    if (bytes) head = { ...head, length: bytes.length };
    this.socket.write(`${JSON.stringify(head)}\n`);
    if (bytes && bytes.length) this.socket.write(bytes);
  }

  toView(view, head, bytes) {
    this.toProgram({ ...head, view: view.id }, bytes);
  }

  // One message from the stand-in.
  fromProgram(head, bytes) {
    const view = this.views.get(head.view);
    switch (head.op) {
      case 'hello':
        this.record('hello', { pid: head.pid, program: head.program, fault: head.fault });
        this.toProgram({ op: 'hello', version: this.version, userAgent: this.userAgent, browserPid: 0 });
        return;
      case 'log':
        this.note(head.text);
        return;
      case 'missing':
        this.note(`driver: not implemented: ${head.name}`);
        this.record('missing', { name: head.name });
        if (!this.missing.includes(head.name)) this.missing.push(head.name);
        return;
      case 'no-interface':
        this.record('no-interface', { object: head.object, interface: head.interface });
        this.note(`webview2-standin: ${head.object} does not answer to ${head.interface} (E_NOINTERFACE)`);
        return;
      case 'environment':
      case 'fault':
      case 'closing':
      case 'web-message-dropped':
        this.record(head.op, head);
        return;
      case 'create-view':
        this.createView(head).catch((error) => {
          this.note(`driver: no page for view ${head.view}: ${error.stack ?? error}`);
          this.toProgram({ op: 'view-failed', view: head.view, error: String(error) });
        });
        return;
      case 'response':
      case 'body':
      case 'end':
        this.answerFromProgram(head, bytes);
        return;
      case 'new-window-decision':
        this.newWindowDecided(head);
        return;
      case 'decision':
        this.decided(head);
        return;
      case 'unreadable':
        this.note(`driver: an unreadable line from the stand-in: ${head.line}`);
        return;
      default:
        break;
    }
    if (!view) {
      this.note(`driver: ${head.op} for an unknown view ${head.view}`);
      return;
    }
    // The view's commands run in the order the program gave them.
    view.queue = view.queue
      .then(() => this.forView(view, head))
      .catch((error) => {
        this.note(`driver: ${head.op}: ${error.stack ?? error}`);
      });
  }

  async forView(view, head) {
    switch (head.op) {
      case 'settings': {
        const before = view.settings;
        view.settings = head.settings;
        this.record('settings', { view: view.id, settings: head.settings });
        if (SHIM_SETTINGS.some((name) => before?.[name] !== head.settings[name])) {
          await this.registerScripts(view);
        }
        const agent = head.settings.UserAgent || this.userAgent;
        if (agent !== view.userAgent) {
          view.userAgent = agent;
          await view.cdp.send('Emulation.setUserAgentOverride', { userAgent: agent });
        }
        return;
      }
      case 'bounds':
        this.record('bounds', { view: view.id, width: head.width, height: head.height });
        if (head.width > 0 && head.height > 0) {
          await view.page.setViewportSize({ width: head.width, height: head.height });
        }
        return;
      case 'visible':
      case 'focus':
      case 'zoom':
        this.record(head.op, head);
        return;
      case 'add-filter':
        view.filters.push({ uri: head.uri, context: head.context, pattern: filterPattern(head.uri) });
        this.record('filter-added', { view: view.id, uri: head.uri, context: head.context });
        return;
      case 'remove-filter': {
        const at = view.filters.findIndex((f) => f.uri === head.uri && f.context === head.context);
        if (at >= 0) view.filters.splice(at, 1);
        this.record('filter-removed', { view: view.id, uri: head.uri, context: head.context });
        return;
      }
      case 'add-script':
        view.scripts.push({ id: head.id, source: head.script });
        this.record('script-added', { view: view.id, id: head.id, ...recordedScript(head.script) });
        await this.registerScripts(view);
        this.toView(view, { op: 'script-added', id: head.id });
        return;
      case 'remove-script':
        view.scripts = view.scripts.filter((script) => script.id !== head.id);
        this.record('script-removed', { view: view.id, id: head.id });
        await this.registerScripts(view);
        return;
      case 'execute':
        this.record('execute', { view: view.id, call: head.call, ...recordedScript(head.script) });
        // Issued now, in order; the result comes back whenever the page is done.
        this.execute(view, head).catch(ignore);
        return;
      case 'post-message':
        this.record('post-message', { view: view.id, kind: head.kind, json: head.json });
        this.deliver(view, head.json).catch(ignore);
        return;
      case 'navigate':
        this.record('navigate', { view: view.id, uri: head.uri });
        this.navigate(view, head.uri);
        return;
      case 'navigate-to-string':
        this.record('navigate', { view: view.id, uri: 'data:', html: head.html.slice(0, RECORDED_SCRIPT) });
        this.navigate(view, `data:text/html;charset=utf-8;base64,${Buffer.from(head.html).toString('base64')}`);
        return;
      case 'reload':
        this.record('reload', { view: view.id });
        view.expected.push(view.source);
        view.page.reload({ waitUntil: 'commit' }).catch(ignore);
        return;
      case 'stop':
        this.record('stop', { view: view.id });
        await view.cdp.send('Page.stopLoading');
        if (view.nav && !view.nav.committed && !view.nav.done) {
          this.completed(view, view.nav, false, WEB_ERROR.OPERATION_CANCELED);
        }
        return;
      case 'go-back':
      case 'go-forward':
        this.record(head.op, { view: view.id });
        (head.op === 'go-back' ? view.page.goBack() : view.page.goForward()).catch(ignore);
        return;
      case 'close-view':
        this.record('close-view', { view: view.id });
        this.views.delete(view.id);
        await view.page.close();
        return;
      default:
        this.note(`driver: an unknown message from the stand-in: ${head.op}`);
    }
  }

  async createView({ view: id, environment }) {
    let context = this.contexts.get(environment);
    if (!context) {
      context = await this.browser.newContext({
        viewport: { width: 800, height: 600 },
        serviceWorkers: 'block',
      });
      // Nothing but loopback leaves the machine, whatever page a popup shows.
      await context.route('**/*', (route) => this.passOn(route, null));
      this.contexts.set(environment, context);
    }
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    const view = {
      id,
      page,
      cdp,
      queue: Promise.resolve(),
      events: Promise.resolve(),
      filters: [],
      scripts: [],
      registered: [],
      scriptLock: Promise.resolve(),
      settings: null,
      userAgent: this.userAgent,
      source: 'about:blank',
      title: '',
      nav: null,
      expected: [],
      mainFrame: null,
      contexts: new Map(),
    };
    this.views.set(id, view);

    cdp.on('Runtime.executionContextCreated', ({ context: made }) => {
      view.contexts.set(made.id, made.auxData?.frameId);
    });
    cdp.on('Runtime.executionContextDestroyed', ({ executionContextId }) => {
      view.contexts.delete(executionContextId);
    });
    cdp.on('Runtime.executionContextsCleared', () => view.contexts.clear());
    cdp.on('Runtime.bindingCalled', (call) => this.fromPage(view, call));
    cdp.on('Page.frameNavigated', ({ frame }) => {
      if (frame.parentId) return;
      view.mainFrame = frame.id;
      this.committed(view, frame);
    });
    cdp.on('Page.navigatedWithinDocument', ({ frameId, url }) => {
      if (frameId === view.mainFrame) this.sameDocument(view, url);
    });
    cdp.on('Page.domContentEventFired', () => this.domContentLoaded(view));
    cdp.on('Page.loadEventFired', () => this.loadFinished(view));
    const { frameTree } = await cdp.send('Page.getFrameTree');
    view.mainFrame = frameTree.frame.id;
    await cdp.send('Page.enable');
    await cdp.send('Runtime.enable');
    await cdp.send('Runtime.addBinding', { name: BINDING });
    await page.route('**/*', (route) =>
      this.routed(view, route).catch((error) => {
        // The page went away meanwhile, with its requests.
        this.note(`driver: ${route.request().url()}: ${error.message}`);
      }),
    );
    page.on('console', (message) => this.pageConsole.write(`[${message.type()}] ${message.text()}\n`));
    page.on('pageerror', (error) => this.pageConsole.write(`[pageerror] ${error.message}\n`));
    page.on('dialog', (dialog) => {
      this.record('script-dialog', { view: id, type: dialog.type(), message: dialog.message() });
      dialog.dismiss().catch(ignore);
    });
    page.on('popup', (popup) => this.popup(view, popup));

    // The first document is the runtime's about:blank, which has window.chrome.webview too.
    await this.registerScripts(view);
    await cdp.send('Runtime.evaluate', { expression: webviewScript(this.currentSettings(view)) }).catch(ignore);
    this.record('view-created', { view: id, environment });
    this.toProgram({ op: 'view-created', view: id });
    this.pageReady.resolve(page);
  }

  currentSettings(view) {
    return (
      view.settings ?? {
        IsScriptEnabled: true,
        IsWebMessageEnabled: true,
        AreDefaultContextMenusEnabled: true,
        AreBrowserAcceleratorKeysEnabled: true,
      }
    );
  }

  // The scripts every new document runs, in order: window.chrome.webview with the view's
  // settings, then the program's, in the order it added them; registered again whenever they
  // change, one change at a time. (Chromium holds such a change while a navigation's request
  // waits, and applies it only to later documents: the scripts cannot be changed for the
  // document whose request the program is deciding on.)
  registerScripts(view) {
    const step = view.scriptLock.then(() => this.registerNow(view));
    view.scriptLock = step.catch(ignore);
    return step;
  }

  async registerNow(view) {
    const settings = this.currentSettings(view);
    for (const identifier of view.registered.splice(0)) {
      await view.cdp.send('Page.removeScriptToEvaluateOnNewDocument', { identifier }).catch(ignore);
    }
    for (const source of [webviewScript(settings), ...view.scripts.map((script) => script.source)]) {
      const { identifier } = await view.cdp.send('Page.addScriptToEvaluateOnNewDocument', { source });
      view.registered.push(identifier);
    }
  }

  // Scripts run or not in a document as the settings were when its navigation started.
  async loadWith(view, settings) {
    await view.cdp.send('Emulation.setScriptExecutionDisabled', { value: !settings.IsScriptEnabled });
  }

  navigate(view, uri) {
    if (/^(about|data):/i.test(uri)) {
      // No request is made for these: the navigation is announced here.
      this.announce(view, uri, { origin: 'program' }).then(async (nav) => {
        if (nav.cancel) return this.completed(view, nav, false, WEB_ERROR.OPERATION_CANCELED);
        if (this.fault === 'never-loads') return this.record('held', { view: view.id, nav: nav.id, uri });
        await this.loadWith(view, nav.settings);
        this.supersede(view, nav);
        view.page.goto(uri, { waitUntil: 'commit' }).catch(ignore);
      });
      return;
    }
    let normal = uri;
    try {
      normal = new URL(uri).href;
    } catch {}
    view.expected.push(normal);
    view.page.goto(uri, { waitUntil: 'commit' }).catch(ignore);
  }

  // NavigationStarting: resolves with the navigation once the program has decided.
  announce(view, uri, { origin, redirected = false, headers = [] }) {
    const nav = { id: ++this.lastNavigation, view: view.id, uri, origin, committed: false, done: false };
    nav.decision = deferred();
    this.navigations.set(nav.id, nav);
    this.toView(view, {
      op: 'navigation-starting',
      nav: nav.id,
      uri,
      userInitiated: false,
      redirected,
      headers,
    });
    return nav.decision.promise;
  }

  decided({ nav: id, cancel, settings }) {
    const nav = this.navigations.get(id);
    if (!nav) return;
    nav.cancel = cancel;
    nav.settings = settings;
    this.record('navigation-starting', {
      view: nav.view,
      nav: id,
      uri: nav.uri,
      origin: nav.origin,
      cancel,
      settings,
    });
    nav.decision.resolve(nav);
  }

  // A new navigation ends the one still loading, as the runtime reports it.
  supersede(view, nav) {
    const old = view.nav;
    if (old && old !== nav && !old.done && !old.committed) {
      this.completed(view, old, false, WEB_ERROR.OPERATION_CANCELED);
    }
    view.nav = nav;
  }

  async routed(view, route) {
    const request = route.request();
    const uri = request.url();
    let nav = null;
    if (request.isNavigationRequest() && request.frame() === view.page.mainFrame()) {
      const expected = view.expected.indexOf(uri);
      const origin = expected >= 0 ? 'program' : 'page';
      if (expected >= 0) view.expected.splice(expected, 1);
      nav = await this.announce(view, uri, {
        origin,
        redirected: request.redirectedFrom() !== null,
        headers: await request.headersArray().then((list) => list.map(({ name, value }) => [name, value])),
      });
      if (nav.cancel) {
        await route.abort('aborted').catch(ignore);
        this.completed(view, nav, false, WEB_ERROR.OPERATION_CANCELED);
        return;
      }
      await this.loadWith(view, nav.settings);
      this.supersede(view, nav);
      if (this.fault === 'never-loads') {
        // The document never arrives: the request is left unanswered.
        this.record('held', { view: view.id, nav: nav.id, uri });
        return;
      }
    }
    const context = RESOURCE_CONTEXT[request.resourceType()] ?? CONTEXT_OTHER;
    const filtered = view.filters.some(
      (filter) => (filter.context === 0 || filter.context === context) && filter.pattern.test(uri),
    );
    if (!filtered) return this.passOn(route, nav);
    const answer = await this.askProgram(view, request, context);
    if (answer.none) return this.passOn(route, nav);
    if (answer.error || answer.status < 100 || answer.status > 599) {
      if (nav) nav.failure = WEB_ERROR.UNEXPECTED_ERROR;
      await route.abort('failed').catch(ignore);
      return;
    }
    if (nav) nav.httpStatus = answer.status;
    const headers = {};
    for (const [name, value] of answer.headers) {
      const key = name.toLowerCase();
      headers[key] = key in headers ? `${headers[key]}, ${value}` : value;
    }
    await route.fulfill({ status: answer.status, headers, body: answer.body }).catch((error) => {
      this.note(`driver: ${uri} could not be answered: ${error.message}`);
    });
  }

  // What no handler answered goes on as the runtime would send it: to the network, of which
  // only loopback is reachable here; anything else fails as an unknown host does.
  async passOn(route, nav) {
    if (isLoopback(route.request().url())) return route.continue().catch(ignore);
    if (nav) nav.failure = WEB_ERROR.HOST_NAME_NOT_RESOLVED;
    return route.abort('namenotresolved').catch(ignore);
  }

  async askProgram(view, request, context) {
    const id = ++this.lastRequest;
    const uri = request.url();
    const method = request.method();
    const headers = (await request.headersArray()).map(({ name, value }) => [name, value]);
    const body = request.postDataBuffer();
    this.record('request', { view: view.id, request: id, uri, method, context });
    const answer = deferred();
    this.requests.set(id, { view: view.id, uri, answer, head: null, chunks: [] });
    this.toView(view, { op: 'request', request: id, uri, method, headers, context }, body ?? undefined);
    return answer.promise;
  }

  answerFromProgram(head, bytes) {
    const pending = this.requests.get(head.request);
    if (!pending) return;
    if (head.op === 'response') {
      if (head.none) {
        this.requests.delete(head.request);
        this.record('response', { view: pending.view, request: head.request, uri: pending.uri, none: true });
        pending.answer.resolve({ none: true });
        return;
      }
      pending.head = head;
      return;
    }
    if (head.op === 'body') {
      pending.chunks.push(bytes);
      return;
    }
    this.requests.delete(head.request);
    const { status = 0, reason = '', headers = [] } = pending.head ?? {};
    const body = Buffer.concat(pending.chunks);
    this.record('response', {
      view: pending.view,
      request: head.request,
      uri: pending.uri,
      status,
      reason,
      headers,
      bytes: body.length,
      readMs: head.readMs,
      slowestReadMs: head.slowestReadMs,
      error: head.error,
    });
    pending.answer.resolve({ status, reason, headers, body, error: head.error });
  }

  // The view's events go to the program one after the other, in the order the page gave them.
  event(view, step) {
    view.events = view.events.then(step).catch((error) => this.note(`driver: ${error.stack ?? error}`));
  }

  committed(view, frame) {
    this.event(view, async () => {
      const uri = frame.unreachableUrl || frame.url;
      let nav = view.nav;
      if (!nav || nav.committed || nav.done) {
        // A document the program was never asked about (the page went there on its own,
        // without a request the stand-in sees).
        nav = { id: ++this.lastNavigation, view: view.id, uri, origin: 'unannounced', committed: false, done: false };
        view.nav = nav;
        this.record('navigation-unannounced', { view: view.id, nav: nav.id, uri });
      }
      nav.committed = true;
      nav.uri = uri;
      if (uri !== view.source) {
        view.source = uri;
        this.record('source-changed', { view: view.id, uri, newDocument: true });
        this.toView(view, { op: 'source-changed', uri, newDocument: true });
      }
      const errorPage = Boolean(frame.unreachableUrl);
      this.record('content-loading', { view: view.id, nav: nav.id, errorPage });
      this.toView(view, { op: 'content-loading', nav: nav.id, errorPage });
      await this.historyChanged(view);
    });
  }

  sameDocument(view, url) {
    this.event(view, async () => {
      if (url !== view.source) {
        view.source = url;
        this.record('source-changed', { view: view.id, uri: url, newDocument: false });
        this.toView(view, { op: 'source-changed', uri: url, newDocument: false });
      }
      await this.historyChanged(view);
    });
  }

  async historyChanged(view) {
    const { currentIndex, entries } = await view.cdp.send('Page.getNavigationHistory');
    this.toView(view, {
      op: 'history-changed',
      canGoBack: currentIndex > 0,
      canGoForward: currentIndex < entries.length - 1,
    });
  }

  domContentLoaded(view) {
    this.event(view, async () => {
      const nav = view.nav;
      if (!nav || !nav.committed || nav.done || nav.domContentLoaded) return;
      nav.domContentLoaded = true;
      this.record('dom-content-loaded', { view: view.id, nav: nav.id });
      this.toView(view, { op: 'dom-content-loaded', nav: nav.id });
      await this.titleChanged(view);
    });
  }

  loadFinished(view) {
    this.event(view, async () => {
      const nav = view.nav;
      if (!nav || !nav.committed || nav.done) return;
      // An error page, or an HTTP error, is no success.
      const failure = nav.failure ?? (nav.httpStatus >= 400 ? WEB_ERROR.UNKNOWN : undefined);
      this.completed(view, nav, failure === undefined, failure ?? 0);
      await this.titleChanged(view);
    });
  }

  completed(view, nav, success, status) {
    if (nav.done) return;
    nav.done = true;
    this.navigations.delete(nav.id);
    this.record('navigation-completed', { view: view.id, nav: nav.id, uri: nav.uri, success, status });
    this.toView(view, { op: 'navigation-completed', nav: nav.id, success, status });
    if (!success) return;
    const completion = { uri: nav.uri, taken: false };
    this.completions.push(completion);
    for (const waiter of [...this.loadWaiters]) {
      if (nav.uri.startsWith(waiter.url)) {
        completion.taken = true;
        this.loadWaiters.splice(this.loadWaiters.indexOf(waiter), 1);
        waiter.resolve();
        break;
      }
    }
  }

  async titleChanged(view) {
    const { result } = await view.cdp.send('Runtime.evaluate', { expression: 'document.title', returnByValue: true });
    const title = typeof result.value === 'string' ? result.value : '';
    if (title === view.title) return;
    view.title = title;
    this.toView(view, { op: 'title', title });
  }

  loaded(url = APP_ORIGIN) {
    const latest = this.completions[this.completions.length - 1];
    if (latest && !latest.taken && latest.uri.startsWith(url)) {
      latest.taken = true;
      return Promise.resolve();
    }
    if (this.ended) return Promise.reject(new Error(`the program ended (status ${this.ended.status})`));
    const waiter = deferred();
    this.loadWaiters.push({ url, resolve: waiter.resolve, reject: waiter.reject });
    return waiter.promise;
  }

  fromPage(view, { name, payload, executionContextId }) {
    if (name !== BINDING) return;
    // Only the top document has window.chrome.webview.
    if (view.contexts.get(executionContextId) !== view.mainFrame) return;
    let message;
    try {
      message = JSON.parse(payload);
    } catch {
      return;
    }
    if (message.kind === 'message') {
      this.record('web-message', { view: view.id, source: message.source, json: message.json });
      this.toView(view, { op: 'web-message', source: message.source, json: message.json });
    } else if (message.kind === 'accelerator') {
      const { kind: _, ...fields } = message;
      this.record('accelerator', { view: view.id, ...fields });
      if (message.action === 'reload') view.page.reload({ waitUntil: 'commit' }).catch(ignore);
    } else if (message.kind === 'context-menu') {
      const { kind: _, ...fields } = message;
      this.record('context-menu', { view: view.id, ...fields });
    }
  }

  async deliver(view, json) {
    await view.cdp.send('Runtime.evaluate', {
      expression: `window[Symbol.for(${JSON.stringify(DELIVER)})]?.(${JSON.stringify(json)})`,
    });
  }

  async execute(view, { call, script, wantsResult }) {
    let json = 'null';
    try {
      const { result, exceptionDetails } = await view.cdp.send('Runtime.evaluate', { expression: script });
      if (exceptionDetails) {
        this.record('script-exception', {
          view: view.id,
          call,
          text: exceptionDetails.exception?.description ?? exceptionDetails.text,
        });
      } else if (result.objectId) {
        const written = await view.cdp.send('Runtime.callFunctionOn', {
          objectId: result.objectId,
          functionDeclaration: TO_JSON,
          returnByValue: true,
        });
        json = written.result.value;
        view.cdp.send('Runtime.releaseObject', { objectId: result.objectId }).catch(ignore);
      } else if (!('unserializableValue' in result) && result.type !== 'undefined') {
        json = JSON.stringify(result.value) ?? 'null';
      } else if (result.unserializableValue === '-0') {
        json = '0';
      }
    } catch (error) {
      // The document went away while the script ran.
      this.record('script-exception', { view: view.id, call, text: String(error.message ?? error) });
    }
    if (wantsResult) this.toView(view, { op: 'executed', call, json });
  }

  popup(view, popup) {
    const id = ++this.lastWindow;
    view.popups ??= new Map();
    view.popups.set(id, popup);
    this.record('new-window', { view: view.id, window: id, uri: popup.url() });
    this.toView(view, { op: 'new-window', window: id, uri: popup.url(), userInitiated: false });
  }

  newWindowDecided({ view: viewId, window, handled }) {
    const view = this.views.get(viewId);
    const popup = view?.popups?.get(window);
    if (!popup) return;
    view.popups.delete(window);
    this.record('new-window-decision', { view: viewId, window, handled });
    // Handled without a window of the program's: nothing is opened.
    if (handled) popup.close().catch(ignore);
  }

  close() {
    this.closing ??= this.closeOnce();
    return this.closing;
  }

  async closeOnce() {
    if (!this.ended) {
      this.record('close');
      this.toProgram({ op: 'close' });
      const kill = setTimeout(() => {
        this.note('driver: the program did not end within 10 s of WM_CLOSE; it is killed');
        this.child.kill('SIGKILL');
      }, CLOSE_GRACE_MS);
      await this.exited;
      clearTimeout(kill);
    }
    await this.browser.close().catch(ignore);
    await new Promise((closed) => this.server.close(() => closed()));
    this.socket?.destroy();
    await Promise.all(
      [this.log, this.eventLog, this.pageConsole].map((stream) => new Promise((done) => stream.end(done))),
    );
    return this.exited;
  }
}
