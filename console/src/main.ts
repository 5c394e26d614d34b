// Start-up: sprite, then the root view on #app, then the scroll lock.
import './ui/styles.css';
import { mount } from 'svelte';
import App from './frame/App.svelte';
import { installScrollLock } from './frame/scrollLock';
import { insertSprite } from './ui/sprite';

insertSprite();

const target = document.getElementById('app');
if (!target) throw new Error('the console document has no element with id "app"');
mount(App, { target, props: {} });

installScrollLock();
