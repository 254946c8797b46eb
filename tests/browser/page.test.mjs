// The Brain page in headless Chromium against the stand-in of the daemon's
// Brain side: the security policy holds, stored text stays text, the page
// never polls, stops for good when its daemon is gone, follows the event
// stream, answers the keyboard, fits narrow screens, honours reduced motion
// and the device pixel ratio; and against a real daemon, its export button
// saves the real export, which opens from disk without a single request.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { chromium } from 'playwright-core';
import { startStandIn, graphOf, summaryOf } from './stand_in.mjs';
import { startDaemon, zelvaneVersion } from './real_daemon.mjs';
import { watchedPage } from './watched_page.mjs';

const B = createRequire(import.meta.url)('../../assets/brain/app.js');
const TOKEN = '0123456789abcdef'.repeat(2);
const EVIL = '<img src=x onerror="window.owned=1">"><script>window.owned=2</script>&#x\u2028';
let browser;

before(async () => { browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] }); });
after(async () => { await browser.close(); });

const open = (options, expect) => watchedPage(browser, options, expect);

function standIn(extra = {}) {
  return startStandIn(Object.assign({ token: TOKEN, summary: (port) => summaryOf(port), graph: graphOf(30, B.hashY) }, extra));
}
const address = (s, fragment = '#t=' + TOKEN, query = '') => `http://127.0.0.1:${s.port}/brain${query}${fragment}`;
const json = (requests) => requests.filter((r) => r.startsWith('/brain/') && !/app\.(js|css)$/.test(r));
const nodeCount = async (page, n) => page.waitForFunction((want) => document.getElementById('perf').textContent.includes(' · ' + want + ' nodes'), n);

test('stored text stays text, the panels fill, and the page loads once and then only on events', async () => {
  const summary = (port) => summaryOf(port, 'shop', {
    handoffs: [{ key: EVIL, by: EVIL, summary: EVIL, picked_up: null, blockers: [EVIL] }],
    facts: [{ key: EVIL, value: EVIL, sources: [EVIL], state: EVIL }],
    branches: ['main', EVIL],
  });
  const attention = [{ kind: 'flag', title: EVIL, detail: EVIL, keys: [EVIL] }];
  const graph = graphOf(30, B.hashY);
  graph.nodes.push([EVIL, 7, EVIL, 5, 100, 1, null, null]);
  const s = await standIn({ summary, graph, attention });
  const { page, finish } = await open();
  try {
    await page.goto(address(s));
    await page.waitForFunction(() => document.getElementById('state').textContent === 'connected');
    await nodeCount(page, 35);
    await page.getByText('Two keys', { exact: false }).count();
    await page.waitForFunction(() => document.getElementById('attn').textContent.includes('<img'));
    assert.equal(await page.locator('#hand').textContent().then((t) => t.includes('<img src=x')), true);
    assert.equal(await page.evaluate(() => window.owned), undefined);
    assert.equal(await page.locator('main img, main script, #branch script').count(), 0);
    assert.equal(await page.textContent('#head'), '7 things your agents did not have to learn twice');
    assert.equal(await page.textContent('#foot-store'), 'store 2.5 MB · 1,234 commits retained · history from seq 1');
    assert.equal(await page.textContent('#foot-policy'), 'policy: none in force');
    assert.match(await page.textContent('#coord'), /claimed by Codex · lease 2:05/);
    const settled = json(s.requests).length;
    await page.waitForTimeout(1500);
    assert.equal(json(s.requests).length, settled, 'no request without an event');
    assert.deepEqual(json(s.requests).map((r) => r.split('?')[0]).sort(),
      ['/brain/attention', '/brain/graph', '/brain/summary', '/brain/summary']);
    assert.ok(!s.requests.includes('/favicon.ico'), 'the icon is in the page');
  } finally { await finish(); await s.close(); }
});

test('a link without a good token sends nothing', async () => {
  const s = await standIn();
  try {
    for (const fragment of ['', '#t=' + 'a'.repeat(15), '#t=' + TOKEN.toUpperCase(), '#t=' + 'a'.repeat(129), '#x=1']) {
      const { page, finish } = await open();
      await page.goto(address(s, fragment));
      await page.waitForSelector('#notoken', { state: 'visible' });
      assert.equal(await page.textContent('#state'), 'no token');
      await finish();
    }
    assert.deepEqual(json(s.requests), []);
    assert.ok(!s.requests.includes('/events'));
    const { page, finish } = await open();
    await page.goto(address(s, '#x=1&t=' + TOKEN));
    await page.waitForFunction(() => document.getElementById('state').textContent === 'connected');
    await finish();
  } finally { await s.close(); }
});

