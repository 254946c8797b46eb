// The Brain page in headless Chromium, driven through its DevTools protocol
// (playwright-core from tests/browser, Debian's chromium), on stores made by
// tests/browser/big_store.mjs through a real daemon (the worktree's .venv).
//
//   node bench/brain_page/brain_page.mjs [--rounds 3] [--small 10000] [--big 200000] [--skip-big]
//       [--small-url URL] [--big-url URL]   (pages of stores already made: `node tests/browser/big_store.mjs N`)
//
// At `small` entries, for this worktree's page and main's (served in place
// of the daemon's own files, with the daemon's security headers, in
// alternating rounds): frames per second idle and while the pointer sweeps
// the graph, counted by a requestAnimationFrame loop in the page.
// At `big` entries, this page only (main's stops responding there): the time
// from the graph's last byte to the first key press after which every press
// is answered (the tooltip shows a node) within 100 ms; the slowest press
// from the start of the load; the renderer's largest resident size and the
// JavaScript heap. A press's time runs from the input event's time stamp to
// the next animation frame after its handlers.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { chromium } = createRequire(path.join(ROOT, 'tests/browser/package.json'))('playwright-core');
const POLICY = "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const arg = (name, fallback) => { const i = process.argv.indexOf('--' + name); return i > 0 ? process.argv[i + 1] : fallback; };
const ROUNDS = Number(arg('rounds', 3)), SMALL = Number(arg('small', 10000)), BIG = Number(arg('big', 200000));
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const load = () => os.loadavg()[0].toFixed(1);
const stats = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[0].toFixed(1) + ' / ' + s[Math.floor((s.length - 1) / 2)].toFixed(1); };

// The page's three files: this worktree's, or main's.
const FILES = { '/brain': ['index.html', 'text/html; charset=utf-8'], '/brain/app.css': ['app.css', 'text/css; charset=utf-8'], '/brain/app.js': ['app.js', 'text/javascript; charset=utf-8'] };
const pageFiles = (rev) => Object.fromEntries(Object.entries(FILES).map(([route, [file, type]]) => [route, [type,
  rev ? execFileSync('git', ['-C', ROOT, 'show', rev + ':assets/brain/' + file]) : fs.readFileSync(path.join(ROOT, 'assets/brain', file))]]));
const VERSIONS = { 'this page': pageFiles(null), 'main': pageFiles('main') };

// A store of `n` entries, served by a daemon that lives as long as the child
// (or the page of one made already, given as `url`).
async function store(n, url) {
  if (url) return { url, stop: async () => {} };
  const child = spawn(process.execPath, [path.join(ROOT, 'tests/browser/big_store.mjs'), String(n), '1'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (b) => { out += b; });
  while (!out.includes('\n')) { if (child.exitCode !== null) throw new Error('the store script ended'); await sleep(100); }
  return { url: out.trim(), stop: () => new Promise((ok) => { child.on('exit', ok); child.stdin.end(); }) };
}

const PROBE = () => {
  window.presses = [];
  window.frames = 0;
  const count = () => { window.frames++; requestAnimationFrame(count); };
  requestAnimationFrame(count);
  window.addEventListener('keydown', (e) => {
    const p = { t0: e.timeStamp, done: null, tip: false };
    window.presses.push(p);
    requestAnimationFrame(() => { p.done = performance.now(); p.tip = !document.getElementById('tip').hidden; });
  }, true);
};

async function openPage(browser, files, width = 1400) {
  const context = await browser.newContext({ viewport: { width, height: 900 } });
  await context.route('**/brain{,/app.js,/app.css}', (route) => {
    const [type, body] = files[new URL(route.request().url()).pathname];
    return route.fulfill({ status: 200, headers: { 'content-type': type, 'content-security-policy': POLICY, 'cache-control': 'no-store' }, body });
  });
  const page = await context.newPage();
  await page.addInitScript(PROBE);
  return { context, page };
}
const loaded = (page, timeout) => page.waitForFunction(() => /· [0-9]+ nodes/.test(document.getElementById('perf').textContent), null, { timeout });
const framesOver = async (page, ms, during) => {
  const a = await page.evaluate(() => window.frames);
  const t = Date.now();
  await (during ? during(t + ms) : sleep(ms));
  const b = await page.evaluate(() => window.frames);
  return (b - a) / ((Date.now() - t) / 1000);
};

async function smallRound(browser, url, files) {
  const { context, page } = await openPage(browser, files);
  try {
    await page.goto(url);
    await loaded(page, 120000);
    await sleep(1500);
    const idle = await framesOver(page, 3000);
    const box = await page.locator('#stage').boundingBox();
    const sweep = async (until) => {
      for (let i = 0; Date.now() < until; i++) {
        const f = (i % 40) / 40;
        await page.mouse.move(box.x + box.width * (0.05 + 0.9 * f), box.y + box.height * (0.15 + 0.7 * ((i * 7) % 40) / 40));
      }
    };
    const panning = await framesOver(page, 3000, sweep);
    return { idle, panning };
  } finally { await context.close(); }
}

const rendererRss = (browser) => {
  let most = 0;
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!fs.readFileSync('/proc/' + pid + '/cmdline', 'utf8').includes('--type=renderer')) continue;
      const kb = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync('/proc/' + pid + '/status', 'utf8'))[1]);
      most = Math.max(most, kb);
    } catch { /* gone */ }
  }
  return most / 1024;
};

