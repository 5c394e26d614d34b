// Start-up failures after the runtime check, injected in the stand-in: the web view's
// environment or controller cannot be made, the program's request filter cannot be added, or
// the console's page never arrives. A technician must never be left with a blank window: the
// program ends on its own, with a status that is not 0 and its fatal report, and no crash.
import { CRASH, expect, programs, test, within, type Fault } from './scenario';

// The program's own bound is about 15 s; this one only tells a hang from an end.
const BOUND_MS = 60_000;

const FAULTS: Fault[] = ['environment', 'controller', 'filter', 'never-loads'];

for (const fault of FAULTS) {
  test(`start-up fault "${fault}": the program ends with its fatal report`, async ({ start }) => {
    const run = await start({ program: programs.demo(), fault });
    const exit = await within(run.exited, BOUND_MS, `the program still runs with the fault "${fault}"`);
    expect(exit.status, 'the exit status').not.toBe(0);
    expect(exit.stderr).toMatch(/^kelti tool: fatal: \S/m);
    expect(exit.stderr).not.toMatch(CRASH);
  });
}
