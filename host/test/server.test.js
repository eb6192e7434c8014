import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Board } from '../src/board.js';
import { createServer } from '../src/server.js';
import { startBoard, until } from './fixtures/board-fixture.js';
import { random } from './fixtures/random.js';

const publicDir = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'public');

// A raw request, so that the path reaches the server exactly as written. A reply that has not
// ended within a few seconds is cut off (ended: false).
function raw(port, requestLine, headers = {}) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1');
    let text = '';
    let ended = false;
    const head = { Host: `127.0.0.1:${port}`, Connection: 'close', ...headers };
    s.setTimeout(5000, () => s.destroy());
    s.on('connect', () => s.write(`${requestLine}\r\n${Object.entries(head).map(([k, v]) => `${k}: ${v}`).join('\r\n')}\r\n\r\n`));
    s.on('data', (d) => (text += d));
    s.on('end', () => (ended = true));
    s.on('close', () => resolve({ status: Number(text.split(' ')[1]), body: text.split('\r\n\r\n').slice(1).join(''), ended }));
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

// The board's image on korvan-board, a Board polling it and the page side on a free loopback port;
// `close()` takes all three down.
async function pageSide({ start = {}, board: options = {} } = {}) {
  const b = await startBoard('fw_gui_ramp', start);
  const board = new Board({ host: '127.0.0.1', port: b.port, contract: b.contract, symbols: b.symbols, pollHz: 20, log: () => {}, ...options });
  board.start();
  const web = createServer({ board, publicDir, info: { image: 'fw_gui_ramp' } });
  const port = await web.listen(0);
  const close = async () => {
    web.close();
    board.stop();
    await b.close();
  };
  return { b, board, web, port, close };
}

test('the page side: loopback only, its own files only, commands refused with a message', { timeout: 30000 }, async () => {
  const { b, board, web, port, close } = await pageSide();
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
      assert.ok(res.ended, `${line}: the reply ends`);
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
    await close();
  }
});

test('a command is taken from this server\'s own origins, as JSON in any spelling of its type, up to the size limit', { timeout: 30000 }, async () => {
  const { b, board, port, close } = await pageSide();
  try {
    await until('connection', () => board.state.connection.status === 'connected');
    const set = { name: 'pwm1', value: 9 };
    const padded = (size) => {
      const text = JSON.stringify(set);
      return text.slice(0, -1) + ' '.repeat(size - text.length) + '}';
    };
    const cases = [
      // what varies, the body, the headers, the status
      ['origin 127.0.0.1 with the port', set, { Origin: `http://127.0.0.1:${port}` }, 200],
      ['origin localhost with the port', set, { Origin: `http://localhost:${port}` }, 200],
      ['no origin', set, {}, 200],
      ['origin on another port', set, { Origin: `http://127.0.0.1:${port + 1}` }, 403],
      ['origin without the port', set, { Origin: 'http://127.0.0.1' }, 403],
      ['origin whose name starts like this one', set, { Origin: 'http://127.0.0.1.evil.example' }, 403],
      ['origin of another name with this port', set, { Origin: `http://localhost.evil.example:${port}` }, 403],
      ['origin of another scheme', set, { Origin: `https://127.0.0.1:${port}` }, 403],
      ['an opaque origin', set, { Origin: 'null' }, 403],
      ['type with a charset', set, { 'Content-Type': 'application/json; charset=utf-8' }, 200],
      ['type in capitals', set, { 'Content-Type': 'Application/JSON' }, 200],
      ['type that only starts like JSON', set, { 'Content-Type': 'application/jsonx' }, 415],
      ['body of the limit', padded(16384), {}, 200],
      ['body of the limit, chunked', padded(16384), { 'Transfer-Encoding': 'chunked' }, 200],
      ['body one byte over', padded(16385), {}, 413],
      ['body one byte over, chunked', padded(16385), { 'Transfer-Encoding': 'chunked' }, 413],
    ];
    for (const [what, body, headers, status] of cases) {
      b.put('pwm1', 0);
      const res = await post(port, 'set', body, headers);
      assert.equal(res.status, status, `${what}: ${JSON.stringify(res.json)}`);
      assert.equal(b.get('pwm1'), status === 200 ? 9 : 0, what);
    }
  } finally {
    await close();
  }
});

