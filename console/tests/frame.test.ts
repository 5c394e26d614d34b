import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from '../src/frame/App.svelte';
import { PAGE_REGISTRY, type PageKind } from '../src/frame/registry';
import { PageLifecycle } from '../src/frame/page';
import type { WifiNetwork } from '../src/native/client';
import { deferred, installFakeHost, removeFakeHost, type Handler } from './fakeHost';
import { settle } from './fixtures/console';
import ProbePage from './fixtures/ProbePage.svelte';
import { log, probe } from './fixtures/probe';

const probePages = Object.fromEntries(PAGE_REGISTRY.map(({ kind }) => [kind, ProbePage])) as Record<
  PageKind,
  typeof ProbePage
>;

const network = (ssid: string): WifiNetwork => ({
  ssid,
  mac: '00:11:22:33:44:55',
  channel: '6',
  signal_level: '-60',
  security: 'WPA2-Personal',
});

async function start(scan: Handler = () => []) {
  const host = installFakeHost({ get_wifi_networks: scan, read_diagnostic_log: () => ({ lines: [], last: 0 }) });
  const view = render(App, { props: { pages: probePages } });
  await settle();
  return { host, view };
}

const title = () => screen.getByRole('heading', { level: 1 }).textContent;
const menuButton = (category: 'Rover' | 'Base', text: string) => {
  const list = screen.getByRole('heading', { name: category }).nextElementSibling as HTMLElement;
  return within(list).getByRole('button', { name: text });
};
const selectedItems = () =>
  screen.getAllByRole('button').filter((button) => button.getAttribute('aria-current') === 'page');
const visibleProbes = () => screen.queryAllByTestId(/^probe-/).filter((element) => !element.closest('[hidden]'));

beforeEach(() => probe.reset());
afterEach(() => {
  // Cleanup unmounts the console after this, and the observer must not look at a torn-down page.
  probe.onHook = undefined;
  removeFakeHost();
});

describe('start-up', () => {
  it('runs the first page hooks, then selects Status, then scans once', async () => {
    const moments: string[] = [];
    probe.onHook = (event) => moments.push(`${event.hook} title="${title()}" calls=${host.calls.length}`);
    const host = installFakeHost({ get_wifi_networks: () => [] });
    render(App, { props: { pages: probePages } });
    await tick();

    expect(moments).toEqual(['mount title="" calls=0', 'show title="" calls=0']);
    expect(title()).toBe('Status');
    expect(selectedItems().map((item) => item.textContent?.trim())).toEqual(['Status']);
    expect(host.calls).toEqual([{ command: 'get_wifi_networks', args: {} }]);
  });

  it('shows both categories with the items of the menu table, in order', async () => {
    await start();
    const texts = (category: 'Rover' | 'Base') =>
      within(screen.getByRole('heading', { name: category }).nextElementSibling as HTMLElement)
        .getAllByRole('button')
        .map((button) => button.textContent?.trim());
    expect(texts('Rover')).toEqual(['Status', 'WiFi Channel', 'WiFi Connection', '4G Connection', 'Firmware Update']);
    expect(texts('Base')).toEqual(['WiFi Connection', '4G Connection']);
  });
});

// The page host keys built pages by kind: two rows of one kind would share one page.
it('the page registry names each kind once', () => {
  const kinds = PAGE_REGISTRY.map((entry) => entry.kind);
  expect(new Set(kinds).size).toBe(kinds.length);
});

