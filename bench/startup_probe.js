// Injected into kelti-tool-probe by bench/startup.py. Once the console has mounted its first
// page and that frame is painted, the page makes its first bridge call ("ready", with the
// page's own timing marks); when the answer is back it says "answered". The bare web view's
// page runs this same script in its module.
(function () {
  'use strict';
  const native = window.__KELTI_NATIVE__;
  const report = (text) => native.invoke('probe_report', { text: text });
  const app = document.getElementById('app');
  const scriptAt = performance.now();
  let mountedAt = 0;

  function marks() {
    const navigation = performance.getEntriesByType('navigation')[0];
    const found = {
      origin: performance.timeOrigin,
      'probe script': scriptAt,
      mounted: mountedAt,
      painted: performance.now(),
    };
    if (navigation) {
      found.responseEnd = navigation.responseEnd;
      found.domInteractive = navigation.domInteractive;
      found.domContentLoaded = navigation.domContentLoadedEventEnd;
    }
    for (const entry of performance.getEntriesByType('resource')) {
      const name = entry.name.replace(/^.*\//, '');
      found['resource ' + name] = [entry.startTime, entry.responseEnd];
    }
    for (const entry of performance.getEntriesByType('mark')) found['mark ' + entry.name] = entry.startTime;
    for (const entry of performance.getEntriesByType('paint')) found['paint ' + entry.name] = entry.startTime;
    return found;
  }

  // The first call's round trip as the page sees it, and the longest time the page's main
  // thread went without running a timer meanwhile (a first paint that is slow shows here).
  function ready() {
    mountedAt = performance.now();
    requestAnimationFrame(() => {
      const sent = performance.now();
      let last = sent;
      let stall = 0;
      let waiting = true;
      const beat = () => {
        const now = performance.now();
        stall = Math.max(stall, now - last);
        last = now;
        if (waiting) setTimeout(beat, 0);
      };
      setTimeout(beat, 0);
      report('ready ' + JSON.stringify(marks())).then(() => {
        waiting = false;
        beat();
        const trace = { roundTrip: performance.now() - sent, longestStall: stall };
        return report('answered ' + JSON.stringify(trace));
      });
    });
  }

  if (app && app.firstElementChild) {
    ready();
  } else if (app) {
    const observer = new MutationObserver(() => {
      if (!app.firstElementChild) return;
      observer.disconnect();
      ready();
    });
    observer.observe(app, { childList: true });
  } else {
    report('ready-failed no #app');
  }
})();
