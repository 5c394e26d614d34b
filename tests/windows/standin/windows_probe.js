// The page probe for a real Windows machine with the WebView2 runtime: kelti-tool-probe.exe
// runs it in the console (KELTI_PROBE_SCRIPT) and windows_probe.ps1 reads its lines from the
// program's standard output:
//   PROBE shot <name>   take a screenshot now (the probe waits a moment)
//   PROBE <key> <text>  a fact seen
//   PROBE done          every check passed;  PROBE failed <why>  one did not
// It fails unless the console loaded and the program answered its calls: test_long_run, and
// get_wifi_networks with a list or with netsh's own words for why there is none.
(async function () {
  const native = window.__KELTI_NATIVE__;
  const report = (text) => native.invoke('probe_report', { text: String(text) });
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  try {
    const deadline = Date.now() + 60000;
    const heading = () => document.querySelector('h1');
    while (!heading() || heading().textContent.trim() !== 'Status' || !document.querySelector('nav .category')) {
      if (Date.now() > deadline) throw new Error('the console did not show its Status page');
      await sleep(200);
    }
    await report('loaded ' + location.href + ' ' + heading().textContent.trim());
    await report('shot console-loaded');
    await sleep(1500);

    const done = await native.invoke('test_long_run', {});
    if (done !== 'Done') throw new Error('test_long_run answered ' + JSON.stringify(done));
    await report('test_long_run ' + done);

    // A runner without a wireless adapter or the WLAN service: netsh says so, and the scan is
    // refused with its words, not with the program's own failure to run it.
    const scan = await native.invoke('get_wifi_networks', {}).then(
      (value) => ({ ok: true, value }),
      (value) => ({ ok: false, value }),
    );
    if (scan.ok) {
      const fields = ['ssid', 'mac', 'channel', 'signal_level', 'security'];
      const listed =
        Array.isArray(scan.value) &&
        scan.value.every((network) => fields.every((field) => typeof network[field] === 'string'));
      if (!listed) throw new Error('get_wifi_networks answered ' + JSON.stringify(scan.value));
      await report('wifi answered ' + scan.value.length + ' networks');
    } else {
      // The program's own words where netsh did not run, hung, or printed nothing it knows.
      const text = String(scan.value);
      const ownWords = /^Wi-Fi scan failed: (cannot start netsh|no result within|netsh printed (more than|no listing))/;
      // Wine's netsh has no "wlan" and prints nothing: the test that runs this probe under Wine
      // says so.
      const quietNetsh = window.__probeNetshPrintsNothing === true;
      const netshSaidNothing = text === 'Wi-Fi scan failed: netsh printed no listing';
      if (!/^Wi-Fi scan failed: \S/.test(text) || (ownWords.test(text) && !(quietNetsh && netshSaidNothing))) {
        throw new Error('get_wifi_networks refused: ' + text);
      }
      await report('wifi refused ' + scan.value);
    }
    await report('shot console-answered');
    await sleep(1500);
    await report('done');
  } catch (error) {
    await report('failed ' + error);
  }
})();
