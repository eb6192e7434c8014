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
  if (doc.format !== 1 || !Array.isArray(doc.images)) throw new ContractError(`${path} is not a host contract of format 1`);
  return doc;
}

// Everything the host program knows of one image.
export function imageContract(doc, name) {
  const image = doc.images.find((i) => i.name === name);
  if (!image) {
    throw new ContractError(`unknown image "${name}" (known: ${doc.images.map((i) => i.name).join(', ')})`);
  }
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