// The events draw their nodes while the load they cause is held back; that
// one load then finds the two nodes in the daemon's graph.
test('events draw at once, split characters decode, and thirty events give one more load', async () => {
  const state = { token: TOKEN, summary: (port) => summaryOf(port), graph: graphOf(30, B.hashY) };
  const s = await startStandIn(state);
  const { page, finish } = await open();
  try {
    await page.goto(address(s));
    await nodeCount(page, 34);
    const loadsBefore = s.requests.filter((r) => r.startsWith('/brain/graph')).length;
    const grown = graphOf(30, B.hashY);
    grown.agents.push('Gemini');
    grown.nodes.push(['agent:Gemini', 0, 'Gemini', 0, 60000, 0, null, null], ['shop:decision:größe', 2, null, 2, 60000, 41, null, 2]);
    grown.seq = 41;
    state.graph = grown;
    let release;
    state.graphGate = new Promise((ok) => { release = ok; });
    while (!s.requests.includes('/events')) await new Promise((ok) => setTimeout(ok, 20));  // pushes reach open streams only
    const line = Buffer.from(JSON.stringify({ kind: 'operation', operation: 'put', key: 'shop:decision:größe', ok: true, client: 'Gemini', namespace: 'shop', branch: 'main' }) + '\n');
    const inside = line.indexOf(Buffer.from('ö')) + 1;
    s.push(line.subarray(0, inside));
    s.push(line.subarray(inside));
    s.push('not json\n');
    s.push(JSON.stringify({ kind: 'operation', operation: 'put', key: 'shop:decision:other', ok: true, client: 'Gemini', namespace: 'shop', branch: 'try-redis' }) + '\n');
    for (let i = 0; i < 28; i++) s.push(JSON.stringify({ kind: 'operation', operation: 'ready', client: 'Gemini', namespace: 'shop', branch: 'main' }) + '\n');
    await nodeCount(page, 36);  // the decision and the agent Gemini, drawn before any load
    release();
    await page.waitForTimeout(1500);
    await nodeCount(page, 36);
    assert.equal(s.requests.filter((r) => r.startsWith('/brain/graph')).length, loadsBefore + 1);
  } finally { await finish(); await s.close(); }
});

test('a daemon that restarted on the same port refuses the token and the page stops for good', async () => {
  const state = { token: TOKEN, summary: (port) => summaryOf(port), graph: graphOf(10, B.hashY) };
  const s = await startStandIn(state);
  const { page, finish } = await open({}, { refused: true });
  try {
    await page.goto(address(s));
    await nodeCount(page, 14);
    state.token = 'f'.repeat(32);  // the new daemon's token
    s.endStreams();
    await page.waitForSelector('#stopped', { state: 'visible' });
    assert.equal(await page.title(), 'Zelvane · The Brain · stopped');
    assert.equal(await page.textContent('#state'), 'stopped');
    assert.equal(await page.isDisabled('#q'), true);
    const count = s.requests.length;
    await page.selectOption('#branch', 'try-redis', { force: true }).catch(() => {});
    await page.waitForTimeout(600);
    assert.equal(s.requests.length, count);
  } finally { await finish(); await s.close(); }
});

test('keyboard: arrows move the focus, Enter opens, Escape closes, "/" searches', async () => {
  const s = await standIn({ entries: { 'shop:decision:item-0': { key: 'shop:decision:item-0', bytes: 5, created_seq: 3, value: 'hello', by: 'Codex', meta: { note: EVIL }, history: [], history_truncated: false } } });
  const { page, finish } = await open();
  try {
    await page.goto(address(s));
    await nodeCount(page, 34);
    await page.focus('#stage');
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('#tip', { state: 'visible' });
    const first = await page.textContent('#tip');
    await page.keyboard.press('ArrowRight');
    assert.notEqual(await page.textContent('#tip'), first);
    for (let i = 0; i < 12; i++) await page.keyboard.press('ArrowRight');
    const edge = await page.textContent('#tip');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.textContent('#tip'), edge, 'the rightmost node keeps the focus');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#sheet.open');
    assert.equal(await page.locator('#sheet-title').count(), 1);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#sheet', { state: 'hidden' });
    await page.keyboard.press('/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    // A panel row whose key has no node in the graph opens nothing.
    await page.click('#coord .row');
    await page.waitForTimeout(300);
    assert.equal(await page.isHidden('#sheet'), true);
  } finally { await finish(); await s.close(); }
});

