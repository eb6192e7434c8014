import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Parser, frame, decodeBody, checksum, fromHex } from '../src/gdb/rsp.js';

const parseAll = (chunks) => {
  const events = [];
  const p = new Parser((e) => events.push(e));
  for (const c of chunks) p.push(Buffer.from(c, 'latin1'));
  return events.map((e) => (e.data ? { type: e.type, data: e.data.toString('latin1') } : { type: e.type }));
};

test('frames carry the modulo-256 sum of their escaped data', () => {
  const cases = [
    ['', '$#00'],
    ['OK', '$OK#9a'],
    ['m20000000,40', '$m20000000,40#' + checksum(Buffer.from('m20000000,40')).toString(16).padStart(2, '0')],
    // # $ } * are escaped as } then the byte XOR 0x20; the sum covers the escaped bytes
    ['a#b$c}d*e', '$a}\x03b}\x04c}]d}\x0ae#' + checksum(Buffer.from('a}\x03b}\x04c}]d}\x0ae', 'latin1')).toString(16).padStart(2, '0')],
  ];
  for (const [data, wire] of cases) assert.equal(frame(data).toString('latin1'), wire, data);
});

test('received packets: acknowledgements, notifications, escapes, run-length encoding, split chunks', () => {
  const cases = [
    [['+$OK#9a'], [{ type: 'ack' }, { type: 'packet', data: 'OK' }]],
    [['-'], [{ type: 'nak' }]],
    [['$O', 'K#', '9', 'a'], [{ type: 'packet', data: 'OK' }]],
    [['noise before $OK#9a'], [{ type: 'packet', data: 'OK' }]],
    [['%Stop:T05#' + checksum(Buffer.from('Stop:T05')).toString(16)], [{ type: 'notification', data: 'Stop:T05' }]],
    // "0* " is '0' repeated 3 more times (' ' is 32 = 3 + 29)
    [['$0* #' + checksum(Buffer.from('0* ')).toString(16)], [{ type: 'packet', data: '0000' }]],
    [[frame('x}#y').toString('latin1')], [{ type: 'packet', data: 'x}#y' }]],
    [['$OK#9A'], [{ type: 'packet', data: 'OK' }]], // checksum digits in either case
  ];
  for (const [chunks, expected] of cases) assert.deepEqual(parseAll(chunks), expected, chunks.join('|'));
});

// 21 bytes that run-length encoding would make 971 ('~' is 126: 97 more each time).
const RLE_BOMB = '0' + '*~'.repeat(10);

test('damaged packets are reported, not delivered', () => {
  const cases = [
    ['$OK#00', /checksum/],
    ['$OK#zz', /checksum/],
    ['$*#' + checksum(Buffer.from('*')).toString(16), /run-length/],
    ['$a}#' + checksum(Buffer.from('a}')).toString(16), /escape/],
    ['$' + RLE_BOMB + '#' + checksum(Buffer.from(RLE_BOMB)).toString(16).padStart(2, '0'), /longer than 64 bytes once expanded/, { maxPacket: 64 }],
  ];
  for (const [wire, reason, options] of cases) {
    const events = [];
    new Parser((e) => events.push(e), options).push(Buffer.from(wire, 'latin1'));
    assert.equal(events.length, 1, wire);
    assert.equal(events[0].type, 'bad', wire);
    assert.match(events[0].reason, reason, wire);
  }
  // A packet or a notification cut short by the start of a packet: the packet still arrives, as
  // a packet. A '$' after an escape character is the escaped byte; after an escaped pair
  // ("}}" is a ']'), it starts a packet, in a packet's data and in the part of one over the limit.
  const wire = (marker, data) => marker + data + '#' + checksum(Buffer.from(data, 'latin1')).toString(16).padStart(2, '0');
  const cut = [
    ['$O$OK#9a', [{ type: 'bad' }, { type: 'packet', data: 'OK' }]],
    ['%Stop:T0$OK#9a', [{ type: 'bad' }, { type: 'packet', data: 'OK' }]],
    [wire('$', 'a}$b'), [{ type: 'packet', data: 'a\x04b' }]],
    ['$a}}$OK#9a', [{ type: 'bad' }, { type: 'packet', data: 'OK' }]],
    ['$a}}}$OK#9a', [{ type: 'bad' }]], // one packet, "a]" and an escaped byte, whose checksum fails
  ];
  for (const [wire, expected] of cut) assert.deepEqual(parseAll([wire]), expected, wire);
  const over = [
    ['$0123456789}$OK#00$OK#9a', ['bad', 'packet']], // the "$" is data of the long packet
    ['$0123456789}}$OK#9a', ['bad', 'packet']],
  ];
  for (const [wire, expected] of over) {
    const events = [];
    new Parser((e) => events.push(e), { maxPacket: 8 }).push(Buffer.from(wire, 'latin1'));
    assert.deepEqual(events.map((e) => e.data?.toString('latin1') ?? e.type), expected.map((t) => (t === 'packet' ? 'OK' : t)), wire);
  }
  // A packet over the limit is dropped to its checksum: the "+" and "-" in its data are no
  // acknowledgements, and the next packet arrives.
  const events = [];
  const p = new Parser((e) => events.push(e), { maxPacket: 8 });
  p.push(Buffer.from('$0123456789+-+-#00$OK#9a$0123456789$OK#9a', 'latin1'));
  assert.deepEqual(events.map((e) => e.type), ['bad', 'packet', 'bad', 'packet']);
  assert.match(events[0].reason, /longer than 8 bytes/);
});

test('a packet of exactly the limit is delivered, one byte more is not: as received and once expanded', () => {
  const wire = (data) => '$' + data + '#' + checksum(Buffer.from(data)).toString(16).padStart(2, '0');
  const cases = [
    // data as sent, the limit, what arrives
    ['01234567', 8, 'packet'],
    ['012345678', 8, 'bad'],
    ['0*~', 98, 'packet'], // 1 + 97 bytes once expanded
    ['0*~', 97, 'bad'],
  ];
  for (const [data, maxPacket, type] of cases) {
    const events = [];
    new Parser((e) => events.push(e), { maxPacket }).push(Buffer.from(wire(data)));
    assert.deepEqual(events.map((e) => e.type), [type], `${data} with a limit of ${maxPacket}`);
  }
});

test('run-length decoding repeats the previous byte', () => {
  assert.equal(decodeBody(Buffer.from('a*"b')).toString(), 'aaaaaab'); // '"' is 34 = 5 + 29: five more
  assert.throws(() => fromHex('abc'), /not hexadecimal/);
  assert.throws(() => fromHex('zz'), /not hexadecimal/);
});
