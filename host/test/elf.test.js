import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ElfError, parseSymbols, readSymbols } from '../src/elf.js';
import { BUILD_DIR } from './fixtures/board-fixture.js';
import { random } from './fixtures/random.js';
import { tinyElf, TINY_SYMBOLS } from './fixtures/tiny-elf.js';

const ELF = path.join(BUILD_DIR, 'arm', 'images', 'fw_gui_ramp.elf');

test('files that are not a 32-bit little-endian ELF with symbols are refused by name', () => {
  const good = readFileSync(ELF);
  const withByte = (offset, value) => {
    const b = Buffer.from(good);
    b[offset] = value;
    return b;
  };
  const noSections = Buffer.from(good);
  noSections.writeUInt32LE(good.length, 32); // section table beyond the end
  const cases = [
    [Buffer.from('not an elf at all, but long enough to have a header of fifty-two bytes'), /not an ELF file/],
    [Buffer.alloc(10), /not an ELF file/],
    [withByte(4, 2), /not a 32-bit ELF/],
    [withByte(5, 2), /not a little-endian ELF/],
    [noSections, /section table outside the file/],
  ];
  for (const [bytes, message] of cases) assert.throws(() => parseSymbols(bytes, 'x.elf'), (e) => message.test(e.message) && /^x\.elf: /.test(e.message));
  assert.throws(() => readSymbols('/nonexistent/fw.elf'), /cannot read \/nonexistent\/fw.elf: ENOENT/);
  const syms = parseSymbols(good);
  assert.equal(syms.get('gBrushedObj').size, 64);
  assert.ok(syms.get('gBrushedObj').address >= 0x20000000 && syms.get('gBrushedObj').address < 0x20008000);
});

// ---- damaged files: seeded random mutations of a small hand-built ELF ----

const EDGE_U32 = [0, 1, 15, 16, 17, 39, 40, 0x7fffffff, 0x80000000, 0xfffffff0, 0xffffffff];
const EDGE_U16 = [0, 1, 15, 16, 39, 40, 41, 0x7fff, 0xffff];

// One mutation of `base` (laid out as `layout` says); returns the damaged copy. Writes that fall
// past the end of a copy already cut short are left out.
function mutate(rng, base, layout) {
  let b = Buffer.from(base);
  const put32 = (o, v) => o + 4 <= b.length && b.writeUInt32LE(v >>> 0, o);
  const put16 = (o, v) => o + 2 <= b.length && b.writeUInt16LE(v, o);
  const header = (i) => layout.sectionTable + 40 * i;
  const nearEnd = () => Math.max(0, layout.file.length + rng.below(64) - 32);
  const { sections } = layout;
  const symtab = sections[layout.symtab], strtab = sections[layout.strtab];
  for (let steps = 1 + rng.below(3); steps > 0; steps--) {
    switch (rng.below(8)) {
      case 0: // cut short
        b = b.subarray(0, rng.below(b.length + 1));
        break;
      case 1: // flipped bits
        for (let n = 1 + rng.below(8); n > 0 && b.length; n--) b[rng.below(b.length)] ^= 1 << rng.below(8);
        break;
      case 2: // a huge, odd or nearly right offset, size, link or entry size in a section header
        put32(header(rng.below(sections.length)) + rng.pick([4, 16, 20, 24, 36]), rng.below(2) ? rng.pick(EDGE_U32) : nearEnd());
        break;
      case 3: // the header's section table offset, entry size or count
        if (rng.below(2)) put32(32, rng.below(2) ? rng.pick(EDGE_U32) : nearEnd());
        else put16(rng.pick([46, 48]), rng.pick(EDGE_U16));
        break;
      case 4: {
        // overlapping sections: one section's place taken from another's (or the section table's)
        const from = rng.below(sections.length + 1);
        const [offset, size] = from === sections.length ? [layout.sectionTable, 40 * sections.length] : [sections[from].offset, sections[from].size];
        const h = header(1 + rng.below(sections.length - 1));
        put32(h + 16, offset);
        put32(h + 20, size + rng.below(3) - 1);
        break;
      }
      case 5: // names without a terminator: the string table's zeros overwritten, or its end moved
        if (rng.below(2)) {
          for (let o = strtab.offset; o < Math.min(b.length, strtab.offset + strtab.size); o++) if (b[o] === 0 && rng.below(2)) b[o] = 0x41;
        } else put32(header(layout.strtab) + 20, rng.below(strtab.size));
        break;
      case 6: // a symbol's name offset, value or size at an edge
        put32(symtab.offset + 16 * rng.below(symtab.size / 16) + rng.pick([0, 4, 8]), rng.pick(EDGE_U32));
        break;
      case 7: // a section's type changed (to a second symbol table, a string table, nothing)
        put32(header(rng.below(sections.length)) + 4, rng.pick([0, 1, 2, 3, 11]));
        break;
    }
  }
  return b;
}