describe('selection', () => {
  it.each([
    ['Rover', 'WiFi Channel', 'WiFi Channel'],
    ['Rover', 'WiFi Connection', 'WiFi Connection'],
    ['Rover', '4G Connection', '4G Connection'],
    ['Rover', 'Firmware Update', 'Firmware Update'],
    ['Base', 'WiFi Connection', 'Base WiFi Connection'],
    ['Base', '4G Connection', 'Base 4G Connection'],
  ] as const)('%s / %s shows the title "%s" and marks only that item', async (category, text, expectedTitle) => {
    await start();
    await fireEvent.click(menuButton(category, text));
    expect(title()).toBe(expectedTitle);
    expect(selectedItems()).toEqual([menuButton(category, text)]);
  });

  it('Base "WiFi Connection" leaves the Rover item of the same text unselected, and each has its own page', async () => {
    await start();
    await fireEvent.click(menuButton('Base', 'WiFi Connection'));
    expect(menuButton('Rover', 'WiFi Connection').getAttribute('aria-current')).toBeNull();
    await fireEvent.click(menuButton('Rover', 'WiFi Connection'));
    expect(title()).toBe('WiFi Connection');
    expect(log()).toEqual(['1:mount', '1:show', '2:mount', '2:show', '3:mount', '3:show']);
  });

  it('clicking the item that is already selected runs nothing', async () => {
    await start();
    await fireEvent.click(menuButton('Rover', 'WiFi Channel'));
    const before = log();
    await fireEvent.click(menuButton('Rover', 'WiFi Channel'));
    await fireEvent.click(menuButton('Rover', 'WiFi Channel'));
    expect(log()).toEqual(before);
    expect(title()).toBe('WiFi Channel');
  });
});

describe('page host', () => {
  it('keeps a page with its values while hidden and runs only its show hook on return', async () => {
    await start();
    const status = screen.getByTestId('probe-1');
    await fireEvent.click(within(status).getByRole('button', { name: 'count 0' }));

    await fireEvent.click(menuButton('Rover', 'WiFi Channel'));
    expect(visibleProbes()).toEqual([screen.getByTestId('probe-2')]);
    await fireEvent.click(menuButton('Rover', 'Status'));

    expect(log()).toEqual(['1:mount', '1:show', '2:mount', '2:show', '1:show']);
    expect(screen.getByTestId('probe-1')).toBe(status);
    expect(within(status).getByRole('button').textContent).toBe('count 1');
    expect(visibleProbes()).toEqual([status]);
  });

  it('runs the unmount hook of every page it built when it is destroyed, and nothing more', async () => {
    const { view } = await start();
    await fireEvent.click(menuButton('Base', '4G Connection'));
    probe.events = [];
    view.unmount();
    expect(log().sort()).toEqual(['1:unmount', '2:unmount']);
  });

  it('keeps running the other hooks when one fails, and reports the failure', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const lifecycle = new PageLifecycle();
    const ran: string[] = [];
    lifecycle.add('show', () => {
      throw new Error('broken page');
    });
    lifecycle.add('show', () => Promise.reject(new Error('broken later')));
    lifecycle.add('show', () => void ran.push('third'));
    lifecycle.run('show');
    await Promise.resolve();
    expect(ran).toEqual(['third']);
    expect(errors.mock.calls.map((call) => (call[1] as Error).message)).toEqual(['broken page', 'broken later']);
  });
});

