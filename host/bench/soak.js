#!/usr/bin/env node
// A long session of the whole package, as a user leaves it running: the board runner runs
// fw_gui_ramp's ELF on the core with its GDB server, the host program runs from the launcher,
// and Chromium keeps the page open while PWM1 ramps up and down and registers are read, written
// and refreshed. Every interval it prints the resident memory of the board runner and of the host
// program and the page's JavaScript heap; at the end, how each moved after the first minute.
//   node host/bench/soak.js [seconds (600)] [--interval S (30)] [--poll HZ (50)] [--realtime F]
// Without --realtime the board runs as fast as it can, so the firmware covers more virtual time.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';
import { BUILD_DIR } from '../test/fixtures/board-fixture.js';
import { CHROMIUM_ARGS, freePort, onPath } from '../test/fixtures/processes.js';

const USAGE = 'usage: soak.js [seconds] [--interval S] [--poll HZ] [--realtime F]';
const RUNNER = path.join(BUILD_DIR, 'host', 'runner', 'korvan-board');
const LAUNCHER = path.join(BUILD_DIR, 'package', 'launcher');
const ELF = path.join(BUILD_DIR, 'arm', 'images', 'fw_gui_ramp.elf');
const WARM_UP_S = 60;

function fail(message) {
  console.error(`soak: ${message}\n${USAGE}`);
  process.exit(2);
}

let opts;
try {
  opts = parseArgs({ allowPositionals: true, options: { interval: { type: 'string', default: '30' }, poll: { type: 'string', default: '50' }, realtime: { type: 'string' } } });
} catch (e) {
  fail(e.message);
}
const positive = (text, what) => {
  const v = Number(text);
  if (!/^\d+(\.\d+)?$/.test(text) || !(v > 0)) fail(`${what} ${JSON.stringify(text)}: expected a positive number`);
  return v;
};
if (opts.positionals.length > 1) fail('one duration at most');
const seconds = positive(opts.positionals[0] ?? '600', 'duration');
const interval = positive(opts.values.interval, '--interval');
const poll = opts.values.poll;
for (const f of [RUNNER, LAUNCHER, ELF]) if (!existsSync(f)) fail(`${f} is not built (scripts/gui builds it)`);

// Resident memory of a process, KB, from the kernel's account of it.
function residentKb(pid) {
  const m = /^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  if (!m) throw new Error(`no resident size for process ${pid}`);
  return Number(m[1]);
}

const until = async (what, cond, ms) => {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
};

const gdbPort = await freePort();
const guiPort = await freePort();
const base = `http://127.0.0.1:${guiPort}`;
const children = [];
const userData = mkdtempSync(path.join(os.tmpdir(), 'korvan-soak-')); // the browser's profile
// However the run ends, the programs it started end with it, and the browser's profile goes.
process.on('exit', () => {
  for (const c of children) {
    c.stopping = true;
    c.kill();
  }
  rmSync(userData, { recursive: true, force: true });
});
const started = (name, proc) => {
  proc.output = '';
  proc.stdout.on('data', (d) => (proc.output = (proc.output + d).slice(-4000)));
  proc.stderr.on('data', (d) => (proc.output = (proc.output + d).slice(-4000)));
  proc.on('exit', (code, signal) => {
    if (!proc.stopping) {
      console.error(`soak: the ${name} ended (${signal ?? code}) during the run:\n${proc.output}`);
      process.exit(1);
    }
  });
  children.push(proc);
  return proc;
};

const boardArgs = ['run', ELF, '--gdb', String(gdbPort), '--gdb-no-wait', '--quiet-spi', '--quiet-pins'];
if (opts.values.realtime) boardArgs.push('--realtime', String(positive(opts.values.realtime, '--realtime')));
const board = started('board runner', spawn(RUNNER, boardArgs, { stdio: ['ignore', 'pipe', 'pipe'] }));
// The launcher execs Node.js in its own process: its pid is the host program's.
const host = started('host program', spawn(LAUNCHER, [], { env: { ...process.env, KORVAN_ELF: ELF, KORVAN_GDB: `127.0.0.1:${gdbPort}`, KORVAN_PORT: String(guiPort), KORVAN_POLL: poll }, stdio: ['ignore', 'pipe', 'pipe'] }));
await until('the host program', () => /serving fw_gui_ramp on/.test(host.output), 10000);

const browser = await chromium.launchPersistentContext(userData, { executablePath: onPath('chromium'), headless: true, args: [...CHROMIUM_ARGS, '--enable-precise-memory-info'] });
const page = browser.pages()[0] ?? (await browser.newPage());
const pageErrors = [];
page.on('pageerror', (e) => pageErrors.push(e.message));
await page.goto(`${base}/`);
await until('the page to connect', async () => /board connected/.test(await page.locator('#connection').textContent()), 10000);

const command = async (op, body) => {
  const res = await fetch(`${base}/api/${op}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  if (!res.ok) throw new Error(`${op} ${JSON.stringify(body)}: ${res.status} ${await res.text()}`);
};
// The user's part: PWM1 ramps to a new target, a register is written and read back, the mirror
// refreshed; over and over.
let work = 0;
let stopping = false;
const workLoop = (async () => {
  await command('set', { name: 'rampPWM1', value: 1 });
  for (let i = 0; ; i++) {
    await command('set', { name: 'pwm1', value: i % 2 ? 10 : 90 });
    await command('write', { address: 12, value: 0x1000 + (i % 0x100) });
    await command('read', { address: 12 });
    await command('refresh', {});
    work++;
    await new Promise((r) => setTimeout(r, 500));
    if (stopping) return;
  }
})();

const samples = [];
const t0 = Date.now();
console.log('    time   board KB    host KB   page heap KB   commands   polls/s');
for (;;) {
  const t = (Date.now() - t0) / 1000;
  const state = await (await fetch(`${base}/api/state`)).json();
  const heap = await page.evaluate(() => performance.memory.usedJSHeapSize);
  const s = { t, board: residentKb(board.pid), host: residentKb(host.pid), page: Math.round(heap / 1024) };
  samples.push(s);
  console.log(`${t.toFixed(0).padStart(7)} s ${String(s.board).padStart(10)} ${String(s.host).padStart(10)} ${String(s.page).padStart(14)} ${String(work).padStart(10)} ${String(state.pollRate?.toFixed(1) ?? '-').padStart(9)}`);
  if (t >= seconds) break;
  await new Promise((r) => setTimeout(r, Math.min(interval, seconds - t) * 1000));
}
stopping = true;
await workLoop;

const after = samples.filter((s) => s.t >= WARM_UP_S);
console.log(`\nafter the first ${WARM_UP_S} s (${after.length} samples): lowest, highest, last`);
for (const key of ['board', 'host', 'page']) {
  const v = after.map((s) => s[key]);
  if (v.length) console.log(`  ${key.padEnd(6)} ${Math.min(...v)} ${Math.max(...v)} ${v.at(-1)} KB`);
}
if (pageErrors.length) console.log(`page errors: ${pageErrors.join('; ')}`);

await browser.close();
process.exit(0);