test('720 pixels stack the panels and show the lens note; 721 do not', async () => {
  const s = await standIn();
  try {
    for (const [width, columns] of [[720, 1], [721, 2]]) {
      const { page, finish } = await open({ viewport: { width, height: 900 } });
      await page.goto(address(s));
      await nodeCount(page, 34);
      const got = await page.evaluate(() => getComputedStyle(document.querySelector('.panels')).gridTemplateColumns.split(' ').length);
      assert.equal(got, columns, 'width ' + width);
      await page.click('#lens [data-l="plan"]');
      assert.equal(await page.isVisible('#narrow'), width === 720);
      await finish();
    }
  } finally { await s.close(); }
});

test('reduced motion shows and hides the sheet at once; a pixel ratio of 2 doubles the canvas', async () => {
  const s = await standIn();
  const { page, finish } = await open({ deviceScaleFactor: 2, reducedMotion: 'reduce' });
  try {
    await page.goto(address(s));
    await nodeCount(page, 34);
    const sizes = await page.evaluate(() => { const c = document.getElementById('under'); return [c.width, c.clientWidth, c.height, c.clientHeight]; });
    assert.equal(sizes[0], Math.round(sizes[1] * 2));
    assert.equal(sizes[2], Math.round(sizes[3] * 2));
    await page.click('#compare');
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('sheet')).transitionDuration), '0s');
    await page.click('#sx');
    assert.equal(await page.isHidden('#sheet'), true);
  } finally { await finish(); await s.close(); }
});

test('the export button saves the real export, which opens from disk, reaches out to nothing and searches plain words', async () => {
  const d = await startDaemon();
  const tricky = 'ends the script </script><!-- here';
  const secret = 'ghp_' + 'aB3'.repeat(12);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvane-export-'));
  try {
    for (let i = 0; i < 10; i++) await d.put('shop:decision:item-' + i, i === 0 ? tricky : 'choice ' + i);
    await d.put('shop:task:rotate', JSON.stringify({ title: 'Rotate ' + secret }), { allow_secret: 'github-token' });
    await d.leave();
    const preview = await (await d.get('/brain/export?preview=1&ns=shop')).json();
    assert.deepEqual(preview.withheld.map((w) => w.where), ['summary.tasks[0].title', 'entry.shop:task:rotate.value', 'graph:shop:task:rotate']);

    const live = await open({ acceptDownloads: true });
    let file;
    try {
      await live.page.goto(`http://127.0.0.1:${d.port}/brain#t=${d.readToken}`);
      await live.page.waitForFunction(() => document.getElementById('state').textContent === 'connected');
      await live.page.click('#export');
      await live.page.waitForSelector('#exp-go');
      const sheet = await live.page.textContent('#sc');
      assert.ok(sheet.includes('graph:shop:task:rotate'), sheet);
      const [download] = await Promise.all([live.page.waitForEvent('download'), live.page.click('#exp-go')]);
      assert.equal(download.suggestedFilename(), 'zelvane-brain-shop-main-seq11.html');
      file = path.join(dir, download.suggestedFilename());
      await download.saveAs(file);
    } finally { await live.finish(); }
    const html = fs.readFileSync(file, 'utf8');
    assert.equal(Buffer.byteLength(html), preview.bytes);
    assert.ok(!html.includes(secret));

    const { page, context, finish } = await open();
    const asked = [];
    await context.route('**/*', (route) => {
      if (route.request().url() === 'file://' + file) return route.continue();
      asked.push(route.request().url());
      return route.abort();
    });
    try {
      await page.goto('file://' + file);
      await page.waitForFunction(() => document.getElementById('state').textContent === 'exported');
      assert.equal(await page.textContent('#exported'), `An export of project shop on branch main at seq 11, made by Zelvane ${zelvaneVersion()}. It carries a copy of the view and nothing moves. Search here is a plain word match, not the engine\u2019s ranking. 3 values were withheld as a possible credential.`);
      assert.equal(await page.title(), 'Zelvane · The Brain · export');
      assert.equal(await page.isHidden('#export'), true);
      await nodeCount(page, preview.nodes);
      assert.equal(await page.evaluate(() => window.ZELVANE_EXPORT.entries['shop:decision:item-0'].value), tricky);
      await page.focus('#stage');
      for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#sheet.open');
      await page.waitForFunction(() => !document.getElementById('sc').textContent.includes('loading…'));
      assert.ok(!(await page.textContent('#sc')).includes('not in this export'));
      assert.deepEqual(asked, []);
    } finally { await finish(); }
  } finally { await d.stop(); fs.rmSync(dir, { recursive: true, force: true }); }
});
