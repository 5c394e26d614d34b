// Which component draws each page kind of the menu.
import type { Component } from 'svelte';
import type { PageKind } from './menu';
import type { PageProps } from './page';
import Status from '../pages/Status.svelte';
import WifiChannel from '../pages/WifiChannel.svelte';
import WifiConnection from '../pages/WifiConnection.svelte';
import FourGConnection from '../pages/FourGConnection.svelte';
import FirmwareUpdate from '../pages/FirmwareUpdate.svelte';
import BaseWifiConnection from '../pages/BaseWifiConnection.svelte';
import Base4GConnection from '../pages/Base4GConnection.svelte';

export const pages: Readonly<Record<PageKind, Component<PageProps>>> = Object.freeze({
  Status,
  WifiChannel,
  WifiConnection,
  '4GConnection': FourGConnection,
  FirmwareUpdate,
  BaseWifiConnection,
  Base4GConnection,
});
