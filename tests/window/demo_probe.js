// Drives the real console in the demo program like a technician would, against kelti-sim,
// and reports what the pages show through "probe_report" for demo_e2e.sh to check. Lines:
//   PROBE shot <name>     take a screenshot now (the probe waits a moment)
//   PROBE dialog <name> [keys]  a native dialog is about to open; answer it with the keys
//                               (default Return, which is Cancel: Ok must be chosen)
//   PROBE <key> <value>   a fact to check
(async function () {
  const native = window.__KELTI_NATIVE__;
  const report = (text) => native.invoke('probe_report', { text: String(text) });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const password = window.__probePassword ?? '';

  async function waitFor(what, test, ms = 20000) {
    const deadline = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
      await sleep(100);
    }
  }
  const visible = (element) => element && element.offsetParent !== null;
  const all = (selector) => [...document.querySelectorAll(selector)].filter(visible);
  const text = (element) => (element ? element.textContent.trim() : '');
  const byText = (selector, wanted) => all(selector).find((element) => text(element) === wanted);
  const page = () => all('.page-slot')[0];
  const inPage = (selector) => [...(page()?.querySelectorAll(selector) ?? [])].filter(visible);

  async function click(label) {
    const button = await waitFor('button ' + label, () => {
      const found = inPage('button').find((b) => text(b) === label);
      return found && !found.disabled ? found : undefined;
    });
    button.click();
  }
  function type(placeholder, value) {
    const input = inPage('input').find((i) => i.placeholder === placeholder);
    if (!input) throw new Error('no field ' + placeholder);
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }
  async function menu(category, label) {
    const heading = byText('.category', category);
    const box = [...heading.nextElementSibling.querySelectorAll('.item-box')].find(
      (b) => text(b) === label,
    );
    box.click();
    await sleep(300);
  }
  const toastSeen = (wanted) => waitFor('toast ' + wanted, () => byText('.toast', wanted), 60000);
  async function shot(name) {
    await report('shot ' + name);
    await sleep(1200);
  }
  const badge = () => inPage('.badge')[0];
  const idle = () => waitFor('page idle', () => !inPage('.loader').length);

  await waitFor('the console', () => document.querySelector('.side-menu'));
  await report('loaded ' + document.title);
  await sleep(500);
  await shot('01-status-initial');

  // The Diagnostics view, as a technician opens it: Ctrl+Shift+D, or the footer's button.
  const view = () => all('section.diagnostics')[0];
  const inView = (selector) => [...(view()?.querySelectorAll(selector) ?? [])].filter(visible);
  const press = (key, modifiers = {}) =>
    window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, ...modifiers }));
  async function closeView() {
    press('Escape');
    await waitFor('the view closed', () => !view());
  }

  // A wrong password first, after trusting the simulator's key: the page says only that the
  // connection failed; the Diagnostics view says why, with the time.
  type('Rover password', password + '-wrong');
  await report('dialog host-key shift+Tab Return');
  inPage('input.switch')[0].click();
  await toastSeen('SSH Connection failed.');
  press('D', { ctrlKey: true, shiftKey: true });
  const refusal = await waitFor('the refusal in the log', () =>
    inView('.log-line.error').find((line) => text(line).includes('Authentication failed')),
  );
  await report('wrong-password ' + text(refusal.querySelector('.time')) + ' | ' + text(refusal));
  await shot('01a-diagnostics-wrong-password');
  await closeView();

  // Status: log in with the right one, identity in green.
  type('Rover password', password);
  await waitFor('the switch off', () => !inPage('input.switch')[0].checked);
  inPage('input.switch')[0].click();
  await toastSeen('SSH Connection successfully.');
  const serial = await waitFor('identity', () => inPage('.badge.success')[0]);
  await report('identity ' + text(serial) + ' thing=' + text(inPage('.thing-name')[0]));
  await click('Refresh');
  await toastSeen('Refresh successfully.');
  await report('figures ' + inPage('.figures h3').map(text).join(' | '));
  await shot('02-status-connected');

  // The connection check with the session held, from the footer's button.
  byText('footer button', 'Diagnostics').click();
  await waitFor('the view', () => view());
  inView('button').find((b) => text(b) === 'Check connection').click();
  const steps = await waitFor(
    'the check',
    () => {
      const found = inView('.step');
      return found.length === 5 && found;
    },
    40000,
  );
  await report(
    'check ' +
      steps.map((step) => step.dataset.step + '=' + step.querySelector('.verdict').lastChild.textContent.trim()).join(' '),
  );
  await shot('02a-diagnostics-check');
  // The support file: the native save dialog, answered by demo_e2e.sh with a path.
  await report('save support-file');
  inView('button').find((b) => text(b) === 'Save support file…').click();
  await toastSeen('Support file saved.');
  await report('saved yes');
  await closeView();
  // Deep clean deletes the rover's recordings: Enter and Escape in its question are a Cancel.
  // The question is a window of its own, so the page has no focus while it is open.
  for (const key of ['Return', 'Escape']) {
    await report('dialog deep-clean-' + key + ' ' + key);
    await click('DeepClean');
    await waitFor('the deep clean question', () => !document.hasFocus());
    await waitFor('the deep clean question answered', () => document.hasFocus());
  }
  await sleep(1500);
  await report('deep-clean-cancelled ' + (byText('.toast', 'Deep Clean successfully.') ? 'cleaned' : 'nothing'));
  await click('Refresh');
  await sleep(1500);
  await report('figures-after-cancel ' + inPage('.figures h3').map(text).join(' | '));
  await report('dialog deep-clean shift+Tab Return');
  await click('DeepClean');
  await toastSeen('Deep Clean successfully.');
  await click('Refresh');
  await sleep(1500);
  await report('figures-after-clean ' + inPage('.figures h3').map(text).join(' | '));

  // Rover Wi-Fi channel: the show hook reads 6 and switches; then a manual switch.
  await menu('Rover', 'WiFi Channel');
  await toastSeen('Check WiFi Channel successfully.');
  await idle();
  await report('channel-auto ' + text(badge()));
  await click('Switch Channel');
  await toastSeen('Switch WiFi Channel successfully.');
  await idle();
  await report('channel-switched ' + text(badge()) + ' ' + badge().className);
  await shot('03-wifi-channel');

  // Rover Wi-Fi connection: join the simulator's known network.
  await menu('Rover', 'WiFi Connection');
  type('Input your WiFi name', 'KeltiYard');
  type('Input your WiFi password', 'yard-pass-1');
  await click('Connect');
  await toastSeen('Connect WiFi successfully.');
  await idle();
  await report('rover-wifi ' + text(badge()));
  await click('Get WiFi Status');
  await toastSeen('Get WiFi status successfully.');
  await idle();
  await report('rover-wifi-status ' + text(badge()));
  await shot('04-wifi-connection');

  // Rover 4G.
  await menu('Rover', '4G Connection');
  await click('Open 4G');
  await toastSeen('Open 4G successfully.');
  await idle();
  await report('rover-4g ' + text(badge()));
  await shot('05-4g-connection');

  // Firmware: discovery, then Fetch until the download completes.
  await menu('Rover', 'Firmware Update');
  const target = await waitFor('target version', () => {
    const field = inPage('input').find((i) => i.placeholder === 'Enter version');
    return field && field.value;
  });
  await report('firmware-target ' + target);
  await click('Fetch');
  await sleep(6000);
  await shot('06-firmware-progress');
  await toastSeen('Download successfully! Please wait 2 minutes until hear READY TO WORK...');
  await sleep(500);
  await report('firmware-done ' + text(inPage('.progress-label, text, .label')[0] ?? page()));
  await shot('07-firmware-done');

  // Base Wi-Fi: list, pick, join.
  await menu('Base', 'WiFi Connection');
  await click('Refresh List');
  await toastSeen('Refresh List successfully.');
  await idle();
  const select = inPage('select')[0];
  const options = [...select.options].map((o) => o.textContent.trim());
  await report('base-list ' + options.join(' | '));
  const index = options.indexOf('KeltiYard');
  select.selectedIndex = index;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  await sleep(200);
  type('Input your WiFi password', 'yard-pass-1');
  await click('Connect');
  await toastSeen('Connect WiFi successfully.');
  await idle();
  await report('base-wifi ' + text(badge()));
  await shot('08-base-wifi');

  // Base 4G: on, then off again.
  await menu('Base', '4G Connection');
  await click('Open 4G');
  await toastSeen('Open 4G successfully.');
  await idle();
  await report('base-4g-on ' + text(badge()) + ' button=' + text(inPage('button.mainYellow')[0]));
  await shot('09-base-4g');
  await click('Close 4G');
  await toastSeen('Close 4G successfully.');
  await idle();
  await report('base-4g-off ' + text(badge()) + ' button=' + text(inPage('button.mainYellow')[0]));

  // Back to the status page: log out.
  await menu('Rover', 'Status');
  inPage('input.switch')[0].click();
  await waitFor('logged out', () => text(inPage('.thing-name')[0]) === 'N/A');
  await report('logged-out ' + text(inPage('.badge')[0]));
  await shot('10-status-logged-out');
  await report('done');
})().catch((error) => window.__KELTI_NATIVE__.invoke('probe_report', { text: 'failed ' + error }));