test('a command the board did not carry out is answered 409, with what went wrong', { timeout: 30000 }, async () => {
  const { b, board, port, close } = await pageSide({ board: { commandTimeoutMs: 200, reconnectMs: 100 } });
  try {
    const onWrite = (reply) => () => (b.stub.hook = (p) => (p.startsWith('M') ? reply() : undefined));
    const cases = [
      // what goes wrong, how, the command, the message
      ['the firmware does not serve it', () => b.put('nSleep', 0), ['read', { address: 3 }], /did not serve the single-register read within 200 ms: nSleep is 0/],
      ['the server refuses the write', onWrite(() => 'E01'), ['set', { name: 'pwm1', value: 5 }], /answered error 01/],
      ['the reply comes damaged', onWrite(() => ({ raw: '$OK#00' })), ['set', { name: 'pwm1', value: 5 }], /damaged reply: checksum 00/],
      ['the connection is lost', onWrite(() => (b.stub.sockets.forEach((s) => s.destroy()), 'drop')), ['set', { name: 'pwm1', value: 5 }], /closed the connection/],
      ['no reply comes', onWrite(() => 'drop'), ['set', { name: 'pwm1', value: 5 }], /no reply to "M/],
    ];
    for (const [what, prepare, [op, body], message] of cases) {
      await until('connection', () => board.state.connection.status === 'connected');
      prepare();
      const res = await post(port, op, body);
      b.stub.hook = null;
      b.put('nSleep', 1);
      assert.equal(res.status, 409, `${what}: ${JSON.stringify(res.json)}`);
      assert.equal(res.json.ok, false, what);
      assert.match(res.json.error, message, what);
    }
    // Not connected at all.
    await b.close();
    await until('loss', () => board.state.connection.status === 'lost');
    const res = await post(port, 'set', { name: 'pwm1', value: 5 });
    assert.equal(res.status, 409);
    assert.match(res.json.error, /^not connected to the board/);
  } finally {
    await close();
  }
});

test('the event stream: the whole state with its history first, then each poll with its own sample', { timeout: 30000 }, async () => {
  const { board, port, close } = await pageSide();
  const events = [];
  const s = net.connect(port, '127.0.0.1');
  s.on('error', () => {});
  try {
    let text = '';
    s.on('connect', () => s.write(`GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`));
    s.on('data', (d) => {
      text += d;
      for (let end; (end = text.indexOf('\n\n')) >= 0; text = text.slice(end + 2)) {
        const m = /data: (.*)$/s.exec(text.slice(0, end));
        if (m) events.push(JSON.parse(m[1]));
      }
    });
    await until('polls with values', () => events.filter((e) => e.sample).length >= 3);
    assert.ok(Array.isArray(events[0].history) && events[0].info.image === 'fw_gui_ramp', 'the first event: the whole state');
    for (const e of events.slice(1).filter((x) => x.sample)) {
      assert.equal(e.history, undefined);
      assert.equal(e.sample[0], e.lastPoll, 'the sample of the poll the update reports');
      assert.deepEqual(e.sample[1], e.object);
    }
  } finally {
    s.destroy();
    await close();
  }
});

test('a client that never reads its event stream is dropped; one that reads keeps its stream', { timeout: 30000 }, async () => {
  const { board, port, close } = await pageSide();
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
    await close();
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

// ---- random and malformed requests ----

// One request as raw bytes, and its reply: status, headers, body (null when the connection
// ended without a reply).
function exchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1');
    const chunks = [];
    s.on('connect', () => s.write(bytes));
    s.on('data', (d) => chunks.push(d));
    s.on('error', (e) => (e.code === 'ECONNRESET' || e.code === 'EPIPE' ? null : reject(e)));
    s.on('close', () => {
      const text = Buffer.concat(chunks).toString('latin1');
      const end = text.indexOf('\r\n\r\n');
      if (end < 0) return resolve(null);
      const [statusLine, ...lines] = text.slice(0, end).split('\r\n');
      const headers = Object.fromEntries(lines.map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]));
      let body = text.slice(end + 4);
      if (headers['transfer-encoding'] === 'chunked') {
        let plain = '';
        for (let at = 0; ;) {
          const eol = body.indexOf('\r\n', at);
          const n = parseInt(body.slice(at, eol), 16);
          if (!(n > 0)) break;
          plain += body.slice(eol + 2, eol + 2 + n);
          at = eol + 2 + n + 2;
        }
        body = plain;
      }
      resolve({ status: Number(statusLine.split(' ')[1]), headers, body, raw: text });
    });
  });
}

