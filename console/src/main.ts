// Start-up: sprite, then the root view on #app, then the scroll lock. The two performance
// marks bracket the console's own start-up work for the start-up benchmark's trace.
import './ui/styles.css';
import { mount } from 'svelte';
import App from './frame/App.svelte';
import { installScrollLock } from './frame/scrollLock';
import { insertSprite } from './ui/sprite';

performance.mark('kelti:start');
insertSprite();

const target = document.getElementById('app');
if (!target) throw new Error('the console document has no element with id "app"');
mount(App, { target, props: {} });
performance.mark('kelti:mounted');

installScrollLock();
