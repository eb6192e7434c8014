// The generated description of the host contract, as the host program reads it: each image's
// own layout, names and codes (the description is compiled once per image, so one image's
// definitions must not leak into another's).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadContract, imageContract, describeField } from '../src/contract.js';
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