const VALUES = [null, true, false, 0, 1, -1, 5, 1.5, -0.25, 1e300, -1e300, 2 ** 53 + 1, 0xffff, 0x10000, '', ' 7 ', 'x', '0x10', '1e400', '-3', 'GD_CNFG', 'BRG_MODE', 'H_BRIDGE_MODE', 'pwm1', 'ManReadCmd', 'A'.repeat(3000), [], [5], {}, { toString: 1 }, { valueOf: 1, toString: 2 }, [[[[1]]]]];
const KEYS = ['address', 'value', 'field', 'name', 'flag', 'adress', 'vaule', '__proto__', 'constructor', 'toString', ''];
const OPS = ['read', 'write', 'refresh', 'writeback', 'mirror', 'set', 'cancel', 'events', 'state', '', 'READ', 'read/', 'read%00', '%zz', '%E0%A4%A', 'x'.repeat(300)];
const PATHS = ['/', '/index.html', '/app.js', '/style.css', '/nothing', '/../package.json', '/%2e%2e/src/main.js', '/..%2f..%2fetc/passwd', '/%zz', '/%', '/%E0%A4%A', '/%C0%AE%C0%AE/', '/..\\src\\main.js', '/app.js/', '/app.js%2f', '/APP.JS', '/index.html%00', '//etc/passwd', '/public/app.js', '/./app.js', '/api', '/api/', '/api/state?x=%zz', '/api/../app.js', '/' + 'a'.repeat(8000), '/?' + '%'.repeat(500)];

// The fields of each command, for requests aimed at what the board does with them.
const TAKES = { read: ['address'], write: ['address', 'value', 'field'], refresh: [], writeback: [], mirror: ['address', 'value'], set: ['name', 'value'], cancel: ['flag'] };

function randomRequest(rng, port, names) {
  const host = `Host: 127.0.0.1:${port}\r\n`;
  if (rng.below(3) === 0) {
    // a file, or a path that is none
    const method = rng.pick(['GET', 'GET', 'HEAD', 'POST', 'PUT', 'DELETE', 'OPTIONS', 'TRACE', 'PATCH']);
    return `${method} ${rng.pick(PATHS)} HTTP/1.1\r\n${host}Connection: close\r\n\r\n`;
  }
  const op = rng.pick(OPS);
  let body;
  switch (rng.below(6)) {
    case 0: // text that is no JSON, or JSON that is no object
      body = rng.pick(['', '{', '{"address": }', 'nul', '[1,2]', '"text"', '42', 'null', '{"a":1}{"b":2}', '\u00ff\u00fe', '[' .repeat(5000), '{"value": 01}']);
      break;
    case 1:
    case 2: {
      // a real command with its own fields, most of them well formed
      const real = rng.pick(Object.keys(TAKES));
      const o = {};
      for (const k of TAKES[real]) if (rng.below(8)) o[k] = rng.below(3) ? rng.pick(names) : rng.pick(VALUES);
      return `POST /api/${real} HTTP/1.1\r\n${host}Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(JSON.stringify(o))}\r\nConnection: close\r\n\r\n${JSON.stringify(o)}`;
    }
    default: {
      const o = {};
      for (let n = rng.below(4); n > 0; n--) o[rng.pick(KEYS)] = rng.pick(VALUES);
      body = JSON.stringify(o);
    }
  }
  const type = rng.pick(['application/json', 'application/json', 'application/json; charset=utf-8', 'text/plain', '']);
  const length = Buffer.byteLength(body, 'latin1');
  return `POST /api/${op} HTTP/1.1\r\n${host}${type ? `Content-Type: ${type}\r\n` : ''}Content-Length: ${length}\r\nConnection: close\r\n\r\n${body}`;
}

const PUBLIC_FILES = new Set(readdirSync(publicDir).map((f) => readFileSync(path.join(publicDir, f), 'latin1')));

// What every reply must be: a file of public/ (or the state) with 200, or a refusal 4xx whose
// JSON names what was wrong; never a 500 or no reply at all.
function checkReply(reply, what, head = false) {
  assert.ok(reply, `${what}: no reply`);
  assert.ok(reply.status < 500, `${what}: ${reply.status} ${reply.body.slice(0, 200)}`);
  if (reply.status >= 400) {
    assert.equal(reply.headers['content-type'], 'application/json', `${what}: ${reply.status} as ${reply.headers['content-type']}`);
    if (head) return;
    const j = JSON.parse(reply.body);
    assert.equal(j.ok, false, what);
    assert.ok(typeof j.error === 'string' && j.error.length > 5 && j.error.length < 400, `${what}: error ${JSON.stringify(j.error).slice(0, 100)}`);
  } else if (reply.body && !reply.headers['content-type'].startsWith('application/json')) {
    assert.ok(PUBLIC_FILES.has(reply.body) || reply.headers['content-type'] === 'text/event-stream', `${what}: a body that is no file of public/`);
  }
}

