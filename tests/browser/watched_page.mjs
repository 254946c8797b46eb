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

