import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Board, InputError, CommandError } from '../src/board.js';
import { startBoard, until } from './fixtures/board-fixture.js';

const quiet = () => {};
const session = (b, options = {}) => {
  const board = new Board({ host: '127.0.0.1', port: b.port, contract: b.contract, symbols: b.symbols, pollHz: 20, commandTimeoutMs: 300, reconnectMs: 100, log: quiet, ...options });
  board.start();
  return board;
};

test('commands from several pages run one after the other, each with its own operands', async () => {
  const b = await startBoard('fw_gui_ramp', { serveAtOnce: true });
  const board = session(b);
  try {
    await until('connection', () => board.state.connection.status === 'connected');
    // The server left the target halted: the session lets the firmware run.
    assert.equal(b.stub.halted, false);
    assert.equal(board.state.server.halted, false);
    const reads = await Promise.all([12, 13, 14, 15].map((a) => board.readRegister(a)));
    assert.deepEqual(reads.map((r) => r.value), [12, 13, 14, 15].map((a) => b.ic[a]));
    await Promise.all([board.writeRegister('GD_IDRV_CNFG', '0xFFFF'), board.writeRegister(13, 0x1234), board.readRegister(12)]);
    assert.equal(b.ic[12], 0xffff);
    assert.equal(b.ic[13], 0x1234);
    assert.deepEqual(b.served.slice(4), [['ManWriteCmd', 12], ['ManWriteCmd', 13], ['ManReadCmd', 12]]);
    const { mirror } = await board.refresh();
    assert.equal(mirror[13], 0x1234);
    // A field by its named value: the other bits as the mirror holds them.
    await board.writeRegisterField('GD_CNFG', 'BRG_MODE', 'H_BRIDGE_MODE');
    assert.equal(b.ic[11], (0x0b0b & ~0x000c) | (2 << 2));
    // A mirror slot set by address or name: that slot and no other.
    const before = Buffer.from(b.mirror);
    await board.setMirror(13, 0xbeef);
    await board.setMirror('GD_CNFG', '0x0102');
    const expected = Buffer.from(before);
    expected.writeUInt16LE(0xbeef, 26);
    expected.writeUInt16LE(0x0102, 22);
    assert.deepEqual(b.mirror, expected);
  } finally {
    board.stop();
    await b.close();
  }
});

test('a command not served within the time-out is reported with the likely reason, and blocks its kind until cleared', async () => {
  const cases = [
    ['fw_gui_ramp', (b) => b.put('nSleep', 0), /nSleep is 0/],
    ['fw_bridge_snapshot_xtal', () => {}, /no register update task/],
    ['fw_gui_ramp', (b, board) => (b.halt(), until('the stop seen', () => board.state.server.halted)), /the target is halted/],
  ];
  for (const [image, prepare, reason] of cases) {
    const b = await startBoard(image);
    const board = session(b);
    try {
      await until('connection', () => board.state.connection.status === 'connected');
      await prepare(b, board);
      await assert.rejects(board.readRegister(5), (e) => e instanceof CommandError && reason.test(e.message) && /within 300 ms/.test(e.message));
      await until('overdue flag', () => board.state.flags.ManReadCmd?.overdue);
      assert.match(board.state.flags.ManReadCmd.reason, reason);
      await assert.rejects(board.readRegister(6), /still pending/);
      assert.equal(b.get('ManReadAddr'), 5, 'the pending command keeps its operands');
      await board.cancel('ManReadCmd');
      assert.equal(b.get('ManReadCmd'), 0);
      await until('the flag shown cleared', () => board.state.flags.ManReadCmd?.set === false);
      // Set again, the flag's time-out starts again. A cancel asked for meanwhile waits for the
      // command to end: the command is not taken as served.
      const again = board.readRegister(7);
      await until('the flag set again', () => board.state.flags.ManReadCmd?.set);
      assert.equal(board.state.flags.ManReadCmd.overdue, false);
      const cancelled = board.cancel('ManReadCmd');
      await assert.rejects(again, CommandError);
      await cancelled;
      assert.equal(b.get('ManReadCmd'), 0);
    } finally {
      board.stop();
      await b.close();
    }
  }
});

test('bad values are refused with a message and nothing is written', async () => {
  const b = await startBoard('fw_gui_ramp');
  const board = session(b);
  try {
    await until('connection', () => board.state.connection.status === 'connected');
    const writes = b.stub.writes.length;
    const cases = [
      [() => board.setField('pwm1', 101), /pwm1: 101 is outside 0 to 100/],
      [() => board.setField('pwm1', 'fast'), /"fast" is not a whole number/],
      [() => board.setField('pwm1', '2.5'), /not a whole number/],
      [() => board.setField('PWM1freq', -1), /outside 0 to 4294967295/],
      [() => board.setField('accRate3', 65536), /outside 0 to 65535/],
      [() => board.setField('noSuchField', 1), /has no field "noSuchField"/],
      [() => board.setField('ReadCmd', 1), /command flag/],
      [() => board.readRegister(50), /register address: 50 is outside 0 to 49/],
      [() => board.readRegister(-1), /outside 0 to 49/],
      [() => board.readRegister('NOT_A_REGISTER'), /not a whole number/],
      [() => board.writeRegister(12, 0x10000), /outside 0 to 65535/],
      [() => board.writeRegister(12, ''), /not a whole number/],
      [() => board.writeRegisterField('GD_CNFG', 'BRG_MODE', 4), /outside 0 to 3/],
      [() => board.writeRegisterField('GD_CNFG', 'NOPE', 1), /has no field "NOPE"/],
      [() => board.setMirror(60, 1), /outside 0 to 49/],
    ];
    for (const [run, message] of cases) assert.throws(run, (e) => e instanceof InputError && message.test(e.message), String(message));
    assert.equal(b.stub.writes.length, writes);
  } finally {
    board.stop();
    await b.close();
  }
});

