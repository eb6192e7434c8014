// The program as a user starts it: options it refuses, and the GDB server named as an IPv6
// address in brackets.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { BUILD_DIR, CONTRACT_PATH } from './fixtures/board-fixture.js';
import { GdbStub } from './fixtures/gdb-stub.js';

const MAIN = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'src', 'main.js');
const ELF = path.join(BUILD_DIR, 'arm', 'images', 'fw_gui_ramp.elf');

const start = (args) => spawn(process.execPath, [MAIN, '--elf', ELF, '--contract', CONTRACT_PATH, ...args], { stdio: ['ignore', 'pipe', 'pipe'], env: { PATH: process.env.PATH } });

test('port values that are not a decimal port number are refused', async () => {
  for (const port of ['', '0x1f90', '1e3', ' 80', '70000']) {
    const proc = start(['--port', port]);
    let err = '';
    proc.stderr.on('data', (d) => (err += d));
    // A program that took the value serves on: it is stopped after a while.
    const timer = setTimeout(() => proc.kill(), 3000);
    const code = await new Promise((resolve) => proc.on('exit', resolve));
    clearTimeout(timer);
    assert.equal(code, 2, `--port "${port}"`);
    assert.match(err, /expected a port number/, `--port "${port}"`);
  }
});

test('a GDB server named [::1]:PORT is reached on ::1', async (t) => {
  const stub = new GdbStub({ regions: [{ base: 0x20000000, bytes: Buffer.alloc(0x8000) }] });
  try {
    await stub.listen(0, '::1');
  } catch (e) {
    return t.skip(`no IPv6 loopback here (${e.code})`);
  }
  const proc = start(['--gdb', `[::1]:${stub.port}`, '--port', '0']);
  try {
    const lines = readline.createInterface({ input: proc.stdout });
    let line;
    for await (line of lines) if (line.startsWith('board: ')) break;
    assert.match(line, /^board: connected to ::1:\d+/);
  } finally {
    proc.kill();
    await stub.close();
  }
});
