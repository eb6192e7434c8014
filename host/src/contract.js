// The host contract of one image, from the description the build generates from the firmware
// (korvan-contract.json): its device-object fields, its register map and the tasks it serves.
import { readFileSync } from 'node:fs';

export class ContractError extends Error {}

export const COMMAND_FLAGS = ['WriteCmd', 'ManWriteCmd', 'ManReadCmd', 'ReadCmd'];

export function loadContract(path) {
  let doc;
  try {
    doc = JSON.parse(readFileSync(path, 'utf8'));
  } catch (e) {
    throw new ContractError(`cannot read the host contract ${path}: ${e.code || e.message}`);
  }
  const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
  const wellFormed =
    isObject(doc) && doc.format === 1 && Array.isArray(doc.images) && doc.images.every((i) => isObject(i) && typeof i.name === 'string') &&
    Array.isArray(doc.deviceObjects) && Array.isArray(doc.registerMaps) && isObject(doc.symbols) &&
    typeof doc.symbols.deviceObject === 'string' && typeof doc.symbols.registerMirror === 'string' && Number.isInteger(doc.registerCount) && doc.registerCount > 0;
  if (!wellFormed) throw new ContractError(`${path} is not a host contract of format 1`);
  return doc;
}

const TYPE_SIZE = { u8: 1, bool: 1, u16: 2, u32: 4, f32: 4 };
const isCount = (v) => Number.isInteger(v) && v >= 0;

// The parts of one image's description that the program and the page rely on, checked once, so
// that a damaged description is refused at start by what is wrong instead of failing at a poll.
function checkImage(doc, image) {
  const fail = (what) => {
    throw new ContractError(`the host contract's image ${image.name}: ${what}`);
  };
  if (image.deviceObject) {
    const { size, layout } = image.deviceObject;
    if (!isCount(size) || size === 0) fail('the device object has no size');
    const fields = doc.deviceObjects[layout]?.fields;
    if (!Array.isArray(fields)) fail(`no device-object layout ${layout}`);
    for (const f of fields) {
      const name = f?.name;
      if (typeof name !== 'string') fail('a device-object field without a name');
      if (!(f.type in TYPE_SIZE) || f.size !== TYPE_SIZE[f.type]) fail(`field ${name} has type ${f.type} and size ${f.size}`);
      if (!isCount(f.offset) || f.offset + f.size > size) fail(`field ${name} at offset ${f.offset} lies outside the ${size}-byte device object`);
    }
  }
  if (image.registerMirror) {
    if (!isCount(image.registerMirror.size) || image.registerMirror.size < 2 * doc.registerCount) fail(`the register mirror is smaller than ${doc.registerCount} registers`);
    const registers = doc.registerMaps[image.registerMap]?.registers;
    if (!Array.isArray(registers) || registers.length !== doc.registerCount) fail(`register map ${image.registerMap} does not list ${doc.registerCount} registers`);
    registers.forEach((r, a) => {
      if (r?.address !== a || typeof r.name !== 'string' || !Array.isArray(r.fields)) fail(`register ${a} of map ${image.registerMap} is not described`);
      for (const f of r.fields) {
        const ok = typeof f?.name === 'string' && isCount(f.lsb) && isCount(f.width) && f.width > 0 && f.lsb + f.width <= 16 && f.msb === f.lsb + f.width - 1 && Array.isArray(f.values);
        if (!ok) fail(`register ${r.name} has a field that is not a bit range of it`);
      }
    });
  }
}

// Everything the host program knows of one image.
export function imageContract(doc, name) {
  const image = doc.images.find((i) => i.name === name);
  if (!image) {
    throw new ContractError(`unknown image "${name}" (known: ${doc.images.map((i) => i.name).join(', ')})`);
  }
  checkImage(doc, image);
  const layout = image.deviceObject ? doc.deviceObjects[image.deviceObject.layout] : null;
  const fields = layout ? layout.fields : [];
  const registers = image.registerMirror ? doc.registerMaps[image.registerMap].registers : [];
  return {
    name: image.name,
    family: image.family,
    registerTask: image.registerTask,
    bulkWrite: image.bulkWrite,
    deviceControl: image.deviceControl,
    pwm2Setup: image.pwm2Setup,
    rampPacing: image.rampPacing,
    symbols: doc.symbols,
    deviceObjectSize: image.deviceObject ? image.deviceObject.size : 0,
    registerMirrorSize: image.registerMirror ? image.registerMirror.size : 0,
    fields,
    registers,
    registerCount: doc.registerCount,
  };
}

const TYPE_MAX = { u8: 0xff, u16: 0xffff, u32: 0xffffffff, bool: 1 };

export function typeRange(type) {
  return type in TYPE_MAX ? [0, TYPE_MAX[type]] : null;
}

export function decodeField(buf, f) {
  switch (f.type) {
    case 'u8':
    case 'bool':
      return buf.readUInt8(f.offset);
    case 'u16':
      return buf.readUInt16LE(f.offset);
    case 'u32':
      return buf.readUInt32LE(f.offset);
    case 'f32':
      return buf.readFloatLE(f.offset);
  }
  throw new ContractError(`field ${f.name} has an unknown type ${f.type}`);
}

export function encodeField(f, value) {
  const b = Buffer.alloc(f.size);
  switch (f.type) {
    case 'u8':
    case 'bool':
      b.writeUInt8(value);
      break;
    case 'u16':
      b.writeUInt16LE(value);
      break;
    case 'u32':
      b.writeUInt32LE(value);
      break;
    case 'f32':
      b.writeFloatLE(value);
      break;
  }
  return b;
}

export function fieldValue(reg, f) {
  return (reg >> f.lsb) & ((1 << f.width) - 1);
}

export function withField(reg, f, value) {
  const mask = ((1 << f.width) - 1) << f.lsb;
  return ((reg & ~mask) | ((value << f.lsb) & mask)) & 0xffff;
}

// A register field decoded: its number and, when the driver names it, the code's name.
export function describeField(reg, f) {
  const v = fieldValue(reg, f);
  const code = f.values.find((c) => c.value === v);
  return { name: f.name, lsb: f.lsb, msb: f.msb, value: v, label: code ? code.name : null };
}