test('images without a device object or mirror are refused what they lack', async () => {
  const b = await startBoard('fw_demo_standalone');
  const board = session(b);
  try {
    assert.equal(board.mirror, null);
    await assert.rejects(board.refresh(), /has no register mirror/);
    await until('first poll', () => board.state.object !== null);
    assert.equal(board.state.mirror, null);
    assert.ok(!('VM_ADC' in board.state.object));
  } finally {
    board.stop();
    await b.close();
  }
});

test('an ELF without the device object\'s symbol: a warning, and its commands refused by name', async () => {
  const b = await startBoard('fw_gui_ramp');
  const symbols = new Map([...b.symbols].filter(([name]) => name !== b.contract.symbols.deviceObject));
  const board = session(b, { symbols });
  try {
    assert.deepEqual(board.warnings, ["the image's ELF has no symbol gBrushedObj"]);
    await until('first poll', () => board.state.mirror !== null);
    const writes = b.stub.writes.length;
    const refused = [() => board.setField('pwm1', 5), () => board.readRegister(3), () => board.writeRegister(3, 1), () => board.cancel('ReadCmd'), () => board.refresh()];
    for (const run of refused) {
      await assert.rejects(async () => run(), (e) => e instanceof InputError && /ELF has no gBrushedObj/.test(e.message), String(run));
    }
    assert.equal(b.stub.writes.length, writes);
  } finally {
    board.stop();
    await b.close();
  }
});

test('a connection lost while it is being set up is retried once: one connection, not two', async () => {
  const b = await startBoard('fw_gui_ramp');
  let drop = true;
  b.stub.hook = (p) => {
    if (p !== 'vCont;c' || !drop) return undefined;
    drop = false;
    for (const s of b.stub.sockets) s.destroy();
    return 'drop';
  };
  const board = session(b);
  try {
    await until('connection', () => board.state.connection.status === 'connected');
    await new Promise((r) => setTimeout(r, 5 * board.reconnectMs));
    assert.equal(b.stub.sockets.size, 1);
  } finally {
    board.stop();
    await b.close();
  }
});

test('the board lost, or answering with errors, is reported and reconnected without a restart', async () => {
  let b = await startBoard('fw_gui_ramp');
  const port = b.port;
  const board = session(b);
  try {
    await until('connection', () => board.state.connection.status === 'connected');
    await b.close();
    await until('loss', () => board.state.connection.status === 'lost');
    assert.match(board.state.connection.message, /lost|not reachable/);
    await assert.rejects(board.readRegister(1), /not connected/);
    await new Promise((r) => setTimeout(r, 300));
    assert.match(board.state.connection.message, /not reachable at 127.0.0.1:\d+/);
    b = await startBoard('fw_gui_ramp', { port });
    await until('reconnection', () => board.state.connection.status === 'connected');
    assert.equal((await board.readRegister(3)).value, b.ic[3]);

    b.stub.hook = (p) => (p.startsWith('m') ? 'E01' : undefined);
    await until('error state', () => board.state.connection.status === 'error');
    assert.match(board.state.connection.message, /error 01/);
    await until('reconnect after repeated errors', () => board.state.connection.status === 'lost');
    b.stub.hook = null;
    await until('recovery', () => board.state.connection.status === 'connected');
  } finally {
    board.stop();
    await b.close();
  }
});

test('an error now and then is reported and does not give the connection up', async () => {
  const b = await startBoard('fw_gui_ramp');
  const lines = [];
  const board = session(b, { log: (line) => lines.push(line) });
  try {
    await until('connection', () => board.state.connection.status === 'connected');
    // Every other poll's read of the device object fails.
    let reads = 0;
    b.stub.hook = (p) => (p.startsWith(`m${b.symbols.get(b.contract.symbols.deviceObject).address.toString(16)},`) && reads++ % 2 === 0 ? 'E01' : undefined);
    await until('ten failed polls', () => reads >= 20);
    b.stub.hook = null;
    assert.ok(lines.some((l) => /error 01/.test(l)), 'the errors are reported');
    assert.deepEqual(lines.filter((l) => /lost|not reachable/.test(l)), []);
    assert.equal(b.stub.sockets.size, 1);
  } finally {
    board.stop();
    await b.close();
  }
});

test('the plot\'s history keeps the last minute of polls', async () => {
  const b = await startBoard('fw_gui_ramp');
  const board = session(b);
  const realNow = Date.now;
  try {
    await until('a few polls', () => board.snapshot().history.length >= 3);
    const first = board.snapshot().history[0][0];
    // A minute and a bit later:
    Date.now = () => realNow.call(Date) + 61000;
    await until('polls of the new minute', () => board.snapshot().history.filter(([t]) => t >= first + 61000).length >= 2);
    const times = board.snapshot().history.map(([t]) => t);
    assert.ok(times.every((t) => t >= Date.now() - 60000), `history from ${Date.now() - times[0]} ms ago`);
  } finally {
    Date.now = realNow;
    board.stop();
    await b.close();
  }
});
