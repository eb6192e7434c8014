import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { GdbClient, GdbError, ConnectionLost, RequestTimeout } from '../src/gdb/client.js';
import { GdbStub, packet } from './fixtures/gdb-stub.js';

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
  await withStub({ packetSize: 0x40 }, async (stub, port) => {
    const c = await GdbClient.connect('127.0.0.1', port);
    const pattern = Buffer.from(Array.from({ length: 100 }, (_, i) => (i * 7 + 3) & 0xff));
    await c.writeMemory(RAM + 10, pattern);
    assert.ok(stub.writes.length > 1, 'a 100-byte write does not fit one 64-byte packet');
    assert.deepEqual(stub.regions[0].bytes.subarray(10, 110), pattern);
    assert.deepEqual(await c.readMemory(RAM + 10, 100), pattern);
    assert.ok(stub.log.filter((p) => p.startsWith('m')).length > 1);
    c.close();
  });
});

test('error replies reject with the server\'s message, and the connection stays usable', async () => {
  await withStub({}, async (stub, port) => {
    const c = await GdbClient.connect('127.0.0.1', port);
    await assert.rejects(c.readMemory(0x10, 4), (e) => e instanceof GdbError && e.code === 0x14);
    stub.hook = (p) => (p.startsWith('M') ? 'E.memory is read-only' : undefined);
    await assert.rejects(c.writeMemory(RAM, Buffer.from([1])), /memory is read-only/);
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
