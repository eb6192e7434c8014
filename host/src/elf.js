// Reads the symbol table of a 32-bit little-endian ELF file (an ARM firmware image): the
// address and size of a symbol by name.
import { readFileSync } from 'node:fs';

export class ElfError extends Error {}

const SHT_SYMTAB = 2;

export function readSymbols(path) {
  let buf;
  try {
    buf = readFileSync(path);
  } catch (e) {
    throw new ElfError(`cannot read ${path}: ${e.code || e.message}`);
  }
  return parseSymbols(buf, path);
}

export function parseSymbols(buf, name = 'the file') {
  const fail = (what) => {
    throw new ElfError(`${name}: ${what}`);
  };
  if (buf.length < 52 || buf.readUInt32BE(0) !== 0x7f454c46) fail('not an ELF file');
  if (buf[4] !== 1) fail('not a 32-bit ELF file');
  if (buf[5] !== 1) fail('not a little-endian ELF file');
  const shoff = buf.readUInt32LE(32);
  const shentsize = buf.readUInt16LE(46);
  const shnum = buf.readUInt16LE(48);
  if (shentsize < 40 || shoff + shnum * shentsize > buf.length) fail('section table outside the file');
  const section = (i) => {
    const o = shoff + i * shentsize;
    return {
      type: buf.readUInt32LE(o + 4),
      offset: buf.readUInt32LE(o + 16),
      size: buf.readUInt32LE(o + 20),
      link: buf.readUInt32LE(o + 24),
      entsize: buf.readUInt32LE(o + 36),
    };
  };
  const symbols = new Map();
  for (let i = 0; i < shnum; i++) {
    const s = section(i);
    if (s.type !== SHT_SYMTAB) continue;
    if (s.link >= shnum) fail('symbol table names no string table');
    const strtab = section(s.link);
    if (s.offset + s.size > buf.length || strtab.offset + strtab.size > buf.length) fail('symbol table outside the file');
    const entsize = s.entsize || 16;
    for (let o = s.offset; o + 16 <= s.offset + s.size; o += entsize) {
      const nameOff = buf.readUInt32LE(o);
      if (nameOff >= strtab.size) continue;
      const start = strtab.offset + nameOff;
      const end = buf.indexOf(0, start);
      if (end < 0 || end > strtab.offset + strtab.size) continue;
      const symName = buf.toString('latin1', start, end);
      const info = buf[o + 12];
      const sym = { name: symName, address: buf.readUInt32LE(o + 4), size: buf.readUInt32LE(o + 8), type: info & 0xf, bind: info >> 4 };
      // Objects (type 1) first; a global wins over a local of the same name.
      const prev = symbols.get(symName);
      if (!prev || (prev.bind === 0 && sym.bind !== 0)) symbols.set(symName, sym);
    }
  }
  if (symbols.size === 0) fail('no symbol table (a stripped image?)');
  return symbols;
}
