// The console reloaded (location.reload()) while one of its calls runs: the late answer belongs
// to a document that is gone. It must settle nothing in the new one, not even a call that has
// the same id there (each document counts its ids from 1), and the new document's calls work.
//
// The calls are router exchanges held by loopback peers, so that the test says when each one
// answers; they share one lane, which runs them in call order: the old document's call first.
import { consoleTexts, expect, invoke, nextPostedCall, postedCalls, programs, shot, test } from './scenario';

const DROPPED = 'kelti bridge: dropped an answer that no call is waiting for';

declare global {
  interface Window {
    __held: Promise<unknown>[];
  }
}

test('a reload while a command runs: the late answer is dropped, the new page works', async ({ start, peer }) => {
  const run = await start({ program: programs.probe() });
  const page = await run.page;
  const warnings = consoleTexts(page, 'warning');
  await run.loaded();
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Status');
  const [oldRouter, newRouter] = [await peer(), await peer()];

  const before = postedCalls(run).length;
  await page.evaluate(
    (port) => void window.__KELTI_NATIVE__!.invoke('socket_send_message', { ip: '127.0.0.1', port, message: 'old' }),
    oldRouter.port,
  );
  const late = await nextPostedCall(run, before, 'socket_send_message');
  await expect.poll(() => oldRouter.received.length, { message: 'the old call reached its peer' }).toBe(1);

  const reloaded = run.loaded();
  await page.evaluate(() => location.reload());
  await reloaded;
  await expect(page.getByRole('heading', { level: 1 })).toHaveText('Status');

  // Calls of the new document, enough of them that one has the late call's id.
  const newCalls = postedCalls(run).filter((call) => call.token !== late.token);
  const nextId = Math.max(0, ...newCalls.map((call) => call.id)) + 1;
  const count = Math.max(1, late.id - nextId + 2);
  await page.evaluate(
    ([port, count]) => {
      window.__held = Array.from({ length: count }, () =>
        window.__KELTI_NATIVE__!.invoke('socket_send_message', { ip: '127.0.0.1', port, message: 'new' }),
      );
    },
    [newRouter.port, count] as const,
  );
  await expect
    .poll(() => postedCalls(run).filter((call) => call.token !== late.token && call.id === late.id))
    .toEqual([expect.objectContaining({ cmd: 'socket_send_message' })]);

  // Meanwhile the new page's other lanes answer.
  expect(await invoke(page, 'probe_output', { unit: 'new', count: 2 })).toEqual({ ok: true, value: 'newnew' });

  // The old call answers now; the new ones run after it, and their peer holds them.
  const dropped = () => warnings.filter((text) => text === DROPPED).length;
  const droppedBefore = dropped();
  oldRouter.reply(() => 'late');
  await expect.poll(() => newRouter.received.length, { message: 'the new calls ran after the old one' }).toBe(1);
  await expect.poll(dropped, { message: 'the late answer was not dropped' }).toBe(droppedBefore + 1);
  const unsettled = await page.evaluate(() => {
    const marker = {};
    return Promise.all(
      window.__held.map((call) => Promise.race([call, Promise.resolve(marker)]).then((value) => value === marker)),
    );
  });
  expect(unsettled, 'the late answer settled none of the new calls').toEqual(Array(count).fill(true));

  newRouter.reply(() => 'fresh');
  expect(await page.evaluate(() => Promise.all(window.__held))).toEqual(Array(count).fill('fresh'));
  await shot(page, 'reload-after');
});
