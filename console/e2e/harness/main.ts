import '../../src/main';
import { showError, showSuccess } from '../../src/ui/toast.svelte';

declare global {
  interface Window {
    __harness?: { toast(kind: 'success' | 'error', text: string): void };
  }
}

window.__harness = {
  toast: (kind, text) => void (kind === 'error' ? showError(text) : showSuccess(text)),
};