// What every input must give: symbols read from inside the file, or an ElfError that names the
// file and what is wrong. Anything else (a TypeError, a RangeError) is a fault of the reader.
function checkOutcome(bytes, what) {
  let symbols;
  try {
    symbols = parseSymbols(bytes, 'fw.elf');
  } catch (e) {
    assert.ok(e instanceof ElfError, `${what}: ${e.constructor.name} leaked out: ${e.stack}`);
    assert.match(e.message, /^fw\.elf: \S.{8,}/, what);
    return null;
  }
  assert.ok(symbols instanceof Map && symbols.size > 0, what);
  assert.ok(symbols.size <= bytes.length / 16, `${what}: more symbols than the file holds`);
  for (const [name, s] of symbols) {
    assert.equal(typeof name, 'string', what);
    assert.ok(name.length < bytes.length, what);
    for (const k of ['address', 'size']) assert.ok(Number.isInteger(s[k]) && s[k] >= 0 && s[k] <= 0xffffffff, what);
  }
  return symbols;
}

// The parts of a well-formed file, for the mutations to aim at.
function layoutOf(file) {
  const sectionTable = file.readUInt32LE(32);
  const sections = Array.from({ length: file.readUInt16LE(48) }, (_, i) => {
    const h = sectionTable + 40 * i;
    return { type: file.readUInt32LE(h + 4), offset: file.readUInt32LE(h + 16), size: file.readUInt32LE(h + 20), link: file.readUInt32LE(h + 24) };
  });
  const symtab = sections.findIndex((s) => s.type === 2);
  return { file, sections, sectionTable, symtab, strtab: sections[symtab].link };
}

// KORVAN_ELF_FUZZ=N runs N cases (KORVAN_ELF_FUZZ_SEED another seed, KORVAN_ELF_FUZZ_FILE another
// well-formed file to damage, such as a firmware image).
const FUZZ_CASES = Number(process.env.KORVAN_ELF_FUZZ ?? 3000);
const FUZZ_SEED = Number(process.env.KORVAN_ELF_FUZZ_SEED ?? 20261231);
const FUZZ_FILE = process.env.KORVAN_ELF_FUZZ_FILE;

test(`${FUZZ_CASES} damaged copies of ${FUZZ_FILE ?? 'a small ELF'} give symbols or an ElfError, never another exception`, { timeout: FUZZ_CASES > 10000 ? Infinity : 60000 }, () => {
  const tiny = tinyElf();
  const good = parseSymbols(tiny.file);
  for (const s of TINY_SYMBOLS) assert.deepEqual(good.get(s.name), s, s.name);
  const layout = layoutOf(FUZZ_FILE ? readFileSync(FUZZ_FILE) : tiny.file);
  const rng = random(FUZZ_SEED);
  let refused = 0;
  for (let i = 0; i < FUZZ_CASES; i++) {
    if (checkOutcome(mutate(rng, layout.file, layout), `case ${i} of seed ${FUZZ_SEED}`) === null) refused++;
  }
  // The mutations reach the checks: most copies are refused, some still read.
  assert.ok(refused > FUZZ_CASES / 10 && refused < FUZZ_CASES, `${refused} of ${FUZZ_CASES} refused`);
  // Bytes the reader has no business with change nothing.
  for (const [start, end] of tiny.unread) {
    for (let o = start; o < end; o++) {
      const b = Buffer.from(tiny.file);
      b[o] ^= 0xff;
      assert.deepEqual(parseSymbols(b), good, `byte ${o} changed`);
    }
  }
});

