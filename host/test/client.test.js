import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { GdbClient, GdbError, ConnectionLost, RequestTimeout } from '../src/gdb/client.js';
import { ProtocolError } from '../src/gdb/rsp.js';
import { GdbStub, packet } from './fixtures/gdb-stub.js';
import { until } from './fixtures/board-fixture.js';
import { random } from './fixtures/random.js';

const RAM = 0x20000000;
const withStub = async (options, fn) => {
  const stub = new GdbStub({ regions: [{ base: RAM, bytes: Buffer.alloc(256, 0) }], ...options });
  const port = await stub.listen();
  try {
    await fn(stub, port);
  } finally {
    await stub.close();
  }
};

test('negotiation: no-acknowledgement and non-stop mode when offered, a halted target reported', async () => {
  const cases = [
    [{ noAck: true, nonStop: true }, { nonStop: true, sent: ['QStartNoAckMode', 'QNonStop:1', '?', 'vStopped'] }],
    [{ noAck: false, nonStop: false }, { nonStop: false, sent: ['?'] }],
  ];
  for (const [options, want] of cases) {
    await withStub(options, async (stub, port) => {
      const c = await GdbClient.connect('127.0.0.1', port);
      assert.equal(c.nonStop, want.nonStop);
      assert.equal(c.stopped, true);
      assert.deepEqual(stub.log.slice(1), want.sent);
      // With acknowledgements on, each of the server's packets is acknowledged.
      if (!options.noAck) await until('every reply acknowledged', () => stub.ackedPackets === stub.sentPackets && stub.sentPackets > 0);
      if (want.nonStop) {
        await c.resume();
        assert.equal(stub.halted, false);
      } else {
        await assert.rejects(c.resume(), /all-stop/);
      }
      c.close();
    });
  }
});

test('memory reads and writes are split by the server\'s packet size and reassembled', async () => {
  // The stub refuses a packet longer than the size it offers, and a read whose reply would be.
  for (const packetSize of [0x40, 0x41, 0x100]) {
    await withStub({ packetSize }, async (stub, port) => {
      const c = await GdbClient.connect('127.0.0.1', port);
      const pattern = Buffer.from(Array.from({ length: 200 }, (_, i) => (i * 7 + 3) & 0xff));
      await c.writeMemory(RAM + 10, pattern);
      assert.ok(stub.writes.length > 1, `a 200-byte write does not fit one ${packetSize}-byte packet`);
      assert.deepEqual(stub.regions[0].bytes.subarray(10, 210), pattern);
      assert.deepEqual(await c.readMemory(RAM + 10, 200), pattern);
      assert.ok(stub.log.filter((p) => p.startsWith('m')).length > 1);
      assert.deepEqual(stub.oversized, [], `PacketSize ${packetSize}`);
      c.close();
    });
  }
});

test('error replies reject with the server\'s message, and the connection stays usable', async () => {
  await withStub({}, async (stub, port) => {
    const c = await GdbClient.connect('127.0.0.1', port);
    await assert.rejects(c.readMemory(0x10, 4), (e) => e instanceof GdbError && e.code === 0x14);
    // An error as text: the server's own words, for a write and for a read.
    const textError = (e) => e instanceof GdbError && e.message === 'the server answered: memory is read-only' && e.code === undefined;
    stub.hook = (p) => (/^[mM]/.test(p) ? 'E.memory is read-only' : undefined);
    await assert.rejects(c.writeMemory(RAM, Buffer.from([1])), textError);
    await assert.rejects(c.readMemory(RAM, 1), textError);
    stub.hook = (p) => (p.startsWith('m') ? '' : undefined);
    await assert.rejects(c.readMemory(RAM, 4), /does not read memory/);
    stub.hook = (p) => (p.startsWith('m') ? 'zz' : undefined);
    await assert.rejects(c.readMemory(RAM, 1), /not hexadecimal/);
    stub.hook = null;
    assert.deepEqual(await c.readMemory(RAM, 2), Buffer.from([0, 0]));
    c.close();
  });
});

