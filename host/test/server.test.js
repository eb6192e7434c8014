import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Board } from '../src/board.js';
import { createServer } from '../src/server.js';
import { startBoard, until } from './fixtures/board-fixture.js';

const publicDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'public');

// A raw request, so that the path reaches the server exactly as written.
function raw(port, requestLine, headers = {}) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1');
    let text = '';
    const head = { Host: `127.0.0.1:${port}`, Connection: 'close', ...headers };
    s.on('connect', () => s.write(`${requestLine}\r\n${Object.entries(head).map(([k, v]) => `${k}: ${v}`).join('\r\n')}\r\n\r\n`));
    s.on('data', (d) => (text += d));
    s.on('end', () => resolve({ status: Number(text.split(' ')[1]), body: text.split('\r\n\r\n').slice(1).join('') }));
    s.on('error', reject);
  });
}

function post(port, op, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const data = typeof body === 'string' ? body : JSON.stringify(body);
    const req = http.request({ host: '127.0.0.1', port, path: `/api/${op}`, method: 'POST', headers: { 'Content-Type': 'application/json', ...headers } }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, json: text.startsWith('{') ? JSON.parse(text) : null }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

test('the page side: loopback only, its own files only, commands refused with a message', { timeout: 30000 }, async () => {
  const b = await startBoard('fw_gui_ramp');
  const board = new Board({ host: '127.0.0.1', port: b.port, contract: b.contract, symbols: b.symbols, pollHz: 20, log: () => {} });
  board.start();
  const web = createServer({ board, publicDir, info: { image: 'fw_gui_ramp' } });
  const port = await web.listen(0);
  try {
    assert.equal(web.server.address().address, '127.0.0.1');
    const files = [
      ['GET / HTTP/1.1', 200, /<html/],
      ['GET /app.js HTTP/1.1', 200, /EventSource/],
      ['GET /app.js?x=../../src/main.js HTTP/1.1', 200, /EventSource/],
      ['GET /../package.json HTTP/1.1', 404],
      ['GET /%2e%2e/package.json HTTP/1.1', 404],
      ['GET /..%2fsrc%2fmain.js HTTP/1.1', 404],
      ['GET //etc/passwd HTTP/1.1', 404],
      ['GET /public/../src/main.js HTTP/1.1', 404],
      ['GET http://127.0.0.1/../../etc/passwd HTTP/1.1', 404],
      ['GET /index.html%00.js HTTP/1.1', 404],
      ['DELETE /app.js HTTP/1.1', 405],
      ['HEAD /api/events HTTP/1.1', 200], // the stream's head, and the end: not a stream left open
    ];
    for (const [line, status, body] of files) {
      const res = await raw(port, line);
      assert.equal(res.status, status, line);
      if (body) assert.match(res.body, body, line);
    }
    assert.equal((await raw(port, 'GET / HTTP/1.1', { Host: 'evil.example:80' })).status, 403);
    assert.equal((await post(port, 'set', { name: 'pwm1', value: 5 }, { Origin: 'http://evil.example' })).status, 403);

    await until('connection', () => board.state.connection.status === 'connected');
    const writes = b.stub.writes.length;
    const refused = [
      ['set', { name: 'pwm1', value: 250 }, 400, /outside 0 to 100/],
      ['set', { name: 'pwm1', value: 'x' }, 400, /not a whole number/],
      ['read', { address: 77 }, 400, /outside 0 to 49/],
      ['set', 'not json', 400, /not JSON/],
      ['set', '[1]', 400, /not a JSON object/],
      ['nothing', {}, 404, /no command/],
      // a form or a plain-text post, as a page of another origin may send without asking
      ['set', { name: 'pwm1', value: 5 }, 415, /sent as application\/json/, { 'Content-Type': 'text/plain' }],
      ['set', 'name=pwm1&value=5', 415, /sent as application\/json/, { 'Content-Type': 'application/x-www-form-urlencoded' }],
      // too large, by its length or as it comes: refused with a reply, not a reset connection
      ['set', 'x'.repeat(20000), 413, /larger than 16384 bytes/],
      ['set', 'x'.repeat(1 << 20), 413, /larger than 16384 bytes/, { 'Transfer-Encoding': 'chunked' }],
    ];
    for (const [op, body, status, message, headers] of refused) {
      const res = await post(port, op, body, headers);
      assert.equal(res.status, status, JSON.stringify(body));
      assert.equal(res.json.ok, false);
      assert.match(res.json.error, message);
    }
    assert.equal(b.stub.writes.length, writes, 'nothing written');
    const ok = await post(port, 'set', { name: 'pwm1', value: '20' });
    assert.deepEqual(ok.json, { ok: true, result: { name: 'pwm1', value: 20 } });
    assert.equal(b.get('pwm1'), 20);
  } finally {
    web.close();
    board.stop();
    await b.close();
  }
});

test('a client that never reads its event stream is dropped; one that reads keeps its stream', { timeout: 30000 }, async () => {
  const b = await startBoard('fw_gui_ramp');
  const board = new Board({ host: '127.0.0.1', port: b.port, contract: b.contract, symbols: b.symbols, pollHz: 20, log: () => {} });
  board.start();
  const web = createServer({ board, publicDir, info: { image: 'fw_gui_ramp' } });
  const port = await web.listen(0);
  const open = (onData) => {
    const s = net.connect(port, '127.0.0.1');
    s.on('connect', () => s.write(`GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`));
    s.on('data', onData);
    s.on('error', () => {});
    return s;
  };
  let read = 0;
  const reader = open((d) => (read += d.length));
  const stalled = open(() => {});
  stalled.pause();
  try {
    await until('connection', () => board.state.connection.status === 'connected');
    // As many updates as about an hour of polling (some 30 MB of events), in bursts.
    for (let burst = 0; burst < 200; burst++) {
      for (let i = 0; i < 100; i++) board.emit('change');
      await new Promise((r) => setImmediate(r));
    }
    // What the stalled client finds once it reads at last: a bounded remainder, then the end.
    let rest = 0;
    stalled.on('data', (d) => (rest += d.length));
    const ended = new Promise((resolve) => stalled.on('close', () => resolve(true)));
    stalled.resume();
    assert.equal(await Promise.race([ended, new Promise((r) => setTimeout(() => r(false), 3000))]), true, 'the stalled stream ends');
    assert.ok(rest < 10e6, `${rest} bytes were still queued for the stalled client`);
    await until('the reader has every update', () => read > 200 * 100 * 1000);
    assert.equal(reader.destroyed, false);
  } finally {
    reader.destroy();
    stalled.destroy();
    web.close();
    board.stop();
    await b.close();
  }
});

test('once the page side is closed, a change of the board still polling reaches no stream', async () => {
  const b = await startBoard('fw_gui_ramp');
  const board = new Board({ host: '127.0.0.1', port: b.port, contract: b.contract, symbols: b.symbols, pollHz: 20, log: () => {} });
  board.start();
  const web = createServer({ board, publicDir, info: { image: 'fw_gui_ramp' } });
  const port = await web.listen(0);
  const client = net.connect(port, '127.0.0.1');
  client.on('error', () => {});
  try {
    client.write(`GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
    await new Promise((resolve) => client.once('data', resolve));
    web.close();
    board.emit('change'); // a write after the stream's end would fail the process
    await new Promise((r) => setTimeout(r, 100));
  } finally {
    client.destroy();
    board.stop();
    await b.close();
  }
});

test('served on port 80, the page is reached by the names a browser gives it without the port', async (t) => {
  const b = await startBoard('fw_gui_ramp');
  const board = new Board({ host: '127.0.0.1', port: b.port, contract: b.contract, symbols: b.symbols, pollHz: 20, log: () => {} });
  board.start();
  const web = createServer({ board, publicDir, info: { image: 'fw_gui_ramp' } });
  try {
    try {
      await web.listen(80);
    } catch (e) {
      return t.skip(`port 80 is not free here (${e.code})`);
    }
    const hosts = [['127.0.0.1', 200], ['localhost', 200], ['127.0.0.1:80', 200], ['evil.example', 403]];
    for (const [host, status] of hosts) assert.equal((await raw(80, 'GET / HTTP/1.1', { Host: host })).status, status, host);
    await until('connection', () => board.state.connection.status === 'connected');
    assert.equal((await post(80, 'set', { name: 'pwm1', value: 9 }, { Origin: 'http://127.0.0.1' })).status, 200);
    assert.equal((await post(80, 'set', { name: 'pwm1', value: 9 }, { Origin: 'http://evil.example' })).status, 403);
  } finally {
    web.close();
    board.stop();
    await b.close();
  }
});
