// The page in Chromium (through playwright-core) against the test board: what it shows while the
// board is not being read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { Board } from '../src/board.js';
import { createServer } from '../src/server.js';
import { startBoard } from './fixtures/board-fixture.js';
import { CHROMIUM_ARGS, onPath } from './fixtures/processes.js';

const publicDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'public');

const until = async (what, cond, ms = 5000) => {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 10));
  }
};

// The board, a Board polling it, the page side and a browser on the page; `close()` ends them all.
async function pageInBrowser() {
  const b = await startBoard('fw_gui_ramp');
  const board = new Board({ host: '127.0.0.1', port: b.port, contract: b.contract, symbols: b.symbols, pollHz: 20, reconnectMs: 100, log: () => {} });
  board.start();
  const web = createServer({ board, publicDir, info: { image: 'fw_gui_ramp', elf: 'fw_gui_ramp.elf', gdb: `127.0.0.1:${b.port}`, contract: { ...b.contract, hasDeviceObject: true, hasRegisterMirror: true }, pollHz: 20 } });
  const port = await web.listen(0);
  const userData = mkdtempSync(path.join(os.tmpdir(), 'korvan-page-'));
  const browser = await chromium.launchPersistentContext(userData, { executablePath: onPath('chromium'), headless: true, args: CHROMIUM_ARGS });
  const page = browser.pages()[0] ?? (await browser.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`http://127.0.0.1:${port}/`);
  await until('the board connected and read', async () => (await page.getAttribute('#connection', 'class')).includes('connected') && board.state.lastPoll !== null);
  const close = async () => {
    await browser.close();
    rmSync(userData, { recursive: true, force: true });
    web.close();
    board.stop();
    await b.close();
  };
  return { b, board, page, errors, close };
}

test('a box ticked keeps its tick while its write waits, through a poll that read the old value', { timeout: 60000 }, async () => {
  const { b, page, errors, close } = await pageInBrowser();
  try {
    const box = '#ctl-rampPWM1';
    assert.equal(await page.isChecked(box), false);
    // A poll that has read the device object is held up at its read of the mirror; the box's
    // write waits behind it, and the poll reports the value it read before.
    const mirrorRead = `m${b.symbols.get(b.contract.symbols.registerMirror).address.toString(16)},`;
    let held = false;
    b.stub.hook = (p) => (p.startsWith(mirrorRead) && !held ? ((held = true), { delayMs: 300 }) : undefined);
    await until('a poll held up', () => held);
    await page.click(box);
    // Until the page shows a poll that read the written value:
    const seen = [];
    const end = Date.now() + 5000;
    for (let now = null; now !== '1' && Date.now() < end; ) {
      let checked;
      ({ now, checked } = await page.evaluate(() => ({ now: document.getElementById('now-rampPWM1').textContent, checked: document.getElementById('ctl-rampPWM1').checked })));
      seen.push(checked);
    }
    assert.equal(b.get('rampPWM1'), 1);
    assert.ok(seen.length > 10 && seen.every((v) => v), `the box while its write waited: unticked in ${seen.filter((v) => !v).length} of ${seen.length} looks`);
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});

test('values read before the board answered with errors, or was lost, are shown dimmed as the last ones read', { timeout: 60000 }, async () => {
  const { b, board, page, errors, close } = await pageInBrowser();
  try {
    // The badge's state and whether the note and the dimming show, as one snapshot of the page.
    const shown = () => page.evaluate(() => ({ status: document.getElementById('connection').className, note: !document.getElementById('stale').hidden, dimmed: document.body.classList.contains('stale') }));
    await until('the board connected and read', async () => (await shown()).status.includes('connected') && board.state.lastPoll !== null);
    assert.deepEqual(await shown(), { status: 'badge connected', note: false, dimmed: false });
    const cases = [
      // what the board does, the badge's state then
      ['answers every read with an error', () => (b.stub.hook = (p) => (p.startsWith('m') ? 'E01' : undefined)), 'badge error'],
      ['is gone', () => b.stub.close(), 'badge lost'],
    ];
    for (const [what, act, status] of cases) {
      await act();
      let seen = null;
      await until(`the page while the board ${what}`, async () => (seen = await shown()).status === status);
      assert.deepEqual(seen, { status, note: true, dimmed: true }, what);
    }
    assert.deepEqual(errors, []);
  } finally {
    await close();
  }
});
