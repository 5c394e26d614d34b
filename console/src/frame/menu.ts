// The side menu: two categories, each an ordered list of items. An item is identified by its
// category and position, never by its text: the Base items reuse texts and icons of Rover items.

export type PageKind =
  | 'Status'
  | 'WifiChannel'
  | 'WifiConnection'
  | '4GConnection'
  | 'FirmwareUpdate'
  | 'BaseWifiConnection'
  | 'Base4GConnection';

export type Category = 'Rover' | 'Base';

export interface MenuItem {
  /** Shown in the title bar while the item is selected. */
  readonly title: string;
  /** The menu label. */
  readonly text: string;
  /** Sprite symbol name, without its "icon-" prefix. */
  readonly icon: string;
  readonly page: PageKind;
}

export interface MenuCategory {
  readonly category: Category;
  readonly items: readonly MenuItem[];
}

export const menu: readonly MenuCategory[] = Object.freeze([
  {
    category: 'Rover',
    items: [
      { title: 'Status', text: 'Status', icon: 'status', page: 'Status' },
      { title: 'WiFi Channel', text: 'WiFi Channel', icon: 'wifi_channel', page: 'WifiChannel' },
      { title: 'WiFi Connection', text: 'WiFi Connection', icon: 'wifi_connection', page: 'WifiConnection' },
      { title: '4G Connection', text: '4G Connection', icon: '4g_connection', page: '4GConnection' },
      { title: 'Firmware Update', text: 'Firmware Update', icon: 'firmware_update', page: 'FirmwareUpdate' },
    ],
  },
  {
    category: 'Base',
    items: [
      { title: 'Base WiFi Connection', text: 'WiFi Connection', icon: 'wifi_connection', page: 'BaseWifiConnection' },
      { title: 'Base 4G Connection', text: '4G Connection', icon: '4g_connection', page: 'Base4GConnection' },
    ],
  },
]);

export function menuItem(category: Category, position: number): MenuItem | undefined {
  return menu.find((group) => group.category === category)?.items[position];
}

/** The page shown before anything is selected. */
export const FIRST_PAGE: PageKind = 'Status';
