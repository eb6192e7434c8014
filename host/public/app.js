// The page: the board's state arrives as server-sent events; commands go out as POSTs. Every
// value shown comes from the host program's last poll of the board.
import { Plot } from '/plot.js';

const $ = (id) => document.getElementById(id);
const el = (tag, attrs = {}, ...children) => {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) e.append(c);
  return e;
};
const hex = (v, digits = 4) => '0x' + v.toString(16).toUpperCase().padStart(digits, '0');

let info = null; // the image and its contract, from the first state
let state = null;
let selected = null; // register address in the editor
let messageTimer = null;
const plot = new Plot($('plot'));

function showMessage(text, kind = 'error') {
  const m = $('message');
  m.textContent = text;
  m.className = 'message' + (kind === 'info' ? ' info' : '');
  m.hidden = false;
  clearTimeout(messageTimer);
  if (kind === 'info') messageTimer = setTimeout(() => (m.hidden = true), 6000);
}

async function command(op, body = {}) {
  let reply;
  try {
    const res = await fetch('/api/' + op, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    reply = await res.json();
  } catch (e) {
    showMessage(`the host program did not answer: ${e.message}`);
    return null;
  }
  if (!reply.ok) {
    showMessage(reply.error);
    return null;
  }
  return reply.result;
}

// ---- device controls ----

const CONTROL_GROUPS = [
  ['Power and drivers', ['nSleep', 'drvoff', 'drvModeChanged', 'IPROPIChanged']],
  ['PWM1', ['pwm1', 'PWM1freq', 'rampPWM1', 'accRate3']],
  ['PWM2', ['pwm2', 'PWM2freq', 'rampPWM2', 'accRate4']],
  ['Gate-driver inputs', ['en_gd_in1', 'ph_gd_in2', 'GD_PWM_freq', 'rampin1', 'rampin2', 'accRate1']],
  ['Readings', ['VM_ADC']],
];
const UNITS = { pwm1: '%', pwm2: '%', en_gd_in1: '%', ph_gd_in2: '%', PWM1freq: 'Hz', PWM2freq: 'Hz', GD_PWM_freq: 'Hz' };
const READ_ONLY = new Set(['VM_ADC']);
const TOGGLES = new Set(['nSleep', 'drvoff']);

function buildControls() {
  const box = $('controls');
  box.replaceChildren();
  const c = info.contract;
  if (!c.hasDeviceObject) {
    box.append(el('p', { class: 'note' }, `Image ${c.name} has no device object: there is nothing to control.`));
    return;
  }
  if (c.deviceControl === 'none') {
    box.append(el('p', { class: 'note' }, `Image ${c.name} has no device-control task: these fields are written, but the firmware does not act on them.`));
  }
  const names = new Set(c.fields.map((f) => f.name));
  const grid = el('div', { class: 'controls-grid' });
  for (const [title, fields] of CONTROL_GROUPS) {
    const present = fields.filter((f) => names.has(f));
    if (!present.length) continue;
    grid.append(el('div', { class: 'group-title' }, title));
    for (const name of present) grid.append(control(c.fields.find((f) => f.name === name)));
  }
  box.append(grid);
}

function control(f) {
  const now = el('span', { class: 'now', id: `now-${f.name}` }, '–');
  const row = el('div', { class: 'control' }, el('span', { class: 'name', title: `offset ${f.offset}, ${f.type}` }, f.name));
  const set = el('span', { class: 'set' });
  if (READ_ONLY.has(f.name)) {
    set.append(now);
  } else if (f.type === 'bool' || TOGGLES.has(f.name)) {
    const box = el('input', { type: 'checkbox', id: `ctl-${f.name}` });
    box.addEventListener('change', async () => {
      box.disabled = true;
      await command('set', { name: f.name, value: box.checked ? 1 : 0 });
      box.disabled = false;
    });
    set.append(now, box);
  } else {
    const input = el('input', { class: 'num', id: `ctl-${f.name}`, placeholder: UNITS[f.name] ?? '' });
    const apply = async () => {
      if ((await command('set', { name: f.name, value: input.value })) !== null) {
        showMessage(`${f.name} set to ${input.value.trim()}${UNITS[f.name] ? ' ' + UNITS[f.name] : ''}`, 'info');
      }
    };
    input.addEventListener('keydown', (e) => e.key === 'Enter' && apply());
    set.append(now, input, el('button', { id: `set-${f.name}`, onclick: apply }, 'Set'));
  }
  row.append(set);
  return row;
}

function updateControls() {
  const obj = state.object;
  if (!obj) return;
  for (const [name, value] of Object.entries(obj)) {
    const now = $(`now-${name}`);
    if (now) now.textContent = UNITS[name] === '%' ? `${value} %` : String(value);
    const box = $(`ctl-${name}`);
    // A box whose write is on its way keeps the user's tick: a poll under way when it was
    // clicked still reports the value before (and a disabled box has lost the focus).
    if (box && box.type === 'checkbox' && document.activeElement !== box && !box.disabled) box.checked = value !== 0;
  }
}

// ---- command flags ----

const FLAG_TEXT = { WriteCmd: 'write mirror to IC', ManWriteCmd: 'single write', ManReadCmd: 'single read', ReadCmd: 'refresh from IC' };

function updateFlags() {
  const box = $('flags');
  const c = info.contract;
  if (!c.hasDeviceObject) {
    box.replaceChildren(el('p', { class: 'note' }, 'No device object: no command flags.'));
    return;
  }
  const rows = [];
  if (c.registerTask === 'none') rows.push(el('p', { class: 'note' }, `Image ${c.name} has no register update task: it serves no register command.`));
  for (const [flag, text] of Object.entries(FLAG_TEXT)) {
    const s = state.flags[flag] ?? { set: false };
    const dotClass = !s.set ? 'dot' : s.overdue ? 'dot overdue' : 'dot pending';
    let desc = `idle (${text})`;
    if (s.set) desc = s.overdue ? `not served for ${((Date.now() - s.since) / 1000).toFixed(1)} s: ${s.reason}` : `pending (${text})`;
    const row = el('div', { class: 'flag', id: `flag-${flag}` }, el('span', { class: dotClass }), el('span', { class: 'name' }, flag), el('span', { class: 'text' + (s.overdue ? ' overdue' : '') }, desc));
    if (s.set) row.append(el('button', { onclick: () => command('cancel', { flag }) }, 'Clear'));
    rows.push(row);
  }
  box.replaceChildren(...rows);
}

// ---- registers ----

function fieldText(reg, f) {
  const v = (reg >> f.lsb) & ((1 << f.width) - 1);
  const code = f.values.find((c) => c.value === v);
  const bits = f.msb === f.lsb ? `${f.lsb}` : `${f.msb}:${f.lsb}`;
  return el('span', { class: 'fld', title: `${f.meaning} (bits ${bits})` }, el('b', {}, `${f.name}=`), code ? `${code.name}` : f.width > 4 ? hex(v, Math.ceil(f.width / 4)) : String(v));
}

function buildRegisters() {
  const c = info.contract;
  const body = $('registers').querySelector('tbody');
  body.replaceChildren();
  const list = $('register-names');
  list.replaceChildren(...c.registers.map((r) => el('option', { value: r.name })));
  if (!c.hasRegisterMirror) {
    $('registers').hidden = true;
    $('refresh').hidden = $('writeback').hidden = true;
    $('no-mirror').hidden = false;
    $('no-mirror').textContent = `Image ${c.name} has no register mirror.`;
    return;
  }
  for (const r of c.registers) {
    const cls = r.class === 'status' ? 'status' : r.class === 'control' ? 'control-reg' : '';
    const tr = el('tr', { id: `reg-${r.address}`, class: cls, onclick: () => openEditor(r.address) },
      el('td', { class: 'addr' }, `${r.address} `, el('span', { class: 'class-tag' }, hex(r.address, 2))),
      el('td', { class: 'name' }, r.name),
      el('td', { class: 'val' }, '–'),
      el('td', { class: 'fields' }));
    body.append(tr);
  }
}

let shownMirror = [];
function updateRegisters() {
  const mirror = state.mirror;
  if (!mirror) return;
  for (const r of info.contract.registers) {
    const tr = $(`reg-${r.address}`);
    if (!tr || shownMirror[r.address] === mirror[r.address]) continue;
    tr.children[2].textContent = hex(mirror[r.address]);
    // A field that is the whole register adds nothing to its hex value.
    tr.children[3].replaceChildren(...r.fields.filter((f) => f.width < 16).map((f) => fieldText(mirror[r.address], f)));
    if (shownMirror.length > 0) {
      // A changed value stands out for a moment.
      tr.classList.add('changed');
      clearTimeout(tr.fadeTimer);
      tr.fadeTimer = setTimeout(() => tr.classList.remove('changed'), 2500);
    }
  }
  shownMirror = mirror.slice();
}

function openEditor(address) {
  selected = address;
  for (const tr of document.querySelectorAll('#registers tr.selected')) tr.classList.remove('selected');
  $(`reg-${address}`).classList.add('selected');
  const r = info.contract.registers[address];
  const value = state.mirror ? state.mirror[address] : 0;
  const ed = $('editor');
  const valueInput = el('input', { id: 'edit-value', class: 'num', value: hex(value) });
  const fields = el('div', { class: 'fields' });
  const recompute = () => {
    let v = Number(valueInput.value);
    if (!Number.isInteger(v)) return;
    for (const f of r.fields) {
      const input = $(`edit-field-${f.name}`);
      const fv = Number(input.value);
      if (!Number.isInteger(fv)) continue;
      const mask = ((1 << f.width) - 1) << f.lsb;
      v = ((v & ~mask) | ((fv << f.lsb) & mask)) & 0xffff;
    }
    valueInput.value = hex(v);
  };
  for (const f of r.fields) {
    const fv = (value >> f.lsb) & ((1 << f.width) - 1);
    let input;
    if (f.values.length) {
      input = el('select', { id: `edit-field-${f.name}` });
      const known = f.values.some((c) => c.value === fv);
      for (const c of f.values) input.append(el('option', { value: String(c.value) }, `${c.name} (${c.value})`));
      if (!known) input.append(el('option', { value: String(fv) }, `${fv} (no name)`));
      input.value = String(fv);
    } else {
      input = el('input', { id: `edit-field-${f.name}`, class: 'num', value: String(fv) });
    }
    input.addEventListener('change', recompute);
    const bits = f.msb === f.lsb ? `bit ${f.lsb}` : `bits ${f.msb}..${f.lsb}`;
    fields.append(el('label', { for: input.id }, `${f.name} (${bits})`), input);
  }
  const writeIc = async () => {
    const res = await command('write', { address, value: valueInput.value });
    if (res) showMessage(`${r.name} written: ${hex(res.value)}`, 'info');
  };
  const readIc = async () => {
    const res = await command('read', { address });
    if (res) {
      showMessage(`${r.name} read: ${hex(res.value)}`, 'info');
      openEditor(address);
      valueInput.value = hex(res.value);
    }
  };
  const store = async () => {
    const res = await command('mirror', { address, value: valueInput.value });
    if (res) showMessage(`mirror slot ${r.name} = ${hex(res.value)}; "Write mirror to IC" sends it`, 'info');
  };
  ed.replaceChildren(
    el('h3', {}, `${r.name} (${address}, ${hex(address, 2)}) — ${r.class}`),
    el('div', { class: 'row-form' }, el('label', {}, 'Value ', valueInput),
      el('button', { id: 'edit-write', class: 'primary', onclick: writeIc }, 'Write to IC'),
      el('button', { id: 'edit-read', onclick: readIc }, 'Read from IC'),
      el('button', { id: 'edit-store', onclick: store }, 'Store in mirror'),
      el('button', { onclick: () => { ed.hidden = true; selected = null; $(`reg-${address}`).classList.remove('selected'); } }, 'Close')),
    r.fields.length ? fields : el('p', { class: 'note' }, 'The driver relies on no field of this register.'),
  );
  valueInput.addEventListener('change', () => {
    const v = Number(valueInput.value);
    if (!Number.isInteger(v)) return;
    for (const f of r.fields) $(`edit-field-${f.name}`).value = String((v >> f.lsb) & ((1 << f.width) - 1));
  });
  ed.hidden = false;
}

// ---- single register ----

$('single-read').addEventListener('click', async () => {
  const res = await command('read', { address: $('single-address').value });
  if (res) $('single-result').textContent = `${info.contract.registers[res.address]?.name ?? res.address} = ${hex(res.value)} (${res.value})`;
});
$('single-write').addEventListener('click', async () => {
  const res = await command('write', { address: $('single-address').value, value: $('single-value').value });
  if (res) $('single-result').textContent = `${info.contract.registers[res.address]?.name ?? res.address} ← ${hex(res.value)}`;
});
$('refresh').addEventListener('click', async () => {
  if (await command('refresh')) showMessage('mirror refreshed from the IC', 'info');
});
$('writeback').addEventListener('click', async () => {
  if (await command('writeback')) showMessage('mirror written to the IC (registers 9 to 49)', 'info');
});

// ---- header ----

function updateHeader() {
  const c = state.connection;
  const badge = $('connection');
  badge.className = `badge ${c.status}`;
  badge.textContent = c.status === 'connected' ? `board connected · ${state.pollRate ? state.pollRate.toFixed(1) : '–'} polls/s · ${state.pollMs ?? '–'} ms` : c.message;
  badge.title = c.message;
  // While the board is not read, the values on the page are the last ones read: dimmed, with
  // the time they were read.
  const stale = c.status !== 'connected' && state.lastPoll !== null;
  document.body.classList.toggle('stale', stale);
  $('stale').hidden = !stale;
  if (stale) $('stale').textContent = `The values shown were read at ${new Date(state.lastPoll).toLocaleTimeString()} and are not current: the board is not being read.`;
  const m = $('message');
  if (c.status !== 'connected') {
    showMessage(c.message);
    m.dataset.connection = '1';
  } else if (m.dataset.connection) {
    delete m.dataset.connection;
    showMessage(`board connected again (${c.message})`, 'info');
  }
  const o = state.object;
  const c2 = info.contract;
  const parts = [`${c2.family} image`, `register task: ${c2.registerTask}`, `device control: ${c2.deviceControl}`];
  if (o) parts.unshift(`firmwareVersion ${o.firmwareVersion}`, `deviceID ${o.deviceID}`, `revID ${o.revID}`);
  $('identity').textContent = parts.join(' · ');
}

// ---- state stream ----

function onState(s) {
  const first = info === null;
  if (first) {
    info = s.info;
    $('image-name').textContent = info.image;
    document.title = `KORVAN ${info.image}`;
    $('footer').textContent = `ELF ${info.elf} · GDB server ${info.gdb} · polling ${info.pollHz} times a second`;
    buildControls();
    buildRegisters();
    // An image shows what it has: without a device object there are no commands and nothing to plot.
    for (const id of ['flags-card', 'single-card', 'plot-card']) $(id).hidden = !info.contract.hasDeviceObject;
    plot.setFields(info.contract.fields, $('plot-choices'));
    if (s.history) plot.load(s.history);
    if (s.warnings?.length) showMessage(s.warnings.join('; '));
  }
  state = s;
  if (s.sample) plot.add(s.sample);
  updateHeader();
  updateControls();
  updateFlags();
  updateRegisters();
}

async function start() {
  const res = await fetch('/api/state');
  onState(await res.json());
  const events = new EventSource('/api/events');
  events.onmessage = (e) => onState(JSON.parse(e.data));
  events.onerror = () => showMessage('the host program does not answer; retrying');
}
start().catch((e) => showMessage(`cannot reach the host program: ${e.message}`));
setInterval(() => state && updateFlags(), 500);
setInterval(() => plot.draw(), 250);
