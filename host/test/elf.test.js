import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { parseSymbols, readSymbols } from '../src/elf.js';
import { BUILD_DIR } from './fixtures/board-fixture.js';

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
