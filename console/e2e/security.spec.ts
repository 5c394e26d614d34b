// The document's Content-Security-Policy, in the browser and in the build output.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, openConsole, test } from './fixtures';

test.describe('content security policy', () => {
  test('injected inline scripts and inline event handlers do not run', async ({ page, servers, diagnostics }) => {
    await openConsole(page, servers.dist);
    await page.evaluate(() => {
      const host = document.createElement('div');
      document.body.append(host);
      // Markup as a careless page might build it from a device text.
      host.innerHTML = '<img src="/no-such-image" onerror="window.__pwned = \'handler\'">';
      const script = document.createElement('script');
      script.textContent = "window.__pwned = 'script'";
      host.append(script);
    });
    // Both were blocked, and reported as such: the handler and the script element.
    await expect
      .poll(async () => (await diagnostics.problems()).filter((text) => text.startsWith('CSP')).sort())
      .toEqual(['CSP script-src-attr blocked inline', 'CSP script-src-elem blocked inline']);
    await diagnostics.consume(
      /^CSP script-src-(attr|elem)|violates the following Content Security Policy directive 'script-src/,
    );
    expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
  });

  test('refuses eval: the host delivers its answers without it', async ({ page, servers, diagnostics }) => {
    await openConsole(page, servers.dist);
    // From a timer: code that the test runner evaluates directly is exempt from the policy.
    await page.evaluate(() => {
      setTimeout(() => {
        try {
          (window as unknown as { __evalOutcome: string }).__evalOutcome = String((0, eval)('6 * 7'));
        } catch (error) {
          (window as unknown as { __evalOutcome: string }).__evalOutcome =
            error instanceof EvalError ? 'refused' : String(error);
        }
      }, 0);
    });
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __evalOutcome?: string }).__evalOutcome))
      .toBeDefined();
    const outcome = await page.evaluate(() => (window as unknown as { __evalOutcome: string }).__evalOutcome);
    expect(outcome).toBe('refused');
    await expect
      .poll(() => diagnostics.consume(/^CSP script-src blocked eval$/))
      .toEqual(['CSP script-src blocked eval']);
  });

  test('the build is four files with no inline script or style', () => {
    const files = [
      ...readdirSync('dist').filter((name) => name !== 'assets'),
      ...readdirSync('dist/assets').map((name) => `assets/${name}`),
    ];
    expect(files).toHaveLength(4);
    expect(files).toEqual(
      expect.arrayContaining([
        expect.stringMatching(/^assets\/[\w-]+\.css$/),
        expect.stringMatching(/^assets\/[\w-]+\.js$/),
        'favicon.svg',
        'index.html',
      ]),
    );
    const html = readFileSync('dist/index.html', 'utf8');
    expect(html).toContain(
      `content="default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'"`,
    );
    expect(html.match(/<script\b[^>]*>/g)).toEqual([
      expect.stringMatching(/^<script type="module" crossorigin src="\/assets\/[\w-]+\.js">$/),
    ]);
    expect(html).not.toMatch(/<style|\sstyle=|\son\w+=/i);
    expect(html).not.toContain('modulepreload');

    // The shipped console knows only the real devices, and nothing of the test harness.
    const script = readFileSync(join('dist', html.match(/src="\/(assets\/[\w-]+\.js)"/)![1]!), 'utf8');
    expect(script).not.toMatch(/127\.0\.0\.1|__harness/);
  });
});
