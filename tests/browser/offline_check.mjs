// Drives headless Chromium over the DevTools protocol to check that a built
// site keeps working once its server is gone: the service worker installs
// (even though one listed file cannot be fetched), and reloading the start
// URL offline still shows the page, with its data from the cache.
//
// Usage: node --experimental-websocket offline_check.mjs SITE_DIR CHROMIUM USER_DATA_DIR
// Exit status: 0 passed, 1 failed.

import { spawn } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';

const [siteDir, chromiumPath, userDataDir] = process.argv.slice(2);
const OVERALL_LIMIT_MS = 50000;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.yml': 'text/yaml; charset=utf-8',
  '.md': 'text/markdown; charset=utf-8',
  '.css': 'text/css',
  '.png': 'image/png',
};

let chromium = null;
let server = null;

function fail(message) {
  console.error(`FAIL: ${message}`);
  cleanup();
  process.exit(1);
}

function cleanup() {
  if (server) server.closeAllConnections();
  if (chromium && chromium.exitCode === null) {
    try {
      process.kill(-chromium.pid, 'SIGKILL');
    } catch {}
  }
}

// A static file server on an ephemeral loopback port. "no-store" keeps
// Chromium's HTTP cache out of the way: offline, only the worker can answer.
function startServer() {
  return new Promise(resolve => {
    const srv = http.createServer(async (req, res) => {
      let rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      if (rel.endsWith('/')) rel += 'index.html';
      const file = path.join(siteDir, path.normalize(rel));
      if (!file.startsWith(siteDir)) {
        res.writeHead(403).end();
        return;
      }
      try {
        const body = await readFile(file);
        res.writeHead(200, {
          'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
          'Cache-Control': 'no-store',
        });
        res.end(body);
      } catch {
        res.writeHead(404, { 'Cache-Control': 'no-store' }).end('not found');
      }
    });
    srv.listen(0, '127.0.0.1', () => resolve(srv));
  });
}

function stopServer(srv) {
  return new Promise(resolve => {
    srv.close(resolve);
    srv.closeAllConnections();
  });
}

function launchChromium() {
  return new Promise((resolve, reject) => {
    chromium = spawn(
      chromiumPath,
      [
        '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--disable-dev-shm-usage', `--user-data-dir=${userDataDir}`, '--remote-debugging-address=127.0.0.1',
        '--remote-debugging-port=0', 'about:blank',
      ],
      { stdio: ['ignore', 'ignore', 'pipe'], detached: true },
    );
    let seen = '';
    chromium.stderr.on('data', chunk => {
      seen += chunk;
      const m = seen.match(/DevTools listening on (ws:\/\/\S+)/);
      if (m) resolve(m[1]);
    });
    chromium.on('exit', code => reject(new Error(`chromium exited (${code}) before DevTools was ready:\n${seen}`)));
  });
}

// A minimal DevTools client: numbered commands, events by method name.
function connect(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    let nextId = 1;
    const pending = new Map();
    const waiters = [];
    ws.onmessage = ({ data }) => {
      const msg = JSON.parse(data);
      if (msg.id && pending.has(msg.id)) {
        const { ok, bad } = pending.get(msg.id);
        pending.delete(msg.id);
        if (msg.error) bad(new Error(`${msg.error.message} ${msg.error.data || ''}`));
        else ok(msg.result);
      } else if (msg.method) {
        for (let i = waiters.length - 1; i >= 0; i--) {
          if (waiters[i].method === msg.method && waiters[i].sessionId === msg.sessionId) {
            waiters[i].ok(msg.params);
            waiters.splice(i, 1);
          }
        }
      }
    };
    ws.onerror = () => reject(new Error('DevTools connection failed'));
    ws.onopen = () =>
      resolve({
        send(method, params = {}, sessionId = undefined) {
          const id = nextId++;
          ws.send(JSON.stringify({ id, method, params, sessionId }));
          return new Promise((ok, bad) => pending.set(id, { ok, bad }));
        },
        once(method, sessionId) {
          return new Promise(ok => waiters.push({ method, sessionId, ok }));
        },
        close() {
          ws.close();
        },
      });
  });
}

async function main() {
  const timer = setTimeout(() => fail(`no result within ${OVERALL_LIMIT_MS / 1000} s`), OVERALL_LIMIT_MS);
  const worker = await readFile(path.join(siteDir, 'service-worker.js'), 'utf8');
  const cacheName = worker.match(/const CACHE_NAME = '([^']+)';/)[1];

  server = await startServer();
  const base = `http://127.0.0.1:${server.address().port}/`;
  const browser = await connect(await launchChromium());

  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  const page = (method, params) => browser.send(method, params, sessionId);
  const evaluate = async expression => {
    const r = await page('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(`page script failed: ${JSON.stringify(r.exceptionDetails)}`);
    return r.result.value;
  };
  const open = async url => {
    const loaded = browser.once('Page.loadEventFired', sessionId);
    const nav = await page('Page.navigate', { url });
    if (nav.errorText) fail(`navigation to ${url} failed: ${nav.errorText}`);
    await loaded;
  };
  // The page fills #status once it has fetched config.yml.
  const status = () =>
    evaluate(`new Promise(resolve => {
      const look = () => {
        const s = document.getElementById('status');
        if (s && s.textContent !== 'loading') resolve(s.textContent); else setTimeout(look, 50);
      };
      look();
    })`);
  await page('Page.enable');
  await page('Runtime.enable');

  // Online: the page registers the worker; wait until it is active.
  await open(base);
  if ((await status()) !== 'config loaded') fail('the page did not load its configuration online');
  const active = await evaluate(`Promise.race([
    navigator.serviceWorker.ready.then(() => true),
    new Promise(resolve => setTimeout(() => resolve(false), 15000)),
  ])`);
  if (!active) fail('the service worker did not install and activate within 15 s');
  const cached = await evaluate(`(async () => {
    const keys = await caches.keys();
    const cache = await caches.open(keys[0]);
    return { keys, paths: (await cache.keys()).map(r => new URL(r.url).pathname).sort() };
  })()`);
  if (JSON.stringify(cached.keys) !== JSON.stringify([cacheName]))
    fail(`expected the one cache ${cacheName}, found ${JSON.stringify(cached.keys)}`);
  for (const p of ['/index.html', '/config.yml', '/nav.yml', '/search.json', '/pages/about.md', '/assets/style.css'])
    if (!cached.paths.includes(p)) fail(`${p} is not in the cache: ${JSON.stringify(cached.paths)}`);
  if (cached.paths.includes('/pages/gone.md')) fail('a file the server could not deliver was cached');

  // Offline: the server is gone, so only the worker can answer.
  await stopServer(server);
  server = null;
  const down = await fetch(base).then(() => false, () => true);
  if (!down) fail('the server still answers after being stopped');

  await open(base);
  if ((await evaluate('document.title')) !== 'ustel offline check')
    fail(`offline start URL shows "${await evaluate('document.title')}" instead of the site`);
  if ((await status()) !== 'config loaded') fail('offline, the page could not read its configuration from the cache');
  const about = await evaluate("fetch('pages/about.md').then(r => r.text())");
  if (!about.includes('About this site')) fail('offline, a cached page could not be read');

  clearTimeout(timer);
  browser.close();
  cleanup();
  console.log('PASS: the service worker installed and the site starts offline');
  process.exit(0);
}

main().catch(e => fail(e.stack || String(e)));
