// Which component draws each page kind of the menu.
import type { Component } from 'svelte';
import type { PageKind } from './menu';
import type { PageProps } from './page';
import Status from '../pages/status/Status.svelte';
import WifiChannel from '../pages/wifiChannel/WifiChannel.svelte';
import WifiConnection from '../pages/wifiConnection/WifiConnection.svelte';
import FourGConnection from '../pages/fourGConnection/FourGConnection.svelte';
import FirmwareUpdate from '../pages/firmware/FirmwareUpdate.svelte';
import BaseWifiConnection from '../pages/baseWifiConnection/BaseWifiConnection.svelte';
import Base4GConnection from '../pages/base4GConnection/Base4GConnection.svelte';

export const pages: Readonly<Record<PageKind, Component<PageProps>>> = Object.freeze({
  Status,
  WifiChannel,
  WifiConnection,
  '4GConnection': FourGConnection,
  FirmwareUpdate,
  BaseWifiConnection,
  Base4GConnection,
});