describe('start-up Wi-Fi scan', () => {
  it('hands the list to the pages', async () => {
    await start(() => [network('Yard'), network('Barn')]);
    expect(
      within(screen.getByTestId('probe-1'))
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual(['Yard', 'Barn']);
  });

  it('leaves the list empty when it fails, logs why, and the console goes on', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await start(() => {
      throw 'Wi-Fi scan failed: no wireless interface';
    });
    expect(errors).toHaveBeenCalledWith(
      'Error scanning for WiFi networks:',
      'Wi-Fi scan failed: no wireless interface',
    );
    expect(within(screen.getByTestId('probe-1')).queryAllByRole('listitem')).toEqual([]);
    await fireEvent.click(menuButton('Rover', 'WiFi Connection'));
    expect(title()).toBe('WiFi Connection');
  });

  it('reaches a page opened before it finished, and the hidden ones too', async () => {
    const scan = deferred<WifiNetwork[]>();
    await start(() => scan.promise);
    await fireEvent.click(menuButton('Rover', 'WiFi Connection'));
    const page = screen.getByTestId('probe-2');
    expect(within(page).queryAllByRole('listitem')).toEqual([]);

    scan.resolve([network('<img src=x onerror=alert(1)>'), network('Yard')]);
    await vi.waitFor(() => expect(within(page).getAllByRole('listitem')).toHaveLength(2));
    expect(within(page).getAllByRole('listitem')[0]?.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(page.querySelector('img')).toBeNull();

    await fireEvent.click(menuButton('Rover', 'Status'));
    expect(within(screen.getByTestId('probe-1')).getAllByRole('listitem')).toHaveLength(2);
  });
});

describe('the Diagnostics view', () => {
  const diagnosticsLink = () => screen.getByRole('button', { name: 'Diagnostics' });
  const view = () => screen.queryByRole('region', { name: 'Diagnostics' });
  const shortcut = (init: KeyboardEventInit) => fireEvent.keyDown(document.activeElement ?? document.body, init);
  const CTRL_SHIFT_D = { key: 'D', ctrlKey: true, shiftKey: true };

  it('covers the page without a menu item selected, keeps the page as it was and runs no hook on return', async () => {
    await start();
    await fireEvent.click(menuButton('Rover', 'WiFi Channel'));
    const page = screen.getByTestId('probe-2');
    await fireEvent.click(within(page).getByRole('button'));
    const before = log();

    await fireEvent.click(diagnosticsLink());
    expect(title()).toBe('Diagnostics');
    expect(selectedItems()).toEqual([]);
    expect(visibleProbes()).toEqual([]);
    expect(document.activeElement).toBe(view());

    await fireEvent.click(screen.getByRole('button', { name: 'Back to WiFi Channel' }));
    expect(title()).toBe('WiFi Channel');
    expect(selectedItems()).toEqual([menuButton('Rover', 'WiFi Channel')]);
    expect(visibleProbes()).toEqual([page]);
    expect(within(page).getByRole('button').textContent).toBe('count 1');
    expect(view()).toBeNull();
    expect(log()).toEqual(before);
  });

  it.each([
    ['Ctrl+Shift+D', CTRL_SHIFT_D, true],
    ['Ctrl+Shift+d (caps lock)', { ...CTRL_SHIFT_D, key: 'd' }, true],
    ['Ctrl+D', { key: 'd', ctrlKey: true }, false],
    ['Ctrl+Alt+Shift+D', { ...CTRL_SHIFT_D, altKey: true }, false],
  ])('%s opens it: %s', async (_name, init, opens) => {
    await start();
    await shortcut(init);
    expect(title()).toBe(opens ? 'Diagnostics' : 'Status');
  });

  it('closes with Escape or the shortcut, and gives focus back to where it was', async () => {
    await start();
    const counter = within(screen.getByTestId('probe-1')).getByRole('button');
    counter.focus();
    await shortcut(CTRL_SHIFT_D);
    expect(document.activeElement).toBe(view());
    await shortcut({ key: 'Escape' });
    await tick();
    expect([title(), document.activeElement]).toEqual(['Status', counter]);

    diagnosticsLink().focus();
    await fireEvent.click(diagnosticsLink());
    await shortcut(CTRL_SHIFT_D);
    await tick();
    expect([title(), document.activeElement]).toEqual(['Status', diagnosticsLink()]);
  });

  it('closes when a menu item is chosen: another page is shown, the page it covered runs no hook', async () => {
    await start();
    await fireEvent.click(diagnosticsLink());
    const before = log();
    await fireEvent.click(menuButton('Rover', 'Status'));
    expect([title(), log()]).toEqual(['Status', before]);

    await fireEvent.click(diagnosticsLink());
    await fireEvent.click(menuButton('Base', '4G Connection'));
    expect(title()).toBe('Base 4G Connection');
    expect(log()).toEqual([...before, '2:mount', '2:show']);
  });
});