test('in acknowledgement mode a damaged reply is asked for again, and a refused packet sent again', async () => {
  await withStub({ noAck: false }, async (stub, port) => {
    const c = await GdbClient.connect('127.0.0.1', port);
    let damaged = false;
    stub.hook = (p) => {
      if (p.startsWith('m') && !damaged) {
        damaged = true;
        return { raw: '$0102#00' }; // wrong checksum
      }
      return undefined;
    };
    stub.regions[0].bytes[0] = 0xab;
    // The stub answers each (re)sent request; the client's "-" makes it send the read again.
    assert.deepEqual(await c.readMemory(RAM, 1), Buffer.from([0xab]));
    let refused = 0;
    stub.hook = (p) => (p.startsWith('m') && refused++ === 0 ? { raw: '-' } : undefined);
    assert.deepEqual(await c.readMemory(RAM, 1), Buffer.from([0xab]));
    // one read answered again on "-", one read sent twice
    assert.equal(stub.log.filter((p) => p === 'm20000000,1').length, 3);
    c.close();
  });
});

test('a request the server refuses is sent again a few times, then failed; the connection stays in step', async () => {
  // [refusals before the server takes the request, outcome]
  const cases = [
    [1, 'read'],
    [3, 'read'],
    [Infinity, /rejected the packet repeatedly/],
  ];
  for (const [refusals, outcome] of cases) {
    await withStub({ noAck: false }, async (stub, port) => {
      stub.regions[0].bytes.forEach((_, i, b) => (b[i] = i));
      const c = await GdbClient.connect('127.0.0.1', port, { timeoutMs: 200 });
      let refused = 0;
      stub.hook = (p) => (p === 'm20000002,2' && refused++ < refusals ? { raw: '-' } : undefined);
      const got = await c.readMemory(RAM + 2, 2).then((b) => [...b], (e) => e);
      if (outcome === 'read') assert.deepEqual(got, [2, 3], `${refusals} refusals`);
      else assert.ok(got instanceof ProtocolError && outcome.test(got.message), `${refusals} refusals: ${got}`);
      assert.equal(stub.log.filter((p) => p === 'm20000002,2').length, Math.min(refusals + 1, 4), `${refusals} refusals: copies sent`);
      // The time-out of the copies sent before is over, and the connection still serves.
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(c.connected, true, `${refusals} refusals`);
      assert.deepEqual([...(await c.readMemory(RAM + 4, 2))], [4, 5], `${refusals} refusals`);
      c.close();
    });
  }
});

test('a packet with no request outstanding is set aside, and the next request gets its own reply', async () => {
  await withStub({}, async (stub, port) => {
    stub.regions[0].bytes[0] = 0x5a;
    const c = await GdbClient.connect('127.0.0.1', port);
    const unexpected = [];
    c.on('unexpected', (text) => unexpected.push(text));
    for (const s of stub.sockets) s.write(packet('E01') + packet('OK') + packet('E.late'));
    await until('the packets read', () => unexpected.length === 3);
    assert.deepEqual(unexpected, ['E01', 'OK', 'E.late']);
    assert.deepEqual([...(await c.readMemory(RAM, 1))], [0x5a]);
    c.close();
  });
});

test('a reply that never comes fails the request and gives the connection up', async () => {
  await withStub({}, async (stub, port) => {
    const c = await GdbClient.connect('127.0.0.1', port, { timeoutMs: 200 });
    stub.hook = (p) => (p.startsWith('m') ? 'drop' : undefined);
    const lost = new Promise((resolve) => c.once('lost', resolve));
    const queued = c.readMemory(RAM + 4, 1); // waits behind the first
    await assert.rejects(c.readMemory(RAM, 1), RequestTimeout);
    await assert.rejects(queued, RequestTimeout);
    assert.match(await lost, /no reply/);
    await assert.rejects(c.readMemory(RAM, 1), ConnectionLost);
  });
});

