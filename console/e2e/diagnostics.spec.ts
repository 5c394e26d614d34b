// Diagnostics a technician opens on purpose, in chromium: the real entry point forwards what the
// page writes to its diagnostic console to the host, from before the console's own scripts run,
// and again after a reload.
import type { Page } from '@playwright/test';
import { expect, test } from './fixtures';
import { MessageHost } from './messageHost';

const title = (page: Page) => page.getByRole('heading', { level: 1 });

const SCAN_FAILURE = 'Wi-Fi scan failed: no wireless interface';

/** Opens the console (loopback build) with the real entry point and a start-up scan that fails. */
async function openWithHost(page: Page, url: string): Promise<MessageHost> {
  const host = new MessageHost(page);
  host.commands.get_wifi_networks = () => ({ err: SCAN_FAILURE });
  host.log('info', 'program', 'kelti tool started');
  await host.open(url);
  return host;
}

test.describe('the page’s diagnostic console reaches the host', () => {
  test('every console method, the start-up scan’s failure before any page code ran, and again after a reload', async ({
    page,
    servers,
    diagnostics,
  }) => {
    const shown: string[] = [];
    page.on('console', (message) => shown.push(`${message.type()}: ${message.text()}`));
    const host = await openWithHost(page, servers.harness);
    const scanLine = ['error', `Error scanning for WiFi networks: ${SCAN_FAILURE}`];
    await expect.poll(() => host.pageLines()).toContainEqual(scanLine);

    await page.evaluate(() => {
      console.error('Command execution failed:', 'SSH session not initialized');
      console.warn('kelti bridge: dropped an answer that no call is waiting for');
      console.info('Support file saved:', '/home/tech/kelti-tool-support.txt');
      console.log('Received data:', { ssid: 'Yard', channel: 6 }, 42);
    });
    const methods: [string, string][] = [
      ['error', 'Command execution failed: SSH session not initialized'],
      ['warn', 'kelti bridge: dropped an answer that no call is waiting for'],
      ['info', 'Support file saved: /home/tech/kelti-tool-support.txt'],
      ['log', 'Received data: {"ssid":"Yard","channel":6} 42'],
    ];
    await expect.poll(() => host.pageLines().slice(-4)).toEqual(methods);
    // The browser's own console still has every line (and writes objects its own way).
    expect(shown.filter((line) => /^(error: Command|warning: kelti|info: Support|log: Received)/.test(line))).toEqual([
      'error: Command execution failed: SSH session not initialized',
      'warning: kelti bridge: dropped an answer that no call is waiting for',
      'info: Support file saved: /home/tech/kelti-tool-support.txt',
      expect.stringMatching(/^log: Received data: \{.*Yard.*\} 42$/),
    ]);

    const firstToken = host.messages[0]!.token;
    await page.reload();
    await expect(title(page)).toHaveText('Status');
    await expect.poll(() => host.pageLines().filter((line) => line[1] === scanLine[1])).toHaveLength(2);
    const after = host.messages.filter((message) => message.kind === 'log').at(-1)!;
    expect(after.token).not.toBe(firstToken);
    await diagnostics.consume(/Error scanning for WiFi networks|Command execution failed/);
  });
});