const HTTP_FUZZ = Number(process.env.KORVAN_HTTP_FUZZ ?? 400);
const HTTP_FUZZ_SEED = Number(process.env.KORVAN_HTTP_FUZZ_SEED ?? 20261231);

test(`${HTTP_FUZZ} random and malformed requests get a file or a 4xx JSON refusal, never a 500 or a crash`, { timeout: HTTP_FUZZ > 1000 ? Infinity : 60000 }, async () => {
  const { b, board, port, close } = await pageSide({ start: { serveDelayMs: 2 }, board: { commandTimeoutMs: 100 } });
  try {
    await until('connection', () => board.state.connection.status === 'connected');
    const rng = random(HTTP_FUZZ_SEED);
    // Names and numbers a command may take: the image's fields, registers and codes, small numbers.
    const c = b.contract;
    const names = [...c.fields.map((f) => f.name), ...c.registers.flatMap((r) => [r.name, ...r.fields.flatMap((f) => [f.name, ...f.values.map((v) => v.name)])]), 0, 1, 3, 12, 49, 100, '0x5A3C', 65535];
    let carried = 0;
    for (let i = 0; i < HTTP_FUZZ; i++) {
      const request = randomRequest(rng, port, names);
      if (/^GET \/api\/events /.test(request)) continue;
      const reply = await exchange(port, Buffer.from(request, 'latin1'));
      checkReply(reply, `request ${i}: ${JSON.stringify(request.slice(0, 160))}`, request.startsWith('HEAD'));
      if (request.startsWith('POST') && reply.status === 200) carried++;
    }
    assert.ok(carried > HTTP_FUZZ / 50, `${carried} commands carried out`);
  } finally {
    await close();
  }
});