test('a server that closes the connection mid-request, or is not there, gives ConnectionLost', async () => {
  await withStub({}, async (stub, port) => {
    const c = await GdbClient.connect('127.0.0.1', port);
    stub.hook = (p) => {
      if (p.startsWith('m')) for (const s of stub.sockets) s.destroy();
      return 'drop';
    };
    await assert.rejects(c.readMemory(RAM, 1), ConnectionLost);
  });
  // Closed by its user with a request outstanding and one waiting: both fail at once.
  await withStub({}, async (stub, port) => {
    const c = await GdbClient.connect('127.0.0.1', port, { timeoutMs: 60000 });
    stub.hook = (p) => (p.startsWith('m') ? 'drop' : undefined);
    const reads = [c.readMemory(RAM, 1), c.readMemory(RAM + 1, 1)];
    await until('the read sent', () => stub.log.some((p) => p.startsWith('m')));
    c.close();
    const pending = new Promise((_, reject) => setTimeout(() => reject(new Error('still pending after the close')), 1000).unref());
    for (const r of reads) await assert.rejects(Promise.race([r, pending]), (e) => e instanceof ConnectionLost && /connection closed/.test(e.message));
  });
  const free = net.createServer();
  const port = await new Promise((r) => free.listen(0, '127.0.0.1', () => r(free.address().port)));
  await new Promise((r) => free.close(r));
  await assert.rejects(GdbClient.connect('127.0.0.1', port), (e) => e instanceof ConnectionLost && /ECONNREFUSED/.test(e.message));
});

test('stop notifications in non-stop mode are drained with vStopped', async () => {
  await withStub({}, async (stub, port) => {
    const c = await GdbClient.connect('127.0.0.1', port);
    await c.resume();
    const stopped = new Promise((resolve) => c.once('stop', resolve));
    const note = 'Stop:T05thread:1;';
    const sum = [...Buffer.from(note)].reduce((a, b) => (a + b) & 0xff, 0).toString(16).padStart(2, '0');
    // A notification of another kind is no stop: nothing is drained for it.
    const drains = stub.log.filter((p) => p === 'vStopped').length;
    for (const s of stub.sockets) s.write('%' + packet('Other:T05').slice(1));
    assert.deepEqual([...(await c.readMemory(RAM, 1))], [0]);
    assert.equal(c.stopped, false);
    assert.equal(stub.log.filter((p) => p === 'vStopped').length, drains);
    for (const s of stub.sockets) s.write(`%${note}#${sum}`);
    assert.match(await stopped, /^T05/);
    await c.readMemory(RAM, 1);
    assert.ok(stub.log.lastIndexOf('vStopped') > stub.log.indexOf('vCont;c'));
    assert.equal(c.stopped, true);
    c.close();
  });
  assert.equal(packet('OK'), '$OK#9a');
});

test('without acknowledgements, a stray "-" or a damaged packet never passes one request\'s reply to the next', async () => {
  // The first read's reply comes with something extra; each region byte is its own offset, so a
  // reply taken by the wrong request shows.
  const cases = [
    ['a "-" before the reply', (reply) => '-' + reply, 'answered'],
    ['a damaged packet before the reply', (reply) => '$zz#00' + reply, 'given up'],
  ];
  for (const [what, send, outcome] of cases) {
    await withStub({}, async (stub, port) => {
      stub.regions[0].bytes.forEach((_, i, b) => (b[i] = i));
      const c = await GdbClient.connect('127.0.0.1', port);
      let first = true;
      stub.hook = (p) => {
        if (!p.startsWith('m') || !first) return undefined;
        first = false;
        return { raw: send(packet(stub.regions[0].bytes.subarray(0, 2).toString('hex'))) };
      };
      const results = [];
      for (const offset of [0, 2, 4, 6]) {
        results.push(await c.readMemory(RAM + offset, 2).then((b) => [...b], (e) => e.constructor.name));
      }
      if (outcome === 'answered') assert.deepEqual(results, [[0, 1], [2, 3], [4, 5], [6, 7]], what);
      else assert.deepEqual(results, ['ProtocolError', 'ConnectionLost', 'ConnectionLost', 'ConnectionLost'], what);
      c.close();
    });
  }
});

