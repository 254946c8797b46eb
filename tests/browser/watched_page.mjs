// A browser page that records what must never happen on the Brain page:
// policy violations, console errors (a request for /favicon.ico, which the
// daemon refuses without the token, logs one) and uncaught errors. With
// `refused`, the browser's own line for a request refused with 401 is
// expected. `finish()` closes the context and fails on any of them.
import assert from 'node:assert/strict';

export async function watchedPage(browser, contextOptions = {}, { refused = false } = {}) {
  const context = await browser.newContext(contextOptions);
  const page = await context.newPage();
  const problems = [];
  await page.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.violatedDirective + ' ' + e.blockedURI));
  });
  page.on('console', (m) => { if (m.type() === 'error' && !(refused && /status of 401/.test(m.text()))) problems.push(m.text()); });
  page.on('pageerror', (e) => problems.push(e.message));
  const finish = async () => {
    const violations = await page.evaluate(() => window.violations).catch(() => []);
    await context.close();
    assert.deepEqual(violations, []);
    assert.deepEqual(problems, []);
  };
  return { page, context, finish };
}

// Labels that fall outside the drawing or on one another, from the page's
// own record of the boxes it wrote.
export const badLabels = (page) => page.evaluate(() => {
  const c = document.getElementById('under');
  const W = c.clientWidth, H = c.clientHeight, boxes = c.labels || [];
  const bad = [];
  for (const b of boxes) if (b.x < 0 || b.y < 0 || b.x + b.w > W || b.y + b.h > H) bad.push('outside: ' + b.text);
  for (let i = 0; i < boxes.length; i++) for (let j = i + 1; j < boxes.length; j++) {
    const a = boxes[i], b = boxes[j];
    if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) bad.push('overlap: ' + a.text + ' / ' + b.text);
  }
  return { bad, count: boxes.length, agents: boxes.filter((b) => b.id && b.id.startsWith('agent:')).map((b) => b.text) };
});
