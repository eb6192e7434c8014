#!/usr/bin/env node
// Round-trip time of the host program's poll (the device object and the register mirror, one
// memory read each) against a GDB server, and how many polls a second one connection carries.
//   node host/bench/poll-latency.js HOST:PORT IMAGE.elf [seconds]
import { GdbClient } from '../src/gdb/client.js';
import { readSymbols } from '../src/elf.js';

const [target, elf, seconds = '3'] = process.argv.slice(2);
if (!target || !elf) {
  console.error('usage: poll-latency.js HOST:PORT IMAGE.elf [seconds]');
  process.exit(2);
}
const [host, port] = target.split(':');
const syms = readSymbols(elf);
const blocks = ['gBrushedObj', 'gDeviceSpiReg'].map((n) => syms.get(n)).filter(Boolean);
const client = await GdbClient.connect(host || '127.0.0.1', Number(port));
if (client.nonStop && client.stopped) await client.resume();
const times = [];
const end = Date.now() + Number(seconds) * 1000;
while (Date.now() < end) {
  const t = process.hrtime.bigint();
  for (const b of blocks) await client.readMemory(b.address, b.size);
  times.push(Number(process.hrtime.bigint() - t) / 1e6);
}
client.close();
times.sort((a, b) => a - b);
const pct = (p) => times[Math.min(times.length - 1, Math.floor((p / 100) * times.length))].toFixed(3);
console.log(`${times.length} polls in ${seconds} s (${(times.length / Number(seconds)).toFixed(0)} a second, ${client.nonStop ? 'non-stop' : 'all-stop'} mode)`);
console.log(`round trip of one poll: median ${pct(50)} ms, 99th percentile ${pct(99)} ms, max ${times.at(-1).toFixed(3)} ms`);
