// The generated description of the host contract, as the host program reads it: each image's
// own layout, names and codes (the description is compiled once per image, so one image's
// definitions must not leak into another's).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadContract, imageContract, describeField, ContractError } from '../src/contract.js';
import { CONTRACT_PATH } from './fixtures/board-fixture.js';

const doc = loadContract(CONTRACT_PATH);
const field = (image, reg, name) => imageContract(doc, image).registers[reg].fields.find((f) => f.name === name);

test('each image has its own device object, mirror, register names and codes', () => {
  const cases = [
    // image, object size, has VM_ADC at 60, mirror size, name of register 37
    ['fw_gui_ramp', 64, true, 100, 'SPARE_CNFG1'],
    ['fw_gui_ramp_ipropi_mirror', 64, true, 100, 'HS_OCP_DG'],
    ['fw_bridge_nodelay', 60, false, 100, 'SPARE_CNFG1'],
    ['fw_demo_standalone', 60, false, 0, null],
    ['fw_hbridge_forward', 0, false, 0, null],
  ];
  for (const [name, size, vm, mirror, reg37] of cases) {
    const c = imageContract(doc, name);
    assert.equal(c.deviceObjectSize, size, name);
    assert.equal(c.fields.some((f) => f.name === 'VM_ADC' && f.offset === 60 && f.type === 'u16'), vm, name);
    assert.equal(c.registerMirrorSize, mirror, name);
    assert.equal(c.registers[37]?.name ?? null, reg37, name);
  }
  // The minimal H-bridge image names the two "on" codes of the output control the other way.
  const hb = doc.registerMaps[doc.images.find((i) => i.name === 'fw_hbridge_forward').registerMap].registers[42].fields[0];
  assert.deepEqual(hb.values.map((v) => [v.name, v.value]), [['OFF', 0], ['LS_ON', 1], ['HS_ON', 2]]);
  assert.deepEqual(field('fw_gui_ramp', 42, 'OUT_CTRL_1').values.map((v) => [v.name, v.value]), [['OFF', 0], ['HS_ON', 1], ['LS_ON', 2]]);
});

test('register fields decode by bit range and named value', () => {
  const mode = field('fw_gui_ramp', 11, 'BRG_MODE');
  assert.deepEqual([mode.lsb, mode.msb], [2, 3]);
  assert.deepEqual(describeField(0x0009, mode), { name: 'BRG_MODE', lsb: 2, msb: 3, value: 2, label: 'H_BRIDGE_MODE' });
  assert.equal(describeField(0x000c, mode).label, null); // 3 has no name
  assert.equal(describeField(0x2000, field('fw_gui_ramp', 41, 'IPROPI_MODE')).label, 'enabled');
  assert.throws(() => imageContract(doc, 'fw_nothing'), /unknown image "fw_nothing"/);
});

test('a damaged description is refused at start, naming what is wrong', () => {
  const text = readFileSync(CONTRACT_PATH, 'utf8');
  const ramp = (d) => d.images.find((i) => i.name === 'fw_gui_ramp');
  const cases = [
    // what is damaged, how, the message
    ['not an object', () => null, /is not a host contract of format 1/],
    ['an image that is not a record', (d) => (d.images.push(null), d), /is not a host contract of format 1/],
    ['no register count', (d) => (delete d.registerCount, d), /is not a host contract of format 1/],
    ['a layout that does not exist', (d) => ((ramp(d).deviceObject.layout = 7), d), /fw_gui_ramp: no device-object layout 7/],
    ['a field beyond the object', (d) => ((d.deviceObjects[0].fields.at(-1).offset = 63), d), /field VM_ADC at offset 63 lies outside the 64-byte device object/],
    ['a field of an unknown type', (d) => ((d.deviceObjects[0].fields[1].type = 'i16'), d), /field deviceID has type i16/],
    ['a register map that does not exist', (d) => ((ramp(d).registerMap = 9), d), /register map 9 does not list 50 registers/],
    ['a register field beyond bit 15', (d) => ((d.registerMaps[0].registers[11].fields[1].lsb = 15), d), /register GD_CNFG has a field that is not a bit range/],
    ['a mirror too small', (d) => ((ramp(d).registerMirror.size = 98), d), /the register mirror is smaller than 50 registers/],
  ];
  const dir = mkdtempSync(path.join(os.tmpdir(), 'contract-'));
  try {
    for (const [what, damage, message] of cases) {
      const file = path.join(dir, 'c.json');
      writeFileSync(file, JSON.stringify(damage(JSON.parse(text))));
      assert.throws(() => imageContract(loadContract(file), 'fw_gui_ramp'), (e) => e instanceof ContractError && message.test(e.message), what);
    }
  } finally {
    rmSync(dir, { recursive: true });
  }
});
