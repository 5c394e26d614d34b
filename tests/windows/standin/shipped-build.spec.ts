// What the shipped build leaves to the technician around the console: no assert dialog of
// wx's, and none of the browser's keys (F5 would reload the console in the middle of an
// operation and orphan its calls, Ctrl+P print it) or its menu (Back, Reload, Save as, Print).
import { expect, invoke, programs, test } from "./scenario";

test("no assert dialogs, no browser keys and no browser menu", async ({
  start,
}) => {
  const run = await start({ program: programs.probe() });
  const page = await run.page;
  await run.loaded();
  await expect(page.getByRole("heading", { level: 1 })).toHaveText("Status");

  expect(await invoke(page, "probe_debug_support")).toEqual({
    ok: true,
    value: "off",
  });

  await page.evaluate(() => Object.assign(window, { __document: "the first" }));
  for (const key of ["F5", "Control+r", "Control+p", "Control+f"])
    await page.keyboard.press(key);
  await page.mouse.click(640, 300, { button: "right" });
  await page.getByPlaceholder("Rover password").click({ button: "right" });
  // The stand-in reports what the runtime would act on a moment after the event.
  await page.waitForTimeout(500);
  expect(
    run.events.filter(
      ({ op }) => op === "accelerator" || op === "context-menu",
    ),
  ).toEqual([]);
  expect(
    await page.evaluate(
      () => (window as unknown as { __document: string }).__document,
    ),
  ).toBe("the first");
});