async function bigRound(browser, url) {
  const { context, page } = await openPage(browser, VERSIONS['this page']);
  let rss = 0;
  const sampler = setInterval(() => { rss = Math.max(rss, rendererRss(browser)); }, 200);
  try {
    await page.goto(url);
    await page.focus('#stage');
    let arrived = null, until = Date.now() + 180000;
    while (Date.now() < until) {
      await page.keyboard.press('ArrowRight');
      await sleep(40);
      if (arrived === null) {
        arrived = await page.evaluate(() => { const e = performance.getEntriesByType('resource').find((r) => r.name.includes('/brain/graph')); return e && e.responseEnd > 0 ? e.responseEnd : null; });
        if (arrived !== null) until = Date.now() + 8000;
      }
    }
    await sleep(300);
    const presses = await page.evaluate(() => window.presses);
    const heap = await page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize / 1048576 : 0));
    let ready = null;
    for (let i = presses.length - 1; i >= 0; i--) {
      const p = presses[i];
      if (p.done === null || p.done - p.t0 >= 100 || !p.tip) break;
      ready = p.t0;
    }
    const slowest = Math.max(...presses.filter((p) => p.done !== null).map((p) => p.done - p.t0));
    const nodes = /· ([0-9]+) nodes/.exec(await page.textContent('#perf'));
    return { interactive: ready === null ? Infinity : Math.max(0, ready - arrived), slowest, rss, heap, nodes: nodes ? Number(nodes[1]) : 0, arrived };
  } finally { clearInterval(sampler); await context.close(); }
}

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox', '--enable-precise-memory-info'] });
try {
  console.log(`# ${new Date().toISOString()} · ${os.cpus().length} cores · load ${load()}`);
  const small = await store(SMALL, arg('small-url'));
  try {
    const got = { 'this page': [], main: [] };
    for (let r = 0; r < ROUNDS; r++) {
      for (const name of Object.keys(VERSIONS)) {
        const x = await smallRound(browser, small.url, VERSIONS[name]);
        got[name].push(x);
        console.log(`${SMALL} entries · ${name} · round ${r + 1}: ${x.idle.toFixed(1)} fps idle, ${x.panning.toFixed(1)} fps sweeping · load ${load()}`);
      }
    }
    for (const [name, xs] of Object.entries(got)) {
      console.log(`${SMALL} entries · ${name}: idle ${stats(xs.map((x) => x.idle))} fps, sweeping ${stats(xs.map((x) => x.panning))} fps (min / median)`);
    }
  } finally { await small.stop(); }
  if (!process.argv.includes('--skip-big')) {
    const t = Date.now();
    const big = await store(BIG, arg('big-url'));
    console.log(`${BIG} entries written in ${((Date.now() - t) / 1000).toFixed(0)} s · load ${load()}`);
    try {
      const xs = [];
      for (let r = 0; r < ROUNDS; r++) {
        const x = await bigRound(browser, big.url);
        xs.push(x);
        console.log(`${BIG} entries · round ${r + 1}: ${x.nodes} nodes, graph at ${(x.arrived / 1000).toFixed(1)} s, interactive ${x.interactive.toFixed(0)} ms after it, slowest press ${x.slowest.toFixed(0)} ms, renderer ${x.rss.toFixed(0)} MB, heap ${x.heap.toFixed(0)} MB · load ${load()}`);
      }
      console.log(`${BIG} entries: interactive ${stats(xs.map((x) => x.interactive))} ms after the graph, slowest press ${stats(xs.map((x) => x.slowest))} ms, renderer ${stats(xs.map((x) => x.rss))} MB (min / median)`);
    } finally { await big.stop(); }
  }
} finally { await browser.close(); }
