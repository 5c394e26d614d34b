// Runs inside the real program's page (test build only): starts a Wi-Fi scan, whose tool is
// a stand-in that fails with the list of descriptors it inherited, and reports the answer
// for window_children.sh to check.
(async function () {
  const native = window.__KELTI_NATIVE__;
  const report = (text) => native.invoke('probe_report', { text: String(text) });
  try {
    const networks = await native.invoke('get_wifi_networks', {});
    await report('scan answered ' + JSON.stringify(networks));
  } catch (error) {
    await report('scan ' + error);
  }
  await report('done');
})().catch((error) =>
  window.__KELTI_NATIVE__.invoke('probe_report', { text: 'probe failed ' + error }),
);
