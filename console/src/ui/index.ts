// Shared UI services for the pages.
export { showSuccess, showError } from './toast.svelte';
export {
  runAction,
  PageActions,
  LOG_PREFIX,
  CALLED_OFF,
  NO_EFFECT,
  errorText,
  type ActionTexts,
} from './action.svelte';
export { scanWifiNetworks } from './wifiScan';
export { copyText } from './clipboard';
export { default as SvgIcon } from './SvgIcon.svelte';
export { default as InfoBox } from './InfoBox.svelte';
export { default as BusyIndicator } from './BusyIndicator.svelte';
export { default as PasswordField } from './PasswordField.svelte';
