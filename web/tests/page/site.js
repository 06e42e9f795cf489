/* global window, document, MutationObserver */
// Page tests in Debian's Chromium: the built front end served from a
// loopback server of its own (every path without a file answers the page,
// as the shell does), with an in-page fake of the native channel.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const DIST = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'dist');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.ttf': 'font/ttf' };

export async function serveSite() {
  if (!fs.existsSync(path.join(DIST, 'index.html'))) throw new Error('web/dist is not built (cmake --build builds it)');
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let file = path.join(DIST, path.normalize(url.pathname));
    if (!file.startsWith(DIST) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(DIST, 'index.html');
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// The native side as the page sees it: log lines are kept, SQL answers
// nothing, every other command answers null.
export const FAKE_NATIVE = () => {
  const logs = [];
  window.__nativeLogs = logs;
  // Plays the shell's relay: calls arrive as "marlune-call" events, answers
  // leave as "marlune-answer" events, each detail "<id>\n<JSON text>".
  const answer = (m) => {
    if (m.plugin === 'log') logs.push(m.args);
    if (m.plugin === 'sql' && m.cmd === 'select') return { ok: [] };
    return { ok: null };
  };
  // The document may have no root element yet when this runs.
  const mark = () => document.documentElement?.setAttribute('data-marlune-channel', '');
  mark();
  if (!document.documentElement) {
    const watch = new MutationObserver(() => {
      if (document.documentElement) {
        mark();
        watch.disconnect();
      }
    });
    watch.observe(document, { childList: true });
  }
  document.addEventListener('marlune-call', (event) => {
    const detail = String(event.detail);
    const cut = detail.indexOf('\n');
    const id = detail.slice(0, cut);
    const reply = answer(JSON.parse(detail.slice(cut + 1)));
    setTimeout(() => document.dispatchEvent(new CustomEvent('marlune-answer', { detail: `${id}\n${JSON.stringify(reply)}` })), 0);
  });
};

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-dev-shm-usage', '--no-first-run'],
  });
}