test('a server that never ends its stop replies is given up, not drained for ever', { timeout: 10000 }, async () => {
  const endless = (p) => (p === 'vStopped' ? 'T05thread:1;' : undefined);
  await withStub({}, async (stub) => {
    stub.hook = endless;
    await assert.rejects(GdbClient.connect('127.0.0.1', stub.port), /more than 256 stop replies/);
    // A server that does not know vStopped answers it with an empty reply: that ends the drain.
    stub.hook = (p) => (p === 'vStopped' ? '' : undefined);
    const c = await GdbClient.connect('127.0.0.1', stub.port);
    assert.equal(c.stopped, true);
    // The same after a stop notification while the target runs.
    stub.hook = null;
    await c.resume();
    stub.hook = endless;
    const lost = new Promise((resolve) => c.once('lost', resolve));
    for (const s of stub.sockets) s.write('%' + packet('Stop:T05thread:1;').slice(1));
    assert.match(await lost, /more than 256 stop replies/);
  });
});

// ---- a misbehaving server: what comes back for one memory read ----

const hexOf = (text) => Buffer.from(text, 'latin1').toString('hex');
const RLE_BOMB = '0' + '*~'.repeat(1000); // some 97 000 bytes once expanded

test('a memory read answered by a misbehaving server ends with its value, a clear error or a given-up connection', { timeout: 30000 }, async () => {
  const good = packet('0001'); // the first two bytes of the region
  // [what, stub options, what the server does on the read (its raw bytes, or a function of the
  //  socket), outcome: the bytes read, or the error's class and message; lost: the connection is given up]
  const cases = [
    ['garbage, then the reply', {}, 'garbage !?\x00\xff' + good, { value: [0, 1] }],
    ['a packet cut short by the next', {}, '$00' + good, { value: [0, 1] }],
    ['console output before the reply', {}, packet('O' + hexOf('hello\n')) + packet('O' + hexOf('world\n')) + good, { value: [0, 1], console: 'hello\nworld\n' }],
    ['console output with acknowledgements', { noAck: false }, packet('O' + hexOf('hi\n')) + good, { value: [0, 1], console: 'hi\n' }],
    ['console output and no reply', {}, packet('O' + hexOf('x')).repeat(2000), { error: RequestTimeout, message: /no reply to "m20000000,2" within 300 ms/, lost: true, console: 'x'.repeat(2000) }],
    ['garbage only', {}, 'no packet here + - + -'.repeat(100), { error: RequestTimeout, message: /no reply/, lost: true }],
    ['a reply cut short, then silence', {}, '$00', { error: RequestTimeout, message: /no reply/, lost: true }],
    ['a reply cut short, then the connection closed', {}, (s) => s.end('$00'), { error: ConnectionLost, message: /closed the connection/, lost: true }],
    ['a bad checksum, without acknowledgements', {}, '$0001#00', { error: ProtocolError, message: /damaged reply: checksum 00 does not match/, lost: true }],
    ['a bad checksum, then a good copy', { noAck: false }, { raw: '$0001#00', resend: good }, { value: [0, 1] }],
    ['a bad checksum on every copy', { noAck: false }, { raw: '$0001#00', resend: '$0001#00' }, { error: ProtocolError, message: /4 damaged replies in a row: checksum/, lost: true }],
    ['a huge reply', {}, '$' + '0'.repeat(1 << 21) + '#00', { error: ProtocolError, message: /reply packet longer than 65536 bytes/, lost: true }],
    ['a huge reply, with acknowledgements', { noAck: false }, { raw: '$' + '0-'.repeat(1 << 20) + '#00', resend: '' }, { error: ProtocolError, message: /reply packet longer than 65536 bytes/, lost: true }],
    ['a run-length bomb', {}, packet(RLE_BOMB), { error: ProtocolError, message: /longer than 65536 bytes once expanded/, lost: true }],
    ['more bytes than asked for', {}, packet('0001020304050607'), { error: ProtocolError, message: /returned 8 bytes for 2/ }],
    // the rest is asked for at the address after the bytes that came
    ['fewer bytes than asked for', {}, packet('00'), { value: [0, 1] }],
    ['an error of no known form', {}, packet('E'), { error: ProtocolError, message: /not hexadecimal data: "E"/ }],
  ];
  for (const [what, options, action, want] of cases) {
    await withStub(options, async (stub, port) => {
      stub.regions[0].bytes.forEach((_, i, b) => (b[i] = i));
      const c = await GdbClient.connect('127.0.0.1', port, { timeoutMs: 300 });
      let console = '';
      c.on('console', (text) => (console += text));
      let lost = null;
      c.on('lost', (reason) => (lost = reason));
      let first = true;
      stub.hook = (p) => {
        if (!p.startsWith('m') || !first) return undefined;
        first = false;
        if (typeof action !== 'function') return typeof action === 'string' ? { raw: action } : action;
        for (const s of stub.sockets) action(s);
        return 'drop';
      };
      const got = await c.readMemory(RAM, 2).then((b) => ({ value: [...b] }), (e) => ({ error: e }));
      if (want.value) {
        assert.deepEqual(got, { value: want.value }, what);
      } else {
        assert.ok(got.error instanceof want.error, `${what}: ${got.error?.constructor.name ?? JSON.stringify(got)}`);
        assert.match(got.error.message, want.message, what);
      }
      assert.ok(console === (want.console ?? ''), `${what}: console output ${JSON.stringify(console.slice(0, 40))}`);
      if (want.lost) {
        assert.equal(c.connected, false, what);
        assert.ok(lost, `${what}: "lost" reported`);
        await assert.rejects(c.readMemory(RAM, 2), ConnectionLost, what);
      } else {
        assert.equal(lost, null, what);
        // The stream is still in step: the next read gets its own reply.
        assert.deepEqual([...(await c.readMemory(RAM + 4, 2))], [4, 5], what);
        c.close();
      }
    });
  }
});