test('malformed commands and requests are refused naming what is wrong, and nothing is written', { timeout: 30000 }, async () => {
  const { b, board, port, close } = await pageSide();
  const request = (line, body = '', headers = {}) => {
    const head = { Host: `127.0.0.1:${port}`, Connection: 'close', ...(body ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) } : {}), ...headers };
    return exchange(port, Buffer.from(`${line}\r\n${Object.entries(head).map(([k, v]) => `${k}: ${v}`).join('\r\n')}\r\n\r\n${body}`, 'latin1'));
  };
  try {
    await until('connection', () => board.state.connection.status === 'connected');
    const writes = b.stub.writes.length;
    const cmd = (op, body) => [`POST /api/${op} HTTP/1.1`, typeof body === 'string' ? body : JSON.stringify(body)];
    const cases = [
      // a misspelt or unknown field: "feild" would have written the whole register
      [...cmd('write', { address: 11, value: 5, feild: 'BRG_MODE' }), 400, /^write: no field "feild" \(it takes address, value, field\)$/],
      [...cmd('refresh', { now: true }), 400, /^refresh: no field "now" \(it takes none\)$/],
      [...cmd('set', { name: 'pwm1', value: 5, __proto__x: 1 }), 400, /no field "__proto__x"/],
      [...cmd('set', '{"name": "pwm1", "value": 5, "__proto__": {"value": 1}}'), 400, /no field "__proto__"/],
      [...cmd('read', {}), 400, /^read: address is missing \(it takes address\)$/],
      [...cmd('set', { name: 'pwm1' }), 400, /^set: value is missing/],
      // wrong types: objects, arrays, null, booleans (an object's own "toString" is no function)
      [...cmd('mirror', { address: { valueOf: 1, toString: 2 }, value: 1 }), 400, /^mirror: address is an object: a number or a name is expected$/],
      [...cmd('cancel', { flag: { toString: 1 } }), 400, /flag is an object/],
      [...cmd('set', { name: ['pwm1'], value: 5 }), 400, /^set: name is an array/],
      [...cmd('set', { name: 'pwm1', value: null }), 400, /value is null/],
      [...cmd('set', { name: 'pwm1', value: true }), 400, /value is a boolean/],
      // numbers out of range, negative, fractional, huge, or text that is no number
      [...cmd('set', { name: 'pwm1', value: 1e300 }), 400, /^pwm1: 1e\+300 is outside 0 to 100$/],
      [...cmd('set', { name: 'PWM1freq', value: -1 }), 400, /outside 0 to 4294967295/],
      [...cmd('write', { address: 12, value: 2.5 }), 400, /^register value: "2.5" is not a whole number$/],
      [...cmd('write', { address: 12, value: '1e400' }), 400, /"1e400" is not a whole number/],
      [...cmd('write', { address: 12, value: 'x'.repeat(5000) }), 400, /^register value: "x{37}\.\.\." is not a whole number$/],
      [...cmd('read', { address: 2 ** 53 + 2 }), 400, /outside 0 to 49/],
      [...cmd('cancel', { flag: 'pwm1' }), 400, /^"pwm1" is not a command flag$/],
      [...cmd('set', { name: 'x'.repeat(100), value: 1 }), 400, /has no field "x{37}\.\.\."$/],
      // text that is no JSON object
      [...cmd('set', '{"name": "pwm1",'), 400, /^the request is not JSON: /],
      [...cmd('set', '[' .repeat(10000)), 400, /^the request is not JSON/],
      [...cmd('set', '"pwm1"'), 400, /not a JSON object/],
      // paths: unknown commands, bad percent-encoding, traversal, methods
      [...cmd('%zz', {}), 404, /^no command "%zz" \(the commands: read, write, refresh, writeback, mirror, set, cancel\)$/],
      [...cmd('x'.repeat(5000), {}), 404, /^no command "x{37}\.\.\."/],
      ['GET /%E0%A4%A HTTP/1.1', '', 404, /^nothing at \/%E0%A4%A$/],
      ['GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1', '', 404, /nothing at/],
      ['GET /..%5c..%5csrc%5cmain.js HTTP/1.1', '', 404, /nothing at/],
      ['GET /..\\..\\src\\main.js HTTP/1.1', '', 404, /nothing at \/src\/main\.js/],
      ['GET /api/nothing HTTP/1.1', '', 404, /nothing at \/api\/nothing/],
      ['PUT /app.js HTTP/1.1', '', 405, /^"PUT" is not allowed on \/app\.js/],
      ['GET / HTTP/1.1', '', 403, /answers for 127\.0\.0\.1:\d+ or localhost:\d+ only, not for "evil\.example"$/, { Host: 'evil.example' }],
      // what Node's parser refuses: a head over its limit, a request line that is no HTTP
      ['GET /' + 'a'.repeat(20000) + ' HTTP/1.1', '', 431, /line and headers are longer than 16384 bytes/],
      ['NOT HTTP AT ALL', '', 400, /is not HTTP this server reads/],
    ];
    for (const [line, body, status, message, headers] of cases) {
      const what = `${line.slice(0, 60)} ${body.slice(0, 60)}`;
      const reply = await request(line, body, headers);
      assert.ok(reply, `${what}: no reply`);
      assert.equal(reply.status, status, `${what}: ${reply.body}`);
      assert.equal(reply.headers['content-type'], 'application/json', what);
      const j = JSON.parse(reply.body);
      assert.equal(j.ok, false, what);
      assert.match(j.error, message, what);
    }
    // A body of chunks that are none: refused once the head has been taken, before any reply.
    const chunked = await exchange(port, Buffer.from(`POST /api/set HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n`));
    assert.equal(chunked.status, 400);
    assert.match(JSON.parse(chunked.body).error, /is not HTTP this server reads/);
    // What is no HTTP after the head of an event stream ends the connection: no refusal written
    // into the stream.
    const stream = await new Promise((resolve) => {
      const sock = net.connect(port, '127.0.0.1');
      let text = '';
      sock.on('connect', () => sock.write(`GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`));
      sock.on('data', (d) => {
        if (!text) sock.write('NOT HTTP\r\n\r\n'); // once the stream has begun
        text += d;
      });
      sock.on('error', () => {});
      sock.on('close', () => resolve(text));
    });
    assert.match(stream, /^HTTP\/1\.1 200 OK\r\n[^]*data: /);
    assert.doesNotMatch(stream, /HTTP\/1\.1 400/);
    assert.equal(b.stub.writes.length, writes, 'nothing written');
    // The same commands well formed are carried out.
    for (const [op, body] of [['set', { name: 'pwm1', value: 7 }], ['write', { address: 11, field: 'BRG_MODE', value: 'H_BRIDGE_MODE' }]]) {
      const reply = await request(...cmd(op, body));
      assert.equal(reply.status, 200, reply.body);
    }
    assert.equal(b.get('pwm1'), 7);
  } finally {
    await close();
  }
});