// A file of one symbol table (`count` symbols, the i-th named at string offset nameOf(i)), its
// string table and `copies` more section headers that name the same symbol table.
function bigElf({ count, strings, nameOf, copies = 0 }) {
  const symtab = 52, strtab = symtab + 16 * count;
  const table = (strtab + strings.length + 3) & ~3;
  const headers = 3 + copies;
  const b = Buffer.alloc(table + 40 * headers);
  tinyElf().file.copy(b, 0, 0, 52);
  b.writeUInt32LE(table, 32);
  b.writeUInt16LE(headers, 48);
  b.writeUInt16LE(0, 50);
  for (let i = 0; i < count; i++) b.writeUInt32LE(nameOf(i), symtab + 16 * i);
  strings.copy(b, strtab);
  const header = (i, type, offset, size, link, entsize) => {
    const h = table + 40 * i;
    b.writeUInt32LE(type, h + 4);
    b.writeUInt32LE(offset, h + 16);
    b.writeUInt32LE(size, h + 20);
    b.writeUInt32LE(link, h + 24);
    b.writeUInt32LE(entsize, h + 36);
  };
  header(1, 2, symtab, 16 * count, 2, 16);
  header(2, 3, strtab, strings.length, 0, 0);
  for (let i = 3; i < headers; i++) header(i, 2, symtab, 16 * count, 2, 16);
  return b;
}

test('damaged files that would take long or never end are refused at once, naming what is wrong', { timeout: 20000 }, () => {
  const cases = [
    // 65 532 headers naming one table of 65 536 symbols: each read whole would be 4 G symbols
    ['many symbol tables', bigElf({ count: 1 << 16, strings: Buffer.from('\0x\0'), nameOf: () => 1, copies: 65532 }), /two symbol tables \(sections 1 and 3\)/],
    // 4 MB of names that never end, each of 256 Ki symbols starting at its own place in them
    ['names without an end', bigElf({ count: 1 << 18, strings: Buffer.alloc(1 << 22, 0x41), nameOf: (i) => 16 * i }), /holds no symbol with a name/],
    // ... or with one end for all of them: each name a copy of megabytes
    ['one end for all names', bigElf({ count: 1 << 18, strings: Buffer.concat([Buffer.alloc(1 << 22, 0x41), Buffer.alloc(1)]), nameOf: (i) => 16 * i }), /the names of symbol table \(section 1\) take more than 16777216 bytes/],
    ['a small section header', bigElf({ count: 2, strings: Buffer.from('\0x\0'), nameOf: () => 1 }).fill(0, 46, 47), /section header size 0, below 40/],
    ['a string table that is none', (() => {
      const b = bigElf({ count: 2, strings: Buffer.from('\0x\0'), nameOf: () => 1 });
      b.writeUInt32LE(1, b.readUInt32LE(32) + 40 * 2 + 4);
      return b;
    })(), /string table \(section 2\) is not a string table \(type 1\)/],
    ['symbols that overlap', (() => {
      const b = bigElf({ count: 2, strings: Buffer.from('\0x\0'), nameOf: () => 1 });
      b.writeUInt32LE(4, b.readUInt32LE(32) + 40 + 36);
      return b;
    })(), /entry size 4, below 16/],
  ];
  for (const [what, bytes, message] of cases) {
    assert.throws(() => parseSymbols(bytes, 'fw.elf'), (e) => e instanceof ElfError && message.test(e.message), what);
  }
  // The same table with its names ended is read, all of it.
  const names = Buffer.alloc(1 << 22);
  for (let i = 0; i < 1 << 18; i++) names.write(i.toString(16).padStart(15, 'x'), 16 * i, 'latin1');
  assert.equal(parseSymbols(bigElf({ count: 1 << 18, strings: names, nameOf: (i) => 16 * i })).size, 1 << 18);
});

test('only a regular file is read: a device, a pipe or a folder is refused without waiting', { timeout: 10000 }, () => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'korvan-elf-'));
  try {
    const fifo = path.join(dir, 'fifo');
    execFileSync('mkfifo', [fifo]);
    for (const p of ['/dev/zero', fifo, dir]) assert.throws(() => readSymbols(p), (e) => e instanceof ElfError && e.message === `${p}: not a regular file`, p);
    const file = path.join(dir, 'tiny.elf');
    writeFileSync(file, tinyElf().file);
    assert.equal(readSymbols(file).get('gBrushedObj').address, 0x20000100);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
