// End to end, in a real browser: the board runner runs fw_gui_ramp's ELF with its GDB server in
// real time, the host program runs from build/package/launcher, and Chromium (through
// playwright-core) uses the page. What the board did is checked in the board's own report of
// SPI frames and PWM pins, not on the page. A screenshot goes to build/host-gui.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';
import { BUILD_DIR } from './fixtures/board-fixture.js';
import { CHROMIUM_ARGS, freePort, onPath } from './fixtures/processes.js';

const RUNNER = path.join(BUILD_DIR, 'host', 'runner', 'korvan-board');
const BOARD = process.env.KORVAN_BOARD ?? RUNNER; // the one with the GDB server
const LAUNCHER = path.join(BUILD_DIR, 'package', 'launcher');
const ELF = path.join(BUILD_DIR, 'arm', 'images', 'fw_gui_ramp.elf');
const SCREENSHOT = path.join(BUILD_DIR, 'host-gui.png');

const until = async (what, cond, ms = 5000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = await cond();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

// The board: the lines of its report that the checks look at.
class BoardProcess {
  constructor(gdbPort) {
    this.frames = []; // SPI frames to and from GD_IDRV_CNFG
    this.pwm1 = []; // PWM1 duty reports, percent
    // Every frame is printed (--spi all): the steady stream of the firmware's own IC_CTRL
    // frames also keeps the board's piped output flowing while the checks wait for a line.
    this.proc = spawn(BOARD, ['run', ELF, '--gdb', String(gdbPort), '--gdb-no-wait', '--realtime', '--spi', 'all'], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.stderr = '';
    this.proc.stderr.on('data', (d) => (this.stderr += d));
    const lines = readline.createInterface({ input: this.proc.stdout });
    lines.on('line', (line) => {
      if (/spi\s+(read|write)\s+GD_IDRV_CNFG/.test(line)) this.frames.push(line);
      const m = /pin\s+PA3 PWM1: [\d.]+ Hz, ([\d.]+) %/.exec(line);
      if (m) this.pwm1.push(Number(m[1]));
    });
    this.exited = new Promise((resolve) => this.proc.on('exit', resolve));
  }
  async kill() {
    this.proc.kill('SIGKILL');
    await this.exited;
  }
}

let gdbPort, guiPort, board, host, browser, userData, reference;

before(async () => {
  for (const f of [RUNNER, BOARD, LAUNCHER, ELF]) assert.ok(existsSync(f), `${f} is built (scripts/gui builds it)`);
  // The IC's registers as the board runner sees them after the same start-up and a refresh:
  // the host image of the same firmware, played through the runner's own host side.
  const text = execFileSync(RUNNER, ['--images', path.join(BUILD_DIR, 'host', 'images'), 'run', 'fw_gui_ramp', '-', '--quiet-spi', '--quiet-pins', '--time', '1ms'], { input: 'until deviceID == 1 within 50ms\nwait 5ms\nrefresh\nprint mirror\n' }).toString();
  reference = [...text.matchAll(/^\s+(\d+) 0x[0-9A-F]{2} \S+\s+0x([0-9A-F]{4})/gm)].map((m) => [Number(m[1]), parseInt(m[2], 16)]);
  assert.equal(reference.length, 50, text);

  gdbPort = await freePort();
  guiPort = await freePort();
  board = new BoardProcess(gdbPort);
  host = spawn(LAUNCHER, [], { env: { ...process.env, KORVAN_ELF: ELF, KORVAN_GDB: `127.0.0.1:${gdbPort}`, KORVAN_PORT: String(guiPort) }, stdio: ['ignore', 'pipe', 'pipe'] });
  host.output = '';
  host.stdout.on('data', (d) => (host.output += d));
  host.stderr.on('data', (d) => (host.output += d));
  await until('the host program', () => /serving fw_gui_ramp on http:\/\/127.0.0.1:/.test(host.output), 10000);

  userData = mkdtempSync(path.join(os.tmpdir(), 'korvan-e2e-'));
  browser = await chromium.launchPersistentContext(userData, {
    executablePath: onPath('chromium'),
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1400, height: 1000 },
  });
});

after(async () => {
  if (browser) {
    const page = browser.pages()[0];
    if (page) await page.screenshot({ path: SCREENSHOT, fullPage: true }).catch(() => {});
    await browser.close();
  }
  if (host) host.kill();
  if (board) await board.kill();
  if (userData) rmSync(userData, { recursive: true, force: true });
});

const badge = (page) => page.locator('#connection');
const message = (page) => page.locator('#message');

test('the page drives the board: registers, a field, the PWM1 ramp, refusals, a lost board', async () => {
  const page = browser.pages()[0] ?? (await browser.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`http://127.0.0.1:${guiPort}/`);
  await until('connection', async () => /board connected/.test(await badge(page).textContent()), 10000);
  await assert.doesNotReject(page.locator('#image-name').filter({ hasText: 'fw_gui_ramp' }).waitFor());

  // The register table after a refresh: the IC's power-on values (with what start-up changed).
  await page.click('#refresh');
  await message(page).filter({ hasText: 'mirror refreshed' }).waitFor();
  await until('the table to follow the mirror', async () => {
    const shown = await page.$$eval('#registers tbody tr td.val', (tds) => tds.map((td) => parseInt(td.textContent, 16)));
    return reference.every(([a, v]) => shown[a] === v);
  });

  // GD_IDRV_CNFG written from the page: the IC receives the frame.
  await page.click('#reg-12');
  await page.fill('#edit-value', '0x5A3C');
  await page.click('#edit-write');
  await message(page).filter({ hasText: 'GD_IDRV_CNFG written' }).waitFor();
  await until('the write frame on the board', () => board.frames.some((l) => /write\s+GD_IDRV_CNFG .*data 0x5A3C/.test(l)));
  // The IC holds it: the next refresh reads it back from the IC.
  await page.click('#refresh');
  await message(page).filter({ hasText: 'mirror refreshed' }).waitFor();
  await until('the read frame on the board', () => board.frames.some((l) => /read\s+GD_IDRV_CNFG .*reply 0x[0-9A-F]{2} 5A3C/.test(l)));
  assert.equal(await page.textContent('#reg-12 td.val'), '0x5A3C');
  // A field by its named value: GD_CNFG's bridge mode, through the editor's list.
  await page.click('#reg-11');
  await page.selectOption('#edit-field-BRG_MODE', { label: 'PHASE_MODE (1)' });
  assert.equal(((await page.inputValue('#edit-value')) & 0xc) >> 2, 1);

  // PWM1 to 20 % with its ramp: the board's PWM1 pin climbs through the steps to 20 %.
  const second = await browser.newPage(); // a second tab sees the same state
  await second.goto(`http://127.0.0.1:${guiPort}/`);
  await page.check('#ctl-rampPWM1');
  await page.fill('#ctl-pwm1', '20');
  await page.click('#set-pwm1');
  await until('PWM1 at 20 % on the board', () => board.pwm1.some((d) => d >= 19.5 && d <= 20.5), 5000);
  const steps = new Set(board.pwm1.filter((d) => d > 0.5 && d < 19.5).map(Math.round));
  assert.ok(steps.size >= 5, `the duty passed through the ramp's steps, not at once: ${[...steps]}`);
  await second.locator('#now-pwm1').filter({ hasText: '20 %' }).waitFor();
  await second.close();

  // Bad values: refused with a message, nothing written.
  const refusals = [
    ['#ctl-pwm1', '150', '#set-pwm1', /pwm1: 150 is outside 0 to 100/],
    ['#ctl-pwm1', 'fast', '#set-pwm1', /"fast" is not a whole number/],
    ['#single-address', '60', '#single-read', /register address: 60 is outside 0 to 49/],
  ];
  for (const [input, value, button, text] of refusals) {
    await page.fill(input, value);
    await page.click(button);
    await message(page).filter({ hasText: text }).waitFor();
  }
  const state = await (await fetch(`http://127.0.0.1:${guiPort}/api/state`)).json();
  assert.equal(state.object.pwm1, 20);

  // The board stopped mid-session: the page says so, and the values it still shows are marked
  // as the last ones read (dimmed); the board started again: the page recovers.
  const opacity = (selector) => page.$eval(selector, (e) => Number(getComputedStyle(e).opacity));
  assert.equal(await opacity('#reg-12 td.val'), 1);
  await board.kill();
  await message(page).filter({ hasText: /lost|not reachable/ }).waitFor({ timeout: 5000 });
  assert.match(await badge(page).textContent(), /lost|not reachable/);
  await page.locator('#stale').filter({ hasText: /values shown were read at .* not current/ }).waitFor();
  assert.equal(await page.textContent('#reg-12 td.val'), '0x5A3C');
  for (const cell of ['#reg-12 td.val', '#now-pwm1']) assert.ok((await opacity(cell)) < 0.5, `${cell} dimmed while the board is lost`);
  board = new BoardProcess(gdbPort);
  await until('reconnection', async () => /board connected/.test(await badge(page).textContent()), 15000);
  await message(page).filter({ hasText: 'board connected again' }).waitFor();
  await page.locator('#stale').waitFor({ state: 'hidden' });
  assert.equal(await opacity('#reg-12 td.val'), 1);
  await page.click('#refresh');
  await message(page).filter({ hasText: 'mirror refreshed' }).waitFor();
  assert.deepEqual(errors, []);
});