test('a flood of stop notifications is drained once more, not once for each', async () => {
  await withStub({}, async (stub, port) => {
    const c = await GdbClient.connect('127.0.0.1', port);
    await c.resume();
    let stops = 0;
    c.on('stop', () => stops++);
    const before = stub.log.filter((p) => p === 'vStopped').length;
    for (const s of stub.sockets) s.write(('%' + packet('Stop:T05thread:1;').slice(1)).repeat(5000));
    await until('every notification', () => stops === 5000);
    assert.deepEqual([...(await c.readMemory(RAM, 2))], [0, 0]);
    const drains = stub.log.filter((p) => p === 'vStopped').length - before;
    assert.ok(drains >= 1 && drains <= 2, `${drains} vStopped for one burst of notifications`);
    assert.equal(c.connected, true);
    c.close();
  });
});

const CLIENT_FUZZ = Number(process.env.KORVAN_GDB_FUZZ ?? 300);
const CLIENT_FUZZ_SEED = Number(process.env.KORVAN_GDB_FUZZ_SEED ?? 20261231);

test(`${CLIENT_FUZZ} reads answered with random damage end with the right bytes or an error of the client, never wrong data`, { timeout: CLIENT_FUZZ > 1000 ? Infinity : 60000 }, async () => {
  const rng = random(CLIENT_FUZZ_SEED);
  const KINDS = [GdbError, ConnectionLost, RequestTimeout, ProtocolError];
  for (const noAck of [true, false]) {
    await withStub({ noAck }, async (stub, port) => {
      stub.regions[0].bytes.forEach((_, i, b) => (b[i] = (i * 7 + 1) & 0xff));
      // What the server sends for a read. Its packets that pass their checksum are the right
      // ones; around them come console output, stop notifications and bytes outside any packet
      // ("-" among them only without acknowledgements: with them it asks for the packet again),
      // and a packet may be cut short by the next. Instead of the reply may come a damaged copy,
      // a refusal ("-", with acknowledgements), a packet over the limit, or nothing.
      const noise = noAck ? ['+', '-', '#', '}', '*', '\x00\xff', 'junk', '#00'] : ['+', '#', '}', '*', '\x00\xff', 'junk', '#00'];
      const extra = () => rng.pick([
        () => packet('O' + hexOf('console ' + rng.below(100))),
        () => '%' + packet('Stop:T05thread:1;').slice(1),
        () => rng.pick(noise),
      ])();
      const damaged = (reply) => {
        const b = Buffer.from(reply, 'latin1');
        b[1 + rng.below(b.length - 1)] ^= 1 << rng.below(8);
        return b.toString('latin1');
      };
      const instead = (reply) => rng.pick([() => damaged(reply), () => packet(RLE_BOMB), () => (noAck ? '' : '-'), () => damaged(reply)])();
      const send = (reply) => {
        let text = '';
        for (let n = rng.below(3); n > 0; n--) text += extra();
        if (rng.below(4) === 0) text += reply.slice(0, 1 + rng.below(reply.indexOf('#') - 1)); // cut short by the reply
        text += rng.below(8) === 0 ? instead(reply) : reply;
        for (let n = rng.below(2); n > 0; n--) text += extra();
        return text;
      };
      stub.hook = (p) => {
        if (!p.startsWith('m')) return undefined;
        const m = /^m([0-9a-f]+),([0-9a-f]+)$/.exec(p);
        const a = parseInt(m[1], 16) - RAM, n = parseInt(m[2], 16);
        const reply = packet(stub.regions[0].bytes.subarray(a, a + n).toString('hex'));
        if (rng.below(40) === 0) {
          for (const s of stub.sockets) s.end(reply.slice(0, rng.below(reply.length))); // the connection closed mid-packet
          return 'drop';
        }
        return { raw: send(reply), resend: rng.below(3) ? reply : damaged(reply) };
      };
      let c = null;
      const outcomes = new Map();
      for (let i = 0; i < CLIENT_FUZZ / 2; i++) {
        if (!c || !c.connected) {
          const hook = stub.hook;
          stub.hook = null; // negotiation undamaged
          c = await GdbClient.connect('127.0.0.1', port, { timeoutMs: 50 });
          c.on('error', () => {}); // would be thrown if emitted without a listener; the client emits none
          stub.hook = hook;
        }
        const offset = rng.below(200), length = 1 + rng.below(40);
        const what = `read ${i} (${noAck ? 'no acknowledgements' : 'acknowledgements'}, seed ${CLIENT_FUZZ_SEED})`;
        const got = await c.readMemory(RAM + offset, length).then((b) => b, (e) => e);
        if (got instanceof Error) {
          assert.ok(KINDS.some((k) => got instanceof k), `${what}: ${got.stack}`);
          outcomes.set(got.constructor.name, (outcomes.get(got.constructor.name) ?? 0) + 1);
        } else {
          assert.deepEqual([...got], [...stub.regions[0].bytes.subarray(offset, offset + length)], `${what}: wrong bytes`);
          outcomes.set('read', (outcomes.get('read') ?? 0) + 1);
        }
      }
      c.close();
      assert.ok(outcomes.get("read") > CLIENT_FUZZ / 10, `reads that came through: ${JSON.stringify([...outcomes])}`);
      if (process.env.KORVAN_GDB_FUZZ) console.log(noAck ? "without acknowledgements" : "with acknowledgements", JSON.stringify([...outcomes]));
    });
  }
});
