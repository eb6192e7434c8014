// Reads the symbol table of a 32-bit little-endian ELF file (an ARM firmware image): the
// address and size of a symbol by name.
import { closeSync, constants, fstatSync, openSync, readSync } from 'node:fs';

export class ElfError extends Error {}

const SHT_SYMTAB = 2;
const SHT_STRTAB = 3;
const SYM_SIZE = 16; // an Elf32_Sym
const SECTION_HEADER_SIZE = 40; // an Elf32_Shdr
// Far beyond any firmware image with its debug information; the file is read whole.
export const MAX_ELF_BYTES = 256 * 1024 * 1024;
// All the symbols' names together (a firmware image's take some kilobytes): a damaged table whose
// many symbols all name one long string would otherwise make a copy of it for each.
export const MAX_NAME_BYTES = 16 * 1024 * 1024;

export function readSymbols(path) {
  return parseSymbols(readFile(path), path);
}

// Only a regular file of a bounded size is read: a device (/dev/zero) or a pipe would never end,
// and opening a pipe without O_NONBLOCK waits for a writer.
function readFile(path) {
  let fd;
  try {
    fd = openSync(path, constants.O_RDONLY | constants.O_NONBLOCK);
    const st = fstatSync(fd);
    if (!st.isFile()) throw new ElfError(`${path}: not a regular file`);
    if (st.size > MAX_ELF_BYTES) throw new ElfError(`${path}: ${st.size} bytes, larger than any firmware image (${MAX_ELF_BYTES})`);
    const buf = Buffer.alloc(st.size);
    let done = 0;
    while (done < buf.length) {
      const n = readSync(fd, buf, done, buf.length - done, done);
      if (n === 0) break; // the file shrank while being read: what is there is checked as it is
      done += n;
    }
    return buf.subarray(0, done);
  } catch (e) {
    if (e instanceof ElfError) throw e;
    throw new ElfError(`cannot read ${path}: ${e.code || e.message}`);
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

export function parseSymbols(buf, name = 'the file') {
  const fail = (what) => {
    throw new ElfError(`${name}: ${what}`);
  };
  const hex = (n) => '0x' + n.toString(16);
  if (buf.length < 52 || buf.readUInt32BE(0) !== 0x7f454c46) fail('not an ELF file');
  if (buf[4] !== 1) fail('not a 32-bit ELF file');
  if (buf[5] !== 1) fail('not a little-endian ELF file');
  const shoff = buf.readUInt32LE(32);
  const shentsize = buf.readUInt16LE(46);
  const shnum = buf.readUInt16LE(48);
  if (shentsize < SECTION_HEADER_SIZE) fail(`section header size ${shentsize}, below ${SECTION_HEADER_SIZE}`);
  if (shoff + shnum * shentsize > buf.length) {
    fail(`section table outside the file (${shnum} headers of ${shentsize} bytes at ${hex(shoff)}, file of ${hex(buf.length)} bytes)`);
  }
  const section = (i) => {
    const o = shoff + i * shentsize;
    return {
      index: i,
      type: buf.readUInt32LE(o + 4),
      offset: buf.readUInt32LE(o + 16),
      size: buf.readUInt32LE(o + 20),
      link: buf.readUInt32LE(o + 24),
      entsize: buf.readUInt32LE(o + 36),
    };
  };
  const inFile = (s, what) => {
    if (s.offset + s.size > buf.length) {
      fail(`${what} (section ${s.index}) outside the file: ${hex(s.size)} bytes at ${hex(s.offset)}, file of ${hex(buf.length)} bytes`);
    }
  };
  // An ELF file has one symbol table: with more, which one is meant is unknown (and each would
  // be read whole, so a file of many headers naming one large table would take for ever).
  let symtab = null;
  for (let i = 0; i < shnum; i++) {
    const s = section(i);
    if (s.type !== SHT_SYMTAB) continue;
    if (symtab) fail(`two symbol tables (sections ${symtab.index} and ${i})`);
    symtab = s;
  }
  if (!symtab) fail('no symbol table (a stripped image?)');
  inFile(symtab, 'symbol table');
  if (symtab.entsize !== 0 && symtab.entsize < SYM_SIZE) fail(`symbol table (section ${symtab.index}) entry size ${symtab.entsize}, below ${SYM_SIZE}`);
  if (symtab.link >= shnum) fail(`symbol table (section ${symtab.index}) links to section ${symtab.link}, past the last of ${shnum}`);
  const strtab = section(symtab.link);
  if (strtab.type !== SHT_STRTAB) fail(`symbol table's string table (section ${strtab.index}) is not a string table (type ${strtab.type})`);
  inFile(strtab, 'string table');

  const table = buf.subarray(strtab.offset, strtab.offset + strtab.size);
  // A name that starts past the table's last zero has no end: known at once, not searched for
  // to the table's end for each such symbol.
  const lastZero = table.lastIndexOf(0);
  let nameBytes = 0;
  const symbols = new Map();
  const entsize = symtab.entsize || SYM_SIZE;
  for (let o = symtab.offset; o + SYM_SIZE <= symtab.offset + symtab.size; o += entsize) {
    const start = buf.readUInt32LE(o);
    if (start > lastZero) continue; // a name outside its table or without its end: not a name
    const end = table.indexOf(0, start);
    nameBytes += end - start;
    if (nameBytes > MAX_NAME_BYTES) fail(`the names of symbol table (section ${symtab.index}) take more than ${MAX_NAME_BYTES} bytes`);
    const symName = table.toString('latin1', start, end);
    const info = buf[o + 12];
    const sym = { name: symName, address: buf.readUInt32LE(o + 4), size: buf.readUInt32LE(o + 8), type: info & 0xf, bind: info >> 4 };
    // A global wins over a local of the same name.
    const prev = symbols.get(symName);
    if (!prev || (prev.bind === 0 && sym.bind !== 0)) symbols.set(symName, sym);
  }
  if (symbols.size === 0) fail(`symbol table (section ${symtab.index}) holds no symbol with a name`);
  return symbols;
}
