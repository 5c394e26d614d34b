// Start-up failures after the runtime check, injected in the stand-in: the web view's
// environment or controller cannot be made, the program's request filter cannot be added, or
// the console's page never arrives. A technician must never be left with a blank window: the
// program ends on its own, with a status that is not 0 and its fatal report, and no crash.
import { CRASH, expect, programs, test, within, type Fault } from './scenario';

// The program gives the web view and the console 20 s; this bound only tells a hang from an end.
const BOUND_MS = 60_000;

// Each report says what failed: the failure the stand-in injected (its HRESULT) where the
// program itself learns it, else what never came up. A failed controller reaches only wx's
// own handler, which keeps the result to its debug log: the program sees a view that never
// starts.
const FAULTS: [Fault, RegExp][] = [
  ['environment', /0x80070005/], // E_ACCESSDENIED, given to the environment's handler
  ['controller', /web view did not start/], // E_ABORT, given to wx's controller handler
  ['filter', /0x80004005/], // E_FAIL from AddWebResourceRequestedFilter
  ['never-loads', /console did not load/],
];

for (const [fault, cause] of FAULTS) {
  test(`start-up fault "${fault}": the program ends with its fatal report`, async ({ start }) => {
    const run = await start({ program: programs.demo(), fault });
    const exit = await within(run.exited, BOUND_MS, `the program still runs with the fault "${fault}"`);
    expect(exit.status, 'the exit status').not.toBe(0);
    const report = /^kelti tool: fatal: (.+)$/m.exec(exit.stderr)?.[1];
    expect(report, `the fatal report on standard error: ${exit.stderr}`).toMatch(cause);
    expect(exit.stderr).not.toMatch(CRASH);
  });
}
