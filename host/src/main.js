#!/usr/bin/env node
// The host program: a page on 127.0.0.1 that shows and drives a firmware image on the board
// through a GDB server.
//
//   node main.js --elf IMAGE.elf [--gdb HOST:PORT] [--port N] [--contract FILE] [--image NAME] [--poll HZ]
//
// The launcher passes only the arguments of its JSON file, so each option may also come from
// the environment: KORVAN_ELF, KORVAN_GDB, KORVAN_PORT, KORVAN_CONTRACT, KORVAN_IMAGE,
// KORVAN_POLL (an option on the command line wins).
import { parseArgs } from 'node:util';
import path from 'node:path';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { readSymbols } from './elf.js';
import { loadContract, imageContract } from './contract.js';
import { Board } from './board.js';
import { createServer } from './server.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const USAGE = 'usage: main.js --elf IMAGE.elf [--gdb HOST:PORT] [--port N] [--contract FILE] [--image NAME] [--poll HZ]';

function fail(message) {
  console.error(`host program: ${message}`);
  console.error(USAGE);
  process.exit(2);
}

// The contract beside the program in the package, else the one of the build tree.
function defaultContract() {
  const candidates = [path.join(here, '..', '..', 'korvan-contract.json'), path.join(here, '..', '..', 'build', 'host', 'contract', 'korvan-contract.json')];
  return candidates.find((c) => existsSync(c)) ?? candidates[0];
}

let args;
try {
  args = parseArgs({
    options: {
      elf: { type: 'string' },
      gdb: { type: 'string' },
      port: { type: 'string' },
      contract: { type: 'string' },
      image: { type: 'string' },
      poll: { type: 'string' },
    },
    strict: true,
  }).values;
} catch (e) {
  fail(e.message);
}

const DEFAULTS = { gdb: '127.0.0.1:3333', port: '8080', poll: '5' };
for (const name of ['elf', 'gdb', 'port', 'contract', 'image', 'poll']) {
  args[name] ??= process.env[`KORVAN_${name.toUpperCase()}`] || DEFAULTS[name];
}

if (!args.elf) fail('--elf (or KORVAN_ELF) names the image\'s ELF file');
const m = /^(.*):(\d+)$/.exec(args.gdb);
if (!m || +m[2] < 1 || +m[2] > 65535) fail(`--gdb ${args.gdb}: expected HOST:PORT`);
const gdbName = m[1] || '127.0.0.1';
const gdbHost = gdbName.replace(/^\[(.*)\]$/, '$1'); // [::1]:3333 names ::1
const port = /^\d+$/.test(args.port) ? Number(args.port) : NaN; // an empty value is no port 0
if (!(port >= 0 && port <= 65535)) fail(`--port ${args.port}: expected a port number`);
const pollHz = Number(args.poll);
if (!(pollHz >= 0.5 && pollHz <= 50)) fail(`--poll ${args.poll}: expected 0.5 to 50 polls per second`);

let contract, symbols;
try {
  symbols = readSymbols(args.elf);
  const doc = loadContract(args.contract ?? defaultContract());
  const imageName = args.image ?? path.basename(args.elf).replace(/\.elf$/, '');
  contract = imageContract(doc, imageName);
} catch (e) {
  fail(e.message);
}

const board = new Board({ host: gdbHost, port: Number(m[2]), contract, symbols, pollHz });
for (const w of board.warnings) console.error(`host program: warning: ${w}`);
const info = {
  image: contract.name,
  elf: path.resolve(args.elf),
  gdb: `${gdbName}:${m[2]}`,
  contract: {
    name: contract.name,
    family: contract.family,
    registerTask: contract.registerTask,
    bulkWrite: contract.bulkWrite,
    deviceControl: contract.deviceControl,
    pwm2Setup: contract.pwm2Setup,
    rampPacing: contract.rampPacing,
    fields: contract.fields,
    registers: contract.registers,
    hasDeviceObject: board.object !== null,
    hasRegisterMirror: board.mirror !== null,
  },
  pollHz,
};
const web = createServer({ board, publicDir: path.join(here, '..', 'public'), info });
let listening;
try {
  listening = await web.listen(port);
} catch (e) {
  console.error(`host program: cannot listen on 127.0.0.1:${port}: ${e.code || e.message}`);
  process.exit(1);
}
board.start();
console.log(`host program: serving ${contract.name} on http://127.0.0.1:${listening}/ (board at ${info.gdb})`);

const shutdown = () => {
  board.stop();
  web.close();
  process.exit(0);
};
process.on('SIGINT', shutdown);
process.on('SIGTERM', shutdown);
