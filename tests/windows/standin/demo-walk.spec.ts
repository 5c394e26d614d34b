// The demo program under Wine, its console in Chromium through the stand-in WebView2, walked as a
// technician would against kelti-sim: the same walk as the Linux window test (tests/window/
// demo_e2e.sh), asserted on the page as the console's browser tests assert.
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import {
  answerDialog,
  answerTo,
  button,
  card,
  colours,
  CRASH,
  dialogClosed,
  expect,
  menuItem,
  nextPostedCall,
  pageProblems,
  postedCalls,
  programs,
  shot,
  test,
  toast,
  type PostedCall,
} from './scenario';

const GREEN = ['rgb(233, 249, 238)', 'rgb(35, 127, 84)'];

test('demo walk: connect, trust the key, identity in green, figures, deep clean cancelled by Enter, a base exchange, the firmware poll', async ({
  start,
  simulator,
}) => {
  // Not ASCII, so that the way from the field to the simulator's check must keep every byte.
  const password = `démo-${randomBytes(4).toString('hex')}-ключ`;
  const sim = await simulator({ password, ports: 'demo', options: ['--download-speed', '40000'] }).catch((error) => {
    throw new Error(
      "kelti-sim cannot listen on the demo's ports (console/.env.loopback), which the demo's console is built " +
        `for; a demo running beside the tests holds them? ${error.message}`,
    );
  });
  const run = await start({ program: programs.demo() });
  const page = await run.page;
  const problems = pageProblems(page);
  await run.loaded();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Status');
  await shot(page, 'demo-01-status');

  // Status: the password, the switch, the host key question (the native dialog) answered Ok.
  const connection = page.getByRole('region', { name: 'Rover connection' });
  await expect(connection.locator('.badge')).toHaveText('SN Not Match');
  await page.getByPlaceholder('Rover password').fill(password);
  const isConfirm = (call: PostedCall) => call.kind === 'confirm';
  let posted = postedCalls(run).length;
  const trusted = answerDialog('shift+Tab Return', 'demo-02-host-key-question');
  await connection.getByRole('checkbox', { name: 'Connect Kelti' }).check();
  await trusted;
  expect(await answerTo(run, await nextPostedCall(run, posted, isConfirm)), 'the host key question').toEqual({
    ok: true,
    json: 'true',
  });
  await expect(toast(page, 'SSH Connection successfully.')).toBeVisible();
  await expect(connection.getByRole('heading')).toHaveText('KELTI-SIM-0001');
  const identity = connection.locator('.badge');
  await expect(identity).toHaveText('KELTI-SIM-0001');
  expect(await colours(identity)).toEqual(GREEN);

  await button(page, 'Refresh').click();
  await expect(toast(page, 'Refresh successfully.')).toBeVisible();
  const figure = (name: string) => page.getByRole('region', { name }).getByRole('heading');
  await expect(figure('Disk')).toHaveText('12G / 57G');
  await expect(figure('CPU')).toHaveText('CPU load (1 min average): 0.52');
  await expect(figure('Memory')).toHaveText('850Mi / 3.8Gi');
  await shot(page, 'demo-03-status-connected');

  // Deep clean: Enter in its question is Cancel. Its command and a refresh share one lane, in
  // call order, so a refresh after the answer shows whatever a wrong "Ok" would have deleted.
  await expect(page.locator('.toast')).toHaveCount(0);
  posted = postedCalls(run).length;
  const cancelled = answerDialog('Return', 'demo-04-deep-clean-question');
  await button(page, 'DeepClean').click();
  await cancelled;
  await dialogClosed();
  expect(await answerTo(run, await nextPostedCall(run, posted, isConfirm)), 'the deep clean question').toEqual({
    ok: true,
    json: 'false',
  });
  await button(page, 'Refresh').click();
  await expect(toast(page, 'Refresh successfully.')).toBeVisible();
  await expect(figure('Disk')).toHaveText('12G / 57G');
  await expect(toast(page, 'Deep Clean')).toHaveCount(0);

  // A router exchange on a base page: the base station's 4G, on.
  await menuItem(page, 'Base', '4G Connection').click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Base 4G Connection');
  const fourG = card(page).locator('.badge');
  await button(page, 'Open 4G').click();
  await expect(toast(page, 'Open 4G successfully.')).toBeVisible();
  await expect(fourG).toHaveText('Turned On');
  await expect(button(page, 'Close 4G')).toBeVisible();
  await shot(page, 'demo-05-base-4g');

  // Firmware: discovery, then Fetch, polled until the download is complete.
  await menuItem(page, 'Rover', 'Firmware Update').click();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Firmware Update');
  await expect(page.getByRole('textbox', { name: 'Target Version:' })).toHaveValue('2.10.0');
  await expect(page.getByTestId('firmware-version')).toHaveText('2.6.4');
  await page.getByRole('button', { name: 'Fetch' }).click();
  await expect(toast(page, 'Download successfully! Please wait 2 minutes until hear READY TO WORK...')).toBeVisible({
    timeout: 60_000,
  });
  await expect(page.getByRole('region', { name: 'Firmware download' }).locator('.percentage')).toHaveText('100.00%');
  await shot(page, 'demo-06-firmware-done');

  // The refused first connect is logged like any failed one; a failed start-up scan (Wine's
  // netsh knows no wlan) is logged too. Nothing else: no error, no policy violation.
  expect(
    problems.filter(
      (problem) =>
        !/^console: Error connecting to SSH: Unknown host key SHA256:/.test(problem) &&
        !/^console: Error scanning for WiFi networks:/.test(problem),
    ),
  ).toEqual([]);

  const exit = await run.close();
  expect(exit.status, 'closing the window ends the program').toBe(0);
  expect(exit.stderr).not.toMatch(CRASH);
  // The password went from the page through the program to the simulator; no log holds it.
  for (const [where, text] of [
    ["the program's output", exit.stdout],
    ["the program's errors", exit.stderr],
    ["the simulator's log", readFileSync(sim.log, 'utf8')],
  ]) {
    expect(text.includes(password), `the password is in ${where}`).toBe(false);
  }
});
