// The protocol client against a GDB server no one here wrote: QEMU's gdbstub, with the target
// halted at reset. Only memory at the device object's ELF address is used: the emulated
// machine's peripherals are not our board's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { GdbClient, GdbError } from '../src/gdb/client.js';
import { readSymbols } from '../src/elf.js';
import { loadContract } from '../src/contract.js';
import { BUILD_DIR, CONTRACT_PATH } from './fixtures/board-fixture.js';
import { freePort } from './fixtures/processes.js';

const ELF = path.join(BUILD_DIR, 'arm', 'images', 'fw_gui_ramp.elf');

async function startQemu(elf) {
  const port = await freePort();
  const qemu = spawn('qemu-system-arm', ['-M', 'microbit', '-S', '-gdb', `tcp:127.0.0.1:${port}`, '-kernel', elf, '-display', 'none', '-monitor', 'none', '-serial', 'none', '-nodefaults'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  qemu.stderr.on('data', (d) => (stderr += d));
  for (let i = 0; i < 100; i++) {
    try {
      return { qemu, client: await GdbClient.connect('127.0.0.1', port) };
    } catch {
      if (qemu.exitCode !== null) throw new Error(`qemu-system-arm ended: ${stderr}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  qemu.kill();
  throw new Error(`qemu-system-arm's gdbstub did not answer: ${stderr}`);
}

test('QEMU gdbstub: the device object read and written at its ELF address', async () => {
  assert.ok(existsSync(ELF), `${ELF} is built by the arm preset`);
  const obj = readSymbols(ELF).get('gBrushedObj');
  const { qemu, client } = await startQemu(ELF);
  try {
    assert.equal(client.stopped, true, 'halted at reset');
    const pattern = Buffer.from(Array.from({ length: obj.size }, (_, i) => (i * 37 + 11) & 0xff));
    pattern[7] = 0x23; // '#', '$', '}' and '*' travel as hex, never escaped
    pattern[8] = 0x7d;
    await client.writeMemory(obj.address, pattern);
    assert.deepEqual(await client.readMemory(obj.address, obj.size), pattern);
    // One field alone, at an odd offset: the bytes around it keep their values.
    await client.writeMemory(obj.address + 9, Buffer.from([0x5a]));
    const again = await client.readMemory(obj.address + 8, 3);
    assert.deepEqual([...again], [pattern[8], 0x5a, pattern[10]]);
    // A read of no memory at all is answered with an error, and the session goes on.
    await assert.rejects(client.readMemory(0x60000000, 4), (e) => e instanceof GdbError && e.code === 0x14);
    assert.equal((await client.readMemory(obj.address + 9, 1))[0], 0x5a);
  } finally {
    client.close();
    qemu.kill();
  }
});

test('every ARM image\'s ELF symbols have the sizes the host contract gives', () => {
  const doc = loadContract(CONTRACT_PATH);
  for (const image of doc.images) {
    const elf = path.join(BUILD_DIR, 'arm', 'images', `${image.name}.elf`);
    const syms = readSymbols(elf);
    assert.equal(syms.get(doc.symbols.deviceObject)?.size, image.deviceObject?.size, `${image.name} ${doc.symbols.deviceObject}`);
    assert.equal(syms.get(doc.symbols.registerMirror)?.size, image.registerMirror?.size, `${image.name} ${doc.symbols.registerMirror}`);
  }
});
