// Runs inside the real program's page (test build only) and reports what it sees through
// the command "probe_report", one line each, for window_smoke.sh to check.
(async function () {
  const native = window.__KELTI_NATIVE__;
  const report = (text) => native.invoke('probe_report', { text: String(text) });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  await report('loaded ' + location.href + ' title=' + document.title);

  try {
    await native.invoke('ssh_Connect', {});
    await report('unknown-command resolved');
  } catch (error) {
    await report('unknown-command ' + error);
  }
  try {
    await native.invoke('ssh_connect', { ip: 'x', port: '22', username: 'u', password: 'p' });
    await report('bad-args resolved');
  } catch (error) {
    await report('bad-args ' + error);
  }

  // Answers: a large one arrives byte for byte, through the helper or a body fetched once; a
  // small one still inside its script.
  // The program's probe build records the bridge's fetches in window.__probeFetches.
  const bodyFetches = () => window.__probeFetches.filter((url) => url.startsWith('/.kelti-answer/'));
  const unit = 'plain ASCII, "quotes", \\backslashes\\, \t\r\n\u0000\u0001\u001f\u007f é € 😀 \u2028 </script> '.repeat(4);
  const count = Math.ceil((8 << 20) / new TextEncoder().encode(unit).length);
  const large = await native.invoke('probe_output', { unit, count });
  await report('large-output ' + (large === unit.repeat(count) ? 'exact' : 'differs, length ' + large.length));
  const fetched = bodyFetches();
  await report('large-output-fetches ' + fetched.length);
  if (fetched.length === 1) {
    const again = await fetch(fetched[0]).then(
      (response) => (response.ok ? 'served again' : 'refused'),
      () => 'refused',
    );
    await report('large-output-again ' + again);
  }
  const before = bodyFetches().length;
  const small = await native.invoke('probe_output', { unit: 'small "answer"\n', count: 3 });
  await report('small-output ' + (small === 'small "answer"\n'.repeat(3) ? 'exact' : 'differs') + ' fetches ' + (bodyFetches().length - before));

  // Messages the host must refuse without taking them whole: one of 60 MiB, posted past the
  // entry point's own check, and one with a lone surrogate in the engine's own string. The
  // host says why on the page's console.
  const refusals = [];
  const consoleError = console.error;
  console.error = (...args) => {
    refusals.push(args.join(' '));
    consoleError.apply(console, args);
  };
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = (handlers && handlers.kelti) || window.chrome.webview;
  channel.postMessage('{"token":"probe","id":1,"kind":"invoke","cmd":"probe_report","args":{"text":"' + 'a'.repeat(60 << 20) + '"}}');
  channel.postMessage('{"token":"probe","id":2,"kind":"invoke","cmd":"probe_report","args":{"text":"lone ' + String.fromCharCode(0xd800) + '"}}');
  const waited = Date.now();
  while (refusals.length < 2 && Date.now() - waited < 20000) await sleep(50);
  await report('oversized-message ' + refusals[0]);
  await report('lone-surrogate-message ' + refusals[1]);
  console.error = consoleError;
  // The entry point refuses such a call itself, before posting it.
  await native.invoke('probe_report', { text: 'a'.repeat(2 << 20) }).then(
    () => report('oversized-call posted'),
    (error) => report('oversized-call ' + error),
  );

  // Markup that carries script must stay inert under the page's policy.
  window.__inlineRan = 'no';
  const script = document.createElement('script');
  script.textContent = 'window.__inlineRan = "script";';
  document.body.appendChild(script);
  const holder = document.createElement('div');
  holder.innerHTML = '<img src="/missing.png" onerror="window.__inlineRan = \'handler\'">';
  document.body.appendChild(holder);
  await sleep(700);
  await report('inline ' + window.__inlineRan);

  await report('confirm-asking ok');
  await report('confirm-ok ' + (await native.confirm('Probe: choose Ok')));
  await report('confirm-asking enter');
  await report('confirm-enter ' + (await native.confirm('Probe: press Enter')));
  await report('confirm-asking escape');
  await report('confirm-escape ' + (await native.confirm('Probe: press Escape')));

  // Leaving the console's origin must be refused, by link, by location and by popup.
  const link = document.createElement('a');
  link.href = 'http://127.0.0.1:9/link';
  document.body.appendChild(link);
  link.click();
  await sleep(700);
  location.href = 'http://127.0.0.1:9/location';
  await sleep(700);
  window.open('http://127.0.0.1:9/popup');
  await sleep(500);
  await report('still ' + location.href);
  await report('done');
})().catch((error) =>
  window.__KELTI_NATIVE__.invoke('probe_report', { text: 'probe failed ' + error }),
);
