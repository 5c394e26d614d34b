// The page registry: every page of the console once, in menu order. The page kinds, the side
// menu and the components the page host builds all come from this one table, so a page is
// added or moved by one row.
import type { Component } from 'svelte';
import type { PageProps } from './page';
import Status from '../pages/status/Status.svelte';
import WifiChannel from '../pages/wifiChannel/WifiChannel.svelte';
import WifiConnection from '../pages/wifiConnection/WifiConnection.svelte';
import FourGConnection from '../pages/fourGConnection/FourGConnection.svelte';
import FirmwareUpdate from '../pages/firmware/FirmwareUpdate.svelte';
import BaseWifiConnection from '../pages/baseWifiConnection/BaseWifiConnection.svelte';
import Base4GConnection from '../pages/base4GConnection/Base4GConnection.svelte';
import DiagnosticsView from '../diagnostics/DiagnosticsView.svelte';

interface PageEntry {
  /** The page's name in code. */
  readonly kind: string;
  /** The menu category the page's item is listed under. */
  readonly category: string;
  /** The menu label. */
  readonly text: string;
  /** Shown in the title bar while the item is selected. */
  readonly title: string;
  /** Sprite symbol name, without its "icon-" prefix. */
  readonly icon: string;
  readonly component: Component<PageProps>;
}

// An item is identified by its category and position, never by its text: the Base items reuse
// texts and icons of Rover items.
export const PAGE_REGISTRY = Object.freeze([
  { kind: 'Status', category: 'Rover', text: 'Status', title: 'Status', icon: 'status', component: Status },
  {
    kind: 'WifiChannel',
    category: 'Rover',
    text: 'WiFi Channel',
    title: 'WiFi Channel',
    icon: 'wifi_channel',
    component: WifiChannel,
  },
  {
    kind: 'WifiConnection',
    category: 'Rover',
    text: 'WiFi Connection',
    title: 'WiFi Connection',
    icon: 'wifi_connection',
    component: WifiConnection,
  },
  {
    kind: '4GConnection',
    category: 'Rover',
    text: '4G Connection',
    title: '4G Connection',
    icon: '4g_connection',
    component: FourGConnection,
  },
  {
    kind: 'FirmwareUpdate',
    category: 'Rover',
    text: 'Firmware Update',
    title: 'Firmware Update',
    icon: 'firmware_update',
    component: FirmwareUpdate,
  },
  {
    kind: 'BaseWifiConnection',
    category: 'Base',
    text: 'WiFi Connection',
    title: 'Base WiFi Connection',
    icon: 'wifi_connection',
    component: BaseWifiConnection,
  },
  {
    kind: 'Base4GConnection',
    category: 'Base',
    text: '4G Connection',
    title: 'Base 4G Connection',
    icon: '4g_connection',
    component: Base4GConnection,
  },
] as const satisfies readonly PageEntry[]);

type Registered = (typeof PAGE_REGISTRY)[number];

export type PageKind = Registered['kind'];

export type Category = Registered['category'];

/** A menu item: one row of the registry. */
export type MenuItem = Registered;

export interface MenuCategory {
  readonly category: Category;
  readonly items: readonly MenuItem[];
}

/** The side menu: each category in the order it first appears, with its items in table order. */
export const menu: readonly MenuCategory[] = Object.freeze(
  [...new Set(PAGE_REGISTRY.map((entry) => entry.category))].map((category) =>
    Object.freeze({ category, items: PAGE_REGISTRY.filter((entry) => entry.category === category) }),
  ),
);

export function menuItem(category: Category, position: number): MenuItem | undefined {
  return menu.find((group) => group.category === category)?.items[position];
}

/** Which component draws each page kind. */
export type PageComponents = Readonly<Record<PageKind, Component<PageProps>>>;

export const pages: PageComponents = Object.freeze(
  Object.fromEntries(
    PAGE_REGISTRY.map((entry): [PageKind, Component<PageProps>] => [entry.kind, entry.component]),
  ) as Record<PageKind, Component<PageProps>>,
);

/** The page shown before anything is selected: the first item of the menu. */
export const FIRST_PAGE: PageKind = PAGE_REGISTRY[0].kind;

/**
 * The one view outside the menu: the Diagnostics view, opened on purpose from the footer bar or
 * with Ctrl+Shift+D. It covers the page host without changing the current page (no item is
 * selected meanwhile, and no page hook runs when it closes again).
 */
export const DIAGNOSTICS_VIEW = Object.freeze({ title: 'Diagnostics', component: DiagnosticsView });
